// Where an old Drovik, running without administrator rights, really keeps
// its settings when it lies under Program Files or Windows.
//
// Every Win32 call goes through the table of system_calls.h, so that a test
// can give it any environment, file system, token, registry, session and
// program file.
//
//   1. The copy         the VirtualStore copy of a file, and whether it is there
//   2. The facts        the token (elevation, virtualization), the
//                       compatibility layers of Drovik's exe, its image, the
//                       user signed in to the session and their copy
//   3. Operations       FindVirtualStoreCopy, ReadVirtualizationFacts, and this
//                       file's share of the native table
#include <windows.h>
#include <sddl.h>

#include <algorithm>

#include <string>
#include <vector>

#include "os/program_image.h"
#include "os/virtual_store.h"
#include "os/windows/resolved_path.h"
#include "os/windows/system_calls.h"
#include "os/windows/system_error.h"
#include "os/system_table.h"

// --- 1. The copy -------------------------------------------------------------

namespace {

const WindowsSystemCalls& Calls() { return ActiveWindowsSystemCalls(); }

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
    std::u16string resolved = ResolvedPath(path, Calls(), error);
    return resolved.empty() ? path : resolved;
}

// The copy that the holder of `localAppData` has of the file at
// `configurationPath`: its path, and whether a file is there.
VirtualStoreCopy CopyIn(const std::u16string& configurationPath, const std::u16string& localAppData) {
    VirtualStoreCopy copy;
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
    copy.path = VirtualStoreCopyPath(ResolvedOrAsGiven(folderPath), fileName, roots, localAppData);
    if (!copy.path.empty()) {
        // A path past the classic limit reaches the file system in the long form.
        const bool needsLongForm = copy.path.size() >= MAX_PATH && copy.path.size() > 2 && copy.path[1] == u':';
        const DWORD attributes = Calls().getFileAttributes(Wide(needsLongForm ? u"\\\\?\\" + copy.path : copy.path));
        copy.exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    return copy;
}

// --- 2. The facts ------------------------------------------------------------

// A fact that could not be told: the first such is kept for the box.
Told NotTold(VirtualizationFacts& facts, std::u16string_view what, DWORD error) {
    if (facts.unknown.empty()) {
        facts.unknown = what;
        facts.unknown += u": ";
        facts.unknown += SystemErrorText(error);
    }
    return Told::Unknown;
}

Told ToldOf(bool yes) { return yes ? Told::Yes : Told::No; }

// A DWORD of a token; false with the error set when it cannot be told.
bool TokenNumber(HANDLE token, TOKEN_INFORMATION_CLASS kind, DWORD& value) {
    DWORD returned = 0;
    return Calls().getTokenInformation(token, kind, &value, sizeof value, &returned) != 0;
}

// A variable-sized piece of a token; empty when it cannot be told.
std::vector<unsigned char> TokenBlock(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    std::vector<unsigned char> block(256);
    for (;;) {
        DWORD returned = 0;
        if (Calls().getTokenInformation(token, kind, block.data(), static_cast<DWORD>(block.size()), &returned)) {
            block.resize(returned);
            return block;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || returned <= block.size()) return {};
        block.resize(returned);
    }
}

// A string value of the registry; false with `error` set when there is none.
bool RegistryString(HKEY root, const std::u16string& key, REGSAM view, const std::u16string& name,
                    std::u16string& value, LSTATUS& error) {
    HKEY opened = nullptr;
    error = Calls().regOpenKeyEx(root, Wide(key), 0, KEY_QUERY_VALUE | view, &opened);
    if (error != ERROR_SUCCESS) return false;
    std::vector<unsigned char> data(512);
    DWORD type = 0;
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        error = Calls().regQueryValueEx(opened, Wide(name), nullptr, &type, data.data(), &size);
        if (error == ERROR_MORE_DATA) {
            data.resize(size + 2);
            continue;
        }
        if (error == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) error = ERROR_INVALID_DATA;
        if (error == ERROR_SUCCESS) {
            value.assign(reinterpret_cast<const char16_t*>(data.data()), size / 2);
            while (!value.empty() && value.back() == u'\0') value.pop_back();
        }
        break;
    }
    Calls().regCloseKey(opened);
    return error == ERROR_SUCCESS;
}

// Whether a layers value holds RUNASADMIN among its words ("~ RUNASADMIN
// WINXPSP3", say).
bool HoldsRunAsAdministrator(std::u16string_view layers) {
    std::size_t at = 0;
    while (at < layers.size()) {
        const std::size_t end = std::min(layers.find(u' ', at), layers.size());
        const std::u16string_view word = layers.substr(at, end - at);
        constexpr std::u16string_view Wanted = u"RUNASADMIN";
        if (word.size() == Wanted.size() &&
            std::equal(word.begin(), word.end(), Wanted.begin(), [](char16_t a, char16_t b) {
                return (a >= u'a' && a <= u'z' ? static_cast<char16_t>(a - 0x20) : a) == b;
            }))
            return true;
        at = end + 1;
    }
    return false;
}

// "Run this program as an administrator", for this user or for all, under
// the program's path as the compatibility page writes it; HKLM in both
// views of the registry, which a 32-bit program sees apart.
Told RunAsAdministrator(const std::u16string& programPath, VirtualizationFacts& facts) {
    static const std::u16string Layers = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
    std::vector<std::u16string> names = {FullPath(programPath)};
    const std::u16string resolved = PlainPath(ResolvedOrAsGiven(names.front()));
    if (resolved != names.front()) names.push_back(resolved);
    const struct {
        HKEY root;
        REGSAM view;
    } places[] = {{HKEY_CURRENT_USER, 0}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
    Told told = Told::No;
    for (const auto& place : places) {
        for (const std::u16string& name : names) {
            std::u16string value;
            LSTATUS error = ERROR_SUCCESS;
            if (RegistryString(place.root, Layers, place.view, name, value, error)) {
                if (HoldsRunAsAdministrator(value)) return Told::Yes;
            } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                told = NotTold(facts, u"the compatibility settings of Drovik.exe", static_cast<DWORD>(error));
            }
        }
    }
    return told;
}

// Whether the program is one Windows redirects: 32-bit, asking for no
// execution level in its manifest.
Told ProgramRedirected(const std::u16string& programPath, VirtualizationFacts& facts) {
    const HANDLE file = Calls().createFile(Wide(programPath), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return NotTold(facts, programPath, ::GetLastError());
    // A program's headers and resources lie well within this.
    constexpr std::size_t Limit = std::size_t{64} << 20;
    std::string bytes;
    std::vector<char> chunk(std::size_t{1} << 16);
    DWORD error = 0;
    for (;;) {
        DWORD got = 0;
        if (!Calls().readFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            error = ::GetLastError();
            break;
        }
        if (got == 0 || bytes.size() >= Limit) break;
        bytes.append(chunk.data(), got);
    }
    Calls().closeHandle(file);
    if (error != 0) return NotTold(facts, programPath, error);
    const ProgramImage image = ReadProgramImage(bytes);
    if (image.reading != ImageReading::Read) return NotTold(facts, programPath, ERROR_BAD_EXE_FORMAT);
    return ToldOf(image.x86 && !image.asksExecutionLevel);
}

// The user signed in to this session, and whether this process runs as
// another account; the profile of that user for their copy.
void SessionUser(HANDLE token, const std::u16string& configurationPath, VirtualizationFacts& facts) {
    facts.anotherAccount = Told::Unknown;
    const std::vector<unsigned char> user = TokenBlock(token, TokenUser);
    if (user.empty()) {
        NotTold(facts, u"the account of the updater", ::GetLastError());
        return;
    }
    const PSID own = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    std::u16string name, domain;
    for (const auto& [kind, text] : {std::pair{WTSUserName, &name}, std::pair{WTSDomainName, &domain}}) {
        LPWSTR buffer = nullptr;
        DWORD size = 0;
        if (!Calls().wtsQuerySessionInformation(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, kind, &buffer, &size)) {
            if (kind == WTSUserName) {
                NotTold(facts, u"the user signed in", ::GetLastError());
                return;
            }
            continue;
        }
        *text = reinterpret_cast<const char16_t*>(buffer);
        Calls().wtsFreeMemory(buffer);
    }
    if (name.empty()) {
        NotTold(facts, u"the user signed in", ERROR_NO_SUCH_USER);
        return;
    }
    facts.sessionUser = name;
    const std::u16string account = domain.empty() ? name : domain + u"\\" + name;
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD sidSize = static_cast<DWORD>(sid.size());
    std::u16string foundDomain(256, u'\0');
    DWORD domainSize = static_cast<DWORD>(foundDomain.size());
    SID_NAME_USE use{};
    if (!Calls().lookupAccountName(nullptr, Wide(account), sid.data(), &sidSize,
                                   reinterpret_cast<wchar_t*>(foundDomain.data()), &domainSize, &use)) {
        NotTold(facts, account, ::GetLastError());
        return;
    }
    facts.anotherAccount = ToldOf(!::EqualSid(own, sid.data()));
    if (facts.anotherAccount != Told::Yes) return;
    // That user's own folder for local application data, as their profile
    // names it: their hive is loaded while they are signed in.
    LPWSTR sidText = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &sidText)) {
        facts.sessionUserCopyExists = NotTold(facts, account, ::GetLastError());
        return;
    }
    const std::u16string key = std::u16string(reinterpret_cast<const char16_t*>(sidText)) +
                               u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    ::LocalFree(sidText);
    std::u16string localAppData;
    LSTATUS error = ERROR_SUCCESS;
    if (!RegistryString(HKEY_USERS, key, 0, u"Local AppData", localAppData, error) || localAppData.empty()) {
        facts.sessionUserCopyExists =
            NotTold(facts, u"the profile of " + name, error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(error));
        return;
    }
    const VirtualStoreCopy theirs = CopyIn(configurationPath, localAppData);
    facts.sessionUserCopy = theirs.path;
    facts.sessionUserCopyExists = ToldOf(theirs.exists);
}

// --- 3. Operations ------------------------------------------------------------

VirtualStoreCopy FindVirtualStoreCopy(const std::u16string& configurationPath) {
    return CopyIn(configurationPath, EnvironmentValue(u"LOCALAPPDATA"));
}

VirtualizationFacts ReadVirtualizationFacts(const std::u16string& configurationPath,
                                            const std::u16string& programPath) {
    VirtualizationFacts facts;
    HANDLE token = nullptr;
    if (!Calls().openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        facts.elevated = facts.virtualizationAllowed = NotTold(facts, u"the rights of the updater", ::GetLastError());
    } else {
        DWORD elevated = 0;
        facts.elevated = TokenNumber(token, TokenElevation, elevated)
                             ? ToldOf(elevated != 0)
                             : NotTold(facts, u"the rights of the updater", ::GetLastError());
        // Elevated, this process is never redirected; whether the user's
        // programs are is told by its linked token, the one they run with.
        HANDLE asked = token;
        HANDLE linked = nullptr;
        DWORD elevationType = 0;
        if (facts.elevated == Told::Yes && TokenNumber(token, TokenElevationType, elevationType) &&
            elevationType == TokenElevationTypeFull) {
            TOKEN_LINKED_TOKEN link{};
            DWORD returned = 0;
            if (Calls().getTokenInformation(token, TokenLinkedToken, &link, sizeof link, &returned)) {
                linked = link.LinkedToken;
                asked = linked;
            }
        }
        DWORD allowed = 0;
        facts.virtualizationAllowed = TokenNumber(asked, TokenVirtualizationAllowed, allowed)
                                          ? ToldOf(allowed != 0)
                                          : NotTold(facts, u"whether Windows redirects programs", ::GetLastError());
        if (linked) Calls().closeHandle(linked);
        if (facts.elevated == Told::Yes) SessionUser(token, configurationPath, facts);
        Calls().closeHandle(token);
    }
    facts.runAsAdministrator = RunAsAdministrator(programPath, facts);
    facts.programRedirected = ProgramRedirected(programPath, facts);
    return facts;
}

}  // namespace

void AddSettingsLocationTo(UpdateRunPlatform& platform) {
    platform.findVirtualStoreCopy = FindVirtualStoreCopy;
    platform.readVirtualizationFacts = ReadVirtualizationFacts;
}
