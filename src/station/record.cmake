# The production record of quillo-station, over SQLite (PkgConfig::SQLITE3:
# Debian's libsqlite3 on Linux, compiled from its source package in the
# Windows cross build).
add_library(quillo_station_record STATIC ${PROJECT_SOURCE_DIR}/src/station/record.cpp)
target_include_directories(quillo_station_record PUBLIC ${PROJECT_SOURCE_DIR}/src/station)
target_compile_definitions(quillo_station_record PRIVATE LOG_MODULE="src/station")
target_compile_options(quillo_station_record PRIVATE ${QUILLO_CORE_WARNINGS})
# record.h keeps SQLite out of its users' sight.
target_link_libraries(quillo_station_record PRIVATE PkgConfig::SQLITE3 quillo_utils)
