# Cross build of the Windows program and its tests for x86-64 (Debian package
# g++-mingw-w64-x86-64): the same code as the 32-bit program, for 64-bit Wine
# on systems whose kernel runs no 32-bit programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(DROVIK_MINGW_PREFIX x86_64-w64-mingw32)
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
