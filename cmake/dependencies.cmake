# inih, cJSON and SQLite. On Linux they are Debian's installed packages; the
# Windows cross build compiles them from Debian's source packages into the
# build tree (cmake/windows-deps.cmake). Either way the targets are
# PkgConfig::INIH, PkgConfig::CJSON and PkgConfig::SQLITE3.
if(WIN32)
  include(cmake/windows-deps.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)
  pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
endif()
