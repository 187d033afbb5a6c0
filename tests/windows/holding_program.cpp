// A program that holds a file open for writing while the updater runs, as an
// editor or Drovik itself may: it opens FILE at once (sharing it with
// everyone) and signals the event READY; a moment (200 ms) after the file
// WAIT_FOR appears, it adds LINE at the end of FILE and keeps the file open
// HOLD milliseconds more.
//
//   drovik_holding_program FILE WAIT_FOR LINE HOLD READY
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc != 6) return 2;
    const wchar_t* const file = __wargv[1];
    const wchar_t* const waitFor = __wargv[2];
    const std::wstring line = __wargv[3];
    const DWORD hold = static_cast<DWORD>(std::wcstoul(__wargv[4], nullptr, 10));
    const HANDLE held = ::CreateFileW(file, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, __wargv[5]);
    if (held == INVALID_HANDLE_VALUE || ready == nullptr) return 3;
    ::SetEvent(ready);
    for (int waited = 0; ::GetFileAttributesW(waitFor) == INVALID_FILE_ATTRIBUTES; ++waited) {
        if (waited > 60000) return 4;
        ::Sleep(1);
    }
    ::Sleep(200);
    std::string bytes;
    for (const wchar_t c : line) bytes += c == L'|' ? '\n' : static_cast<char>(c);  // ASCII; '|' ends a line
    DWORD written = 0;
    if (::SetFilePointer(held, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
        !::WriteFile(held, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        return 5;
    ::Sleep(hold);
    ::CloseHandle(held);
    return 0;
}
