// Which programs run from a folder: an old Drovik still open there writes
// its old settings back when it closes, over the converted file.
#include "os/windows/running_programs.h"

#include <map>
#include <string>

#include "os/os.h"
#include "os/windows/system_error.h"

RunningProgramCalls RealRunningProgramCalls() {
    return {::CreateToolhelp32Snapshot,
            ::Process32FirstW,
            ::Process32NextW,
            ::OpenProcess,
            ::QueryFullProcessImageNameW,
            ::GetCurrentProcessId,
            ::GetFullPathNameW,
            ::CloseHandle,
            {::CreateFileW, ::GetFinalPathNameByHandleW, ::CloseHandle}};
}

RunningProgramCalls& ActiveRunningProgramCalls() {
    static RunningProgramCalls active = RealRunningProgramCalls();
    return active;
}

namespace {

const RunningProgramCalls& Calls() { return ActiveRunningProgramCalls(); }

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
        std::u16string resolved = ResolvedPath(path, Calls().paths, error);
        return resolved_.emplace(path, resolved.empty() ? path : std::move(resolved)).first->second;
    }

private:
    std::map<std::u16string, std::u16string> resolved_;
};

}  // namespace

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
