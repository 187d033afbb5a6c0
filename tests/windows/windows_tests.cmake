# Tests of the Windows build, run under Wine (included from tests/). Wine's
# start-up is slow, so each program is one test rather than one per case.

set(DROVIK_WINDOWS_TESTS_DIR "${PROJECT_SOURCE_DIR}/tests/windows")

# Our INI layer against the platform's own private-profile functions, the file
# operations on the real file system, and whole runs with failing Win32 calls.
target_sources(drovik_tests PRIVATE
    "${CMAKE_CURRENT_LIST_DIR}/profile_differential_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/text_encoding_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/files_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fault_injection_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/settings_location_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/running_programs_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/configuration_lock_test.cpp")
# A program that only waits, started by the tests to stand for a Drovik still
# open; built beside them.
add_executable(drovik_waiting_program WIN32 "${CMAKE_CURRENT_LIST_DIR}/waiting_program.cpp")
target_compile_options(drovik_waiting_program PRIVATE -municode)
target_link_options(drovik_waiting_program PRIVATE -municode)
set_target_properties(drovik_waiting_program PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(drovik_tests drovik_waiting_program)
# A program that holds Drovik.ini open for writing and adds to it while a
# run saves it.
add_executable(drovik_holding_program WIN32 "${CMAKE_CURRENT_LIST_DIR}/holding_program.cpp")
target_compile_options(drovik_holding_program PRIVATE -municode)
target_link_options(drovik_holding_program PRIVATE -municode -static)
set_target_properties(drovik_holding_program PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(drovik_tests drovik_holding_program)
# GCC 12 warns wrongly about overlapping copies in `"text" + std::string`
# when it inlines them (its bug 105329); the tests build many such strings.
target_compile_options(drovik_tests PRIVATE -Wno-restrict)

# The prefix is made once and Wine's server kept up while the tests run.
add_test(NAME wine_prefix COMMAND ${DROVIK_WINE_RUN} --prepare)
add_test(NAME wine_shutdown COMMAND ${DROVIK_WINE_RUN} --shutdown)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine SKIP_RETURN_CODE 77 TIMEOUT 600)
set_tests_properties(wine_shutdown PROPERTIES FIXTURES_CLEANUP wine SKIP_RETURN_CODE 77)

# CMAKE_CROSSCOMPILING_EMULATOR puts wine_run.sh in front of the program.
add_test(NAME drovik_tests COMMAND drovik_tests --gtest_brief=1)
set_tests_properties(drovik_tests PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 600)

# The lock shared by a folder's names, one of them a drive letter that
# stands for the folder.
add_test(NAME lock_drive_letter_windows
    COMMAND bash "${DROVIK_WINDOWS_TESTS_DIR}/drive_letter_test.sh" "${DROVIK_WINEPREFIX}" "${DROVIK_WINE_LOADER}"
            "$<TARGET_FILE:drovik_tests>" "ConfigurationLock.*")
set_tests_properties(lock_drive_letter_windows PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 600)

# The program as a user meets it: real message boxes on a virtual display,
# answered by key presses.
add_test(NAME end_to_end_windows
    COMMAND bash "${DROVIK_WINDOWS_TESTS_DIR}/end_to_end.sh" "$<TARGET_FILE:DrovikIniUpdater>"
            "${DROVIK_WINEPREFIX}" "${DROVIK_WINE_LOADER}" "${DROVIK_FIXTURES_DIR}")
# Five runs of the program, each of which may take minutes under emulated
# 32-bit Wine.
set_tests_properties(end_to_end_windows PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 1800
    RUN_SERIAL TRUE)

# Started with /quiet, as an installer starts it: no box, the outcome in the
# exit status and on standard output.
add_test(NAME quiet_windows
    COMMAND bash "${DROVIK_WINDOWS_TESTS_DIR}/quiet_test.sh" "$<TARGET_FILE:DrovikIniUpdater>"
            "${DROVIK_WINEPREFIX}" "${DROVIK_WINE_LOADER}" "${DROVIK_FIXTURES_DIR}")
set_tests_properties(quiet_windows PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 900)

# Where no box can be shown, nothing is converted; and the DLL search is
# limited before the first box. It stops Wine's server, so it runs alone.
add_test(NAME no_display_windows
    COMMAND bash "${DROVIK_WINDOWS_TESTS_DIR}/no_display_test.sh" "$<TARGET_FILE:DrovikIniUpdater>"
            "${DROVIK_WINEPREFIX}" "${DROVIK_WINE_LOADER}" "${DROVIK_FIXTURES_DIR}")
set_tests_properties(no_display_windows PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 900
    RUN_SERIAL TRUE)

# The zip for users: the program, its SHA-256 and "Read me.txt".
add_test(NAME package_windows COMMAND bash "${DROVIK_WINDOWS_TESTS_DIR}/package_test.sh" "${CMAKE_BINARY_DIR}")

# The executable itself: its format, subsystem, imports and manifest.
add_test(NAME windows_binary
    COMMAND bash "${DROVIK_WINDOWS_TESTS_DIR}/check_binary.sh" "$<TARGET_FILE:DrovikIniUpdater>"
            "${CMAKE_SYSTEM_PROCESSOR}")

# The program killed at moments spread over a conversion of 10,000 entries:
# the file is always wholly old or wholly new. Twelve kills, each a start of
# Wine; it takes minutes. Only in the x86-64 build: the 32-bit Wine that runs
# under QEMU where the kernel runs no 32-bit programs takes tens of seconds
# for each start, and the same file layer is killed here.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME kill_windows
        COMMAND bash "${DROVIK_WINDOWS_TESTS_DIR}/kill_test.sh" "$<TARGET_FILE:DrovikIniUpdater>"
                "${DROVIK_WINEPREFIX}" "${DROVIK_WINE_LOADER}" 12)
    set_tests_properties(kill_windows PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 1200 RUN_SERIAL TRUE)
endif()
