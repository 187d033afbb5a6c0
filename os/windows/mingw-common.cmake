# What the MinGW-w64 cross builds share; DROVIK_MINGW_PREFIX names the
# compiler, set by the toolchain file that includes this one.
set(CMAKE_SYSTEM_NAME Windows)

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
