// The Windows program: a GUI program with no window of its own, which speaks
// only through message boxes, or not at all when started with /quiet. Other
// arguments are ignored.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/update_run.h"

namespace {

using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD directories);

// The program is started from wherever it was downloaded, and the message
// boxes load interface DLLs by name: they are to come from the system
// folder, never from a DLL planted beside the program. Windows 7 without its
// update KB2533623 lacks SetDefaultDllDirectories; there SetDllDirectoryW
// with an empty string at least takes the current directory out of the
// search.
void LoadDllsFromTheSystemFolderOnly() {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel32 != nullptr ? ::GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
    if (found != nullptr &&
        reinterpret_cast<SetDefaultDllDirectoriesCall>(reinterpret_cast<void*>(found))(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    ::SetDllDirectoryW(L"");
}

// The arguments after the program's name, as the C runtime split the
// command line.
std::vector<std::u16string> Arguments() {
    std::vector<std::u16string> arguments;
    if (__wargv == nullptr) return arguments;
    for (int i = 1; i < __argc && __wargv[i] != nullptr; ++i)
        arguments.emplace_back(reinterpret_cast<const char16_t*>(__wargv[i]));
    return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    LoadDllsFromTheSystemFolderOnly();
    return RunUpdate(ReadCommandLine(Arguments(), ArgumentRules::Windows).mode);
}
