# Cross build of the Windows program and its tests for x86-64 (Debian package
# g++-mingw-w64-x86-64): the same code as the 32-bit program, for 64-bit Wine
# on systems whose kernel runs no 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(DROVIK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
