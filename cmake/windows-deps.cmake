# inih, cJSON and SQLite for the Windows cross build, from Debian's source
# packages: `apt-get source` (with the deb-src entry that
# scripts/setup-windows.sh adds) unpacks them, with Debian's patches, under the
# build tree at configure time; they are compiled with the cross compiler at
# build time. Nothing of their source is kept in the repository.
#
# Versions: cJSON and SQLite as the Linux build links them (bookworm's 1.7.15
# and 3.40.1). inih: the source package on offer is 59, while Linux links
# bookworm's 55. Where the two differ in what the configuration file sees, the
# cross build is made to read like 55 (see quillo_inih_like_55 below);
# tests/config pins it on both builds.
set(QUILLO_INIH_SOURCE "libinih=59-1" CACHE STRING "inih source package to fetch (apt-get source argument)")
set(QUILLO_CJSON_SOURCE "cjson/bookworm" CACHE STRING "cJSON source package to fetch (apt-get source argument)")

set(deps_dir ${CMAKE_BINARY_DIR}/deps)
file(MAKE_DIRECTORY ${deps_dir}/src ${deps_dir}/include/cjson)

# Unpacks a source package once; sets `out_dir` to its folder.
function(quillo_fetch_source package folder_glob out_dir)
  file(GLOB found LIST_DIRECTORIES true ${deps_dir}/src/${folder_glob})
  if(NOT found)
    message(STATUS "Fetching the source package ${package}")
    execute_process(COMMAND apt-get source -qq ${package}
      WORKING_DIRECTORY ${deps_dir}/src RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    file(GLOB found LIST_DIRECTORIES true ${deps_dir}/src/${folder_glob})
    if(NOT rc EQUAL 0 OR NOT found)
      message(FATAL_ERROR "apt-get source ${package} failed (is the deb-src entry of "
                          "scripts/setup-windows.sh there?): ${err}")
    endif()
  endif()
  list(GET found 0 dir)
  set(${out_dir} ${dir} PARENT_SCOPE)
endfunction()

# inih 59 drops the rest of a line longer than its 200-byte buffer (and reports
# the line); 55, which Linux links, reads that rest as the next line, and so
# must every build. The drop is one loop that reads the rest into a scratch
# buffer; it is switched off here, in a copy in the build tree.
function(quillo_inih_like_55 src dst)
  file(READ ${src} text)
  set(drop "reader(abyss, sizeof(abyss), stream) != NULL")
  string(FIND "${text}" "${drop}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${src}: the long-line drop of inih 59 is not where expected; "
                        "check how this inih version reads long lines before building")
  endif()
  string(REPLACE "${drop}" "0 /* the rest of a long line is the next line */" text "${text}")
  file(WRITE ${dst} "${text}")
endfunction()

quillo_fetch_source(${QUILLO_INIH_SOURCE} "libinih-*" inih_dir)
quillo_inih_like_55(${inih_dir}/ini.c ${deps_dir}/inih/ini.c)
configure_file(${inih_dir}/ini.h ${deps_dir}/include/ini.h COPYONLY)
# The reader as the configuration file needs it, spelled out rather than left
# to this version's defaults: 200-byte lines on the stack, 4-argument handler,
# BOM skipped, ';' and '#' line comments, ';' inline comments after white
# space, continuation lines, no stop at the first bad line.
file(WRITE ${deps_dir}/inih/ini_build.c [=[
#define INI_MAX_LINE 200
#define INI_USE_STACK 1
#define INI_ALLOW_REALLOC 0
#define INI_HANDLER_LINENO 0
#define INI_ALLOW_BOM 1
#define INI_START_COMMENT_PREFIXES ";#"
#define INI_ALLOW_INLINE_COMMENTS 1
#define INI_INLINE_COMMENT_PREFIXES ";"
#define INI_ALLOW_MULTILINE 1
#define INI_STOP_ON_FIRST_ERROR 0
#define INI_ALLOW_NO_VALUE 0
#define INI_CALL_HANDLER_ON_NEW_SECTION 0
#include "ini.c"
]=])
add_library(quillo_inih STATIC ${deps_dir}/inih/ini_build.c)
target_include_directories(quillo_inih SYSTEM PUBLIC ${deps_dir}/include)
target_compile_options(quillo_inih PRIVATE -w)
add_library(PkgConfig::INIH ALIAS quillo_inih)

quillo_fetch_source(${QUILLO_CJSON_SOURCE} "cjson-*" cjson_dir)
configure_file(${cjson_dir}/cJSON.h ${deps_dir}/include/cjson/cJSON.h COPYONLY)
add_library(quillo_cjson STATIC ${cjson_dir}/cJSON.c)
target_include_directories(quillo_cjson SYSTEM PUBLIC ${deps_dir}/include ${deps_dir}/include/cjson)
# Linked statically into Quillo.exe and Tessaline.dll, whose only exports are the six.
target_compile_definitions(quillo_cjson PUBLIC CJSON_HIDE_SYMBOLS)
target_compile_options(quillo_cjson PRIVATE -w)
add_library(PkgConfig::CJSON ALIAS quillo_cjson)

# SQLite as the Linux build links it (bookworm's 3.40.1). The source package
# holds upstream's tree, not the single-file amalgamation; its own configure
# and make generate sqlite3.c and sqlite3.h at configure time, with the host's
# compiler and tclsh (package tcl), in a folder of the build tree.
set(QUILLO_SQLITE3_SOURCE "sqlite3/bookworm" CACHE STRING "SQLite source package to fetch (apt-get source argument)")
quillo_fetch_source(${QUILLO_SQLITE3_SOURCE} "sqlite3-*" sqlite3_dir)
set(sqlite3_gen ${deps_dir}/sqlite3)
if(NOT EXISTS ${sqlite3_gen}/sqlite3.c OR NOT EXISTS ${sqlite3_gen}/sqlite3.h)
  message(STATUS "Generating the SQLite amalgamation from ${sqlite3_dir}")
  file(MAKE_DIRECTORY ${sqlite3_gen})
  # CC names the host compiler: this build's own is the cross compiler, and
  # the generator's helper programs run here.
  execute_process(COMMAND env CC=gcc ${sqlite3_dir}/configure --disable-tcl --disable-readline
    WORKING_DIRECTORY ${sqlite3_gen} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0)
    execute_process(COMMAND make sqlite3.c
      WORKING_DIRECTORY ${sqlite3_gen} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL 0 OR NOT EXISTS ${sqlite3_gen}/sqlite3.c)
    file(REMOVE ${sqlite3_gen}/sqlite3.c)  # a half-written one is not taken next time
    message(FATAL_ERROR "Generating sqlite3.c in ${sqlite3_gen} failed (are gcc, make and tcl from "
                        "scripts/setup-windows.sh there?): ${err}")
  endif()
endif()
file(MAKE_DIRECTORY ${deps_dir}/include/sqlite3)
configure_file(${sqlite3_gen}/sqlite3.h ${deps_dir}/include/sqlite3/sqlite3.h COPYONLY)
add_library(quillo_sqlite3 STATIC ${sqlite3_gen}/sqlite3.c)
target_include_directories(quillo_sqlite3 SYSTEM PUBLIC ${deps_dir}/include/sqlite3)
# Serialized threading as Debian builds it (the record's connection is shared
# by the device threads); no extension loading in a station.
target_compile_definitions(quillo_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(quillo_sqlite3 PRIVATE -w)
add_library(PkgConfig::SQLITE3 ALIAS quillo_sqlite3)
