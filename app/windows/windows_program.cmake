# The Windows program: DrovikIniUpdater.exe, a GUI program with no window of
# its own, linked statically so that it needs only DLLs that come with
# Windows. Also the Wine set-up its tests run in, and the zip for users.

enable_language(RC)

set(DROVIK_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
string(REPLACE "." "," DROVIK_FILE_VERSION_COMMAS "${DROVIK_FILE_VERSION}")
set(DROVIK_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/DrovikIniUpdater.manifest")
configure_file(${CMAKE_CURRENT_LIST_DIR}/DrovikIniUpdater.manifest.in "${DROVIK_MANIFEST}" @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/DrovikIniUpdater.rc.in "${CMAKE_CURRENT_BINARY_DIR}/DrovikIniUpdater.rc" @ONLY)

# The resources apart from the C++ code, which alone takes the warning flags.
add_library(drovik_resources OBJECT "${CMAKE_CURRENT_BINARY_DIR}/DrovikIniUpdater.rc")
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/DrovikIniUpdater.rc" PROPERTIES OBJECT_DEPENDS "${DROVIK_MANIFEST}")

add_executable(DrovikIniUpdater WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp $<TARGET_OBJECTS:drovik_resources>)
target_compile_options(DrovikIniUpdater PRIVATE -municode)
target_link_libraries(DrovikIniUpdater PRIVATE drovik_core drovik_warnings)
# -municode makes wWinMain the entry; the static runtime leaves only
# Windows' own DLLs to import. Terminal-Server-aware, Remote Desktop sessions
# run it as it is. Stripped: the shipped file carries no debug information.
target_link_options(DrovikIniUpdater PRIVATE -municode -static -static-libgcc -static-libstdc++ -Wl,--tsaware -s)
# Large-address-aware, the 32-bit program has 4 GB of address space on 64-bit
# Windows (2 GB on a 32-bit Windows); the x86-64 linker marks every program so.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(DrovikIniUpdater PRIVATE -Wl,--large-address-aware)
endif()
set_target_properties(DrovikIniUpdater PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# Everything else built here (the tests) is linked the same way, so that it
# runs under Wine without MinGW's DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

# Wine runs the tests, in a prefix of their own inside the build tree.
set(DROVIK_WINE_LOADER "wine" CACHE STRING "Wine loader that runs the programs built here (wine, or wine64 for x86-64)")
set(DROVIK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
# The one command that runs a program built here: wine_run.sh in front of it.
set(DROVIK_WINE_RUN "${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh" "${DROVIK_WINEPREFIX}" "${DROVIK_WINE_LOADER}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${DROVIK_WINE_RUN})

# The zip for users: the program, its SHA-256, and "Read me.txt", plain text
# with Windows' line ends that any Notepad shows.
set(DROVIK_SHA256_FILE "${CMAKE_BINARY_DIR}/DrovikIniUpdater.exe.sha256")
add_custom_command(TARGET DrovikIniUpdater POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:DrovikIniUpdater> -DOUTPUT=${DROVIK_SHA256_FILE}
            -P ${CMAKE_CURRENT_LIST_DIR}/write_sha256.cmake
    VERBATIM)
configure_file(${CMAKE_CURRENT_LIST_DIR}/read-me.txt.in "${CMAKE_BINARY_DIR}/Read me.txt" @ONLY NEWLINE_STYLE CRLF)
install(TARGETS DrovikIniUpdater RUNTIME DESTINATION .)
install(FILES "${CMAKE_BINARY_DIR}/Read me.txt" "${DROVIK_SHA256_FILE}" DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME DrovikIniUpdater)
set(CPACK_PACKAGE_VENDOR Drovik)
set(CPACK_PACKAGE_FILE_NAME "DrovikIniUpdater-${PROJECT_VERSION}-win32")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
