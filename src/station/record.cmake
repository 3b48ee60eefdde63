# The production record of quillo-station: over SQLite (PkgConfig::SQLITE3:
# Debian's libsqlite3 on Linux, compiled from its source package in the
# Windows cross build), and on a PostgreSQL server behind a local SQLite
# spool (libpq, Debian's libpq-dev; not in the Windows build, whose client
# file says the server record is available on Linux).
if(NOT WIN32)
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
endif()
# packaging/sql/record.sql is the one text of the server's tables: the station carries it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/sql/record.sql)
file(READ ${PROJECT_SOURCE_DIR}/packaging/sql/record.sql QUILLO_RECORD_SQL)
configure_file(${PROJECT_SOURCE_DIR}/src/station/record_sql.h.in ${PROJECT_BINARY_DIR}/generated/record_sql.h @ONLY)

set(quillo_record_dir ${PROJECT_SOURCE_DIR}/src/station)
add_library(quillo_station_record STATIC
  ${quillo_record_dir}/record.cpp ${quillo_record_dir}/spool.cpp ${quillo_record_dir}/uploader.cpp
  ${quillo_record_dir}/server_record.cpp ${quillo_record_dir}/record_time.cpp ${quillo_record_dir}/pg_uri.cpp
  ${quillo_record_dir}/pg_client_${QUILLO_PLATFORM}.cpp)
target_include_directories(quillo_station_record PUBLIC ${quillo_record_dir} PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_compile_definitions(quillo_station_record PRIVATE LOG_MODULE="src/station")
target_compile_options(quillo_station_record PRIVATE ${QUILLO_CORE_WARNINGS})
# record.h, server_record.h and pg_client.h keep SQLite and libpq out of their users' sight.
target_link_libraries(quillo_station_record PRIVATE PkgConfig::SQLITE3 PkgConfig::CJSON quillo_utils)
if(NOT WIN32)
  target_link_libraries(quillo_station_record PRIVATE PkgConfig::LIBPQ)
endif()
find_package(Threads REQUIRED)
target_link_libraries(quillo_station_record PUBLIC Threads::Threads)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sql/record.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/quillo)
