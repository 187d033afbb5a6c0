// Which programs run from a folder: an old Drovik still open there writes
// its old settings back when it closes, over the converted file. Every Win32
// call goes through the table of system_calls.h, so that a test can give it
// any list of processes.
#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <string>

#include "os/windows/resolved_path.h"
#include "os/windows/system_calls.h"
#include "os/windows/system_error.h"
#include "os/system_table.h"

namespace {

const WindowsSystemCalls& Calls() { return ActiveWindowsSystemCalls(); }

// As given when the system cannot make it, so that it is still compared.
std::u16string FullPath(const std::u16string& path) {
    DWORD error = 0;
    std::u16string full = ::FullPath(path, Calls().getFullPathName, error);
    return full.empty() ? path : full;
}

// The full path of a process's executable; empty when the process cannot be
// asked (one of the system's, or gone meanwhile).
std::u16string ExecutableOf(DWORD processId) {
    const HANDLE process = Calls().openProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return {};
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (Calls().queryFullProcessImageName(process, 0, reinterpret_cast<wchar_t*>(path.data()), &size)) {
            path.resize(size);
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
            path.clear();
            break;
        }
        path.resize(path.size() * 2);
    }
    Calls().closeHandle(process);
    return path;
}

// Paths as the file system names them, each asked for once: many processes
// run from the same few folders.
class PathResolver {
public:
    // The resolved path, or the path as given when it cannot be opened.
    const std::u16string& Resolve(const std::u16string& path) {
        const auto known = resolved_.find(path);
        if (known != resolved_.end()) return known->second;
        DWORD error = 0;
        std::u16string resolved = ResolvedPath(path, Calls(), error);
        return resolved_.emplace(path, resolved.empty() ? path : std::move(resolved)).first->second;
    }

private:
    std::map<std::u16string, std::u16string> resolved_;
};

RunningPrograms ListProgramsRunningFrom(const std::u16string& folder) {
    RunningPrograms programs;
    const HANDLE snapshot = Calls().createToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        programs.reason = SystemErrorText(::GetLastError());
        return programs;
    }
    PathResolver resolver;
    const std::u16string givenFolder = PlainPath(FullPath(folder));
    const std::u16string resolvedFolder = resolver.Resolve(givenFolder);
    const DWORD self = Calls().getCurrentProcessId();
    // Another run of this very program waits for this one's lock: it is not
    // the configuration's own program.
    const std::u16string ownExecutable = ExecutableOf(self);
    const std::u16string ownResolved = ownExecutable.empty() ? std::u16string() : resolver.Resolve(ownExecutable);

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Calls().process32First(snapshot, &entry); more; more = Calls().process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
        const std::u16string executable = ExecutableOf(entry.th32ProcessID);
        if (executable.empty()) continue;
        const std::u16string executableFolder(FolderOf(executable));
        const bool inFolder = SamePath(executableFolder, givenFolder) || SamePath(executableFolder, resolvedFolder) ||
                              SamePath(resolver.Resolve(executableFolder), resolvedFolder);
        if (!inFolder) continue;
        if (!ownResolved.empty() && SamePath(resolver.Resolve(executable), ownResolved)) continue;
        programs.executables.push_back(executable);
    }
    Calls().closeHandle(snapshot);
    programs.listed = true;
    return programs;
}

// Whether a name found by "*.exe" ends so: the pattern also matches names
// whose short 8.3 form does ("Drovik.exe.old").
bool IsExecutableName(std::u16string_view name) {
    constexpr std::u16string_view Extension = u".exe";
    if (name.size() <= Extension.size()) return false;
    const std::u16string_view end = name.substr(name.size() - Extension.size());
    return SamePath(end, Extension);
}

RunningPrograms FindExecutablesInUse(const std::u16string& folder) {
    RunningPrograms found;
    std::u16string directory = FullPath(folder);
    if (!directory.empty() && directory.back() != u'\\' && directory.back() != u'/') directory += u'\\';
    WIN32_FIND_DATAW entry{};
    const HANDLE search = Calls().findFirstFile(reinterpret_cast<const wchar_t*>((directory + u"*.exe").c_str()), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        found.listed = error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
        if (!found.listed) found.reason = PlainPath(directory) + u": " + SystemErrorText(error);
        return found;
    }
    // This program's own image, and another run of it, are not Drovik.
    PathResolver resolver;
    const std::u16string ownExecutable = ExecutableOf(Calls().getCurrentProcessId());
    const auto isOwn = [&](const std::u16string& path) {
        return !ownExecutable.empty() &&
               (SamePath(path, ownExecutable) || SamePath(resolver.Resolve(path), resolver.Resolve(ownExecutable)));
    };
    std::u16string unknown;
    do {
        const std::u16string name = reinterpret_cast<const char16_t*>(entry.cFileName);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsExecutableName(name)) continue;
        const std::u16string path = directory + name;
        // Opened for writing, never written: a running image refuses it.
        const HANDLE file = Calls().createFile(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_WRITE_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            Calls().closeHandle(file);
            continue;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            if (!isOwn(path)) found.executables.push_back(PlainPath(path));
        }
        else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && unknown.empty())
            unknown = PlainPath(path) + u" cannot be looked at (" + SystemErrorText(error) + u")";
    } while (Calls().findNextFile(search, &entry));
    const DWORD error = ::GetLastError();
    Calls().findClose(search);
    if (error != ERROR_NO_MORE_FILES && unknown.empty())
        unknown = PlainPath(directory) + u" cannot be listed to the end (" + SystemErrorText(error) + u")";
    found.listed = unknown.empty();
    found.reason = std::move(unknown);
    return found;
}

}  // namespace

void AddRunningProgramsTo(UpdateRunPlatform& platform) {
    platform.listProgramsRunningFrom = ListProgramsRunningFrom;
    platform.findExecutablesInUse = FindExecutablesInUse;
}
