# The live page's HTTP server: cpp-httplib, seen only by page_server.cpp. On
# Linux Debian's libcpp-httplib (its header and shared library); the Windows
# cross build uses the header-only form from Debian's source package (fetched
# as cmake/windows-deps.cmake fetches the others) and the Windows socket
# library.
if(WIN32)
  set(QUILLO_HTTPLIB_SOURCE "cpp-httplib/bookworm" CACHE STRING "cpp-httplib source package to fetch (apt-get source argument)")
  quillo_fetch_source(${QUILLO_HTTPLIB_SOURCE} "cpp-httplib-*" httplib_dir)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deps/httplib)
  configure_file(${httplib_dir}/httplib.h ${CMAKE_BINARY_DIR}/deps/httplib/httplib.h COPYONLY)
  target_include_directories(quillo-station SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/deps/httplib)
  target_link_libraries(quillo-station PRIVATE ws2_32)
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(Threads REQUIRED)
  target_link_libraries(quillo-station PRIVATE PkgConfig::HTTPLIB Threads::Threads)
endif()
