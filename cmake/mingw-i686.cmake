# Cross build of the 32-bit Windows program with MinGW-w64 (Debian package
# g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(DROVIK_MINGW_PREFIX i686-w64-mingw32)
# The POSIX-threads flavour: GoogleTest needs std::mutex, which the
# Win32-threads flavour lacks. Linked statically, it adds no DLL.
set(CMAKE_C_COMPILER ${DROVIK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DROVIK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DROVIK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DROVIK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
