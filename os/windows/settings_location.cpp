// Where an old Drovik, running without administrator rights, really keeps
// its settings when it lies under Program Files or Windows.
#include "os/windows/settings_location.h"

#include <string>
#include <vector>

#include "os/os.h"
#include "run/virtual_store.h"

SettingsLocationCalls RealSettingsLocationCalls() {
    return {::GetEnvironmentVariableW,
            ::GetFullPathNameW,
            ::GetFileAttributesW,
            ::OpenProcessToken,
            ::GetTokenInformation,
            ::CloseHandle,
            {::CreateFileW, ::GetFinalPathNameByHandleW, ::CloseHandle}};
}

SettingsLocationCalls& ActiveSettingsLocationCalls() {
    static SettingsLocationCalls active = RealSettingsLocationCalls();
    return active;
}

namespace {

const SettingsLocationCalls& Calls() { return ActiveSettingsLocationCalls(); }

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// A value of the environment; empty when it is not set.
std::u16string EnvironmentValue(const std::u16string& name) {
    std::u16string value(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = Calls().getEnvironmentVariable(Wide(name), reinterpret_cast<wchar_t*>(value.data()),
                                                            static_cast<DWORD>(value.size()));
        if (length == 0) return {};
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the length needed, terminator included
    }
}

// As given when the system cannot make it, so that it is still compared.
std::u16string FullPath(const std::u16string& path) {
    DWORD error = 0;
    std::u16string full = ::FullPath(path, Calls().getFullPathName, error);
    return full.empty() ? path : full;
}

// The folder as the file system names it; as given when it cannot be
// opened, so that a folder that is not there is still compared.
std::u16string ResolvedOrAsGiven(const std::u16string& path) {
    DWORD error = 0;
    std::u16string resolved = ResolvedPath(path, Calls().paths, error);
    return resolved.empty() ? path : resolved;
}

// Whether this process has an administrator's full rights. When that cannot
// be told, it is taken not to: the updater asks for no elevation.
bool IsElevated() {
    HANDLE token = nullptr;
    if (!Calls().openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const bool told = Calls().getTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned) != 0;
    Calls().closeHandle(token);
    return told && elevation.TokenIsElevated != 0;
}

}  // namespace

VirtualStoreCopy FindVirtualStoreCopy(const std::u16string& configurationPath) {
    VirtualStoreCopy copy;
    copy.elevated = IsElevated();
    const std::u16string full = FullPath(configurationPath);
    const std::u16string_view folder = FolderOf(full);
    const std::u16string_view fileName =
        folder.empty() ? std::u16string_view(full) : std::u16string_view(full).substr(folder.size() + 1);
    // A 32-bit program on 64-bit Windows sees ProgramFiles as the (x86)
    // folder and the other one as ProgramW6432.
    std::vector<std::u16string> roots;
    for (const char16_t* name : {u"ProgramFiles", u"ProgramFiles(x86)", u"ProgramW6432", u"windir"}) {
        const std::u16string root = EnvironmentValue(name);
        if (!root.empty()) roots.push_back(ResolvedOrAsGiven(root));
    }
    // A drive's root is named with its separator ("C:" alone is the drive's
    // current directory).
    std::u16string folderPath(folder);
    if (folderPath.ends_with(u':')) folderPath += u'\\';
    copy.path = VirtualStoreCopyPath(ResolvedOrAsGiven(folderPath), fileName, roots, EnvironmentValue(u"LOCALAPPDATA"));
    if (!copy.path.empty()) {
        // A path past the classic limit reaches the file system in the long form.
        const bool needsLongForm = copy.path.size() >= MAX_PATH && copy.path.size() > 2 && copy.path[1] == u':';
        const DWORD attributes = Calls().getFileAttributes(Wide(needsLongForm ? u"\\\\?\\" + copy.path : copy.path));
        copy.exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    return copy;
}
