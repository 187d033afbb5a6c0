# Cross build of the 32-bit Windows program with MinGW-w64 (Debian package
# g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(DROVIK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
