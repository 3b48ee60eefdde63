# Platform files are named foo_posix.cpp or foo_win32.cpp; a build takes its
# own platform's and leaves the other's out (quillo_module filters with this).
if(WIN32)
  set(QUILLO_PLATFORM win32)
  set(QUILLO_FOREIGN_SOURCES "_posix\\.cpp$")
else()
  set(QUILLO_PLATFORM posix)
  set(QUILLO_FOREIGN_SOURCES "_win32\\.cpp$")
endif()
