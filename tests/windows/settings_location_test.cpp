// Finding the VirtualStore copy of Drovik.ini: through stand-in calls, for
// each answer the environment, the file system and the token may give; and
// on Wine's own file system, with its own environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sddl.h>

#include "os/os.h"
#include "os/windows/system_calls.h"
#include "program_image_builder.h"
#include "windows_test_support.h"

namespace {

// The system's own primitives, called as the run calls them.
const UpdateRunPlatform native = NativeUpdateRunPlatform();

// What the stand-in system holds.
struct StandInSystem {
    std::map<std::u16string, std::u16string> environment;
    // Must end in a backslash, because StandInFullPath puts a relative path directly behind it.
    std::u16string currentDirectory = u"C:\\Users\\Ann\\";
    std::map<std::u16string, std::u16string> resolved;  // what each path that can be opened resolves to
    // Exact paths, letter case included. StandInAttributes looks here before it looks among the
    // folders.
    std::set<std::u16string> files;
    std::set<std::u16string> folders;
    // Unopenable fails when the token is opened. Unreadable can be opened, but every question put
    // to it is refused, so the two reach different error paths in the caller.
    enum class Token { NotElevated, Elevated, Unreadable, Unopenable } token = Token::NotElevated;
    std::vector<std::u16string> opened;  // handles are indexes into this
    // The facts: the token's account and redirection, as its own and as its
    // linked token (the user's, when elevated) tell them.
    std::u16string account = u"ann";
    bool splitToken = true;  // elevated by consent: a linked token is there
    bool virtualizationAllowed = true;
    bool linkedVirtualizationAllowed = true;
    bool virtualizationUnreadable = false;
    // The registry: "root\\key|value" -> data; every key refused when set.
    std::map<std::u16string, std::u16string> registry;
    // Registry calls return their error directly and do not leave it in GetLastError, so this is
    // handed back as the result of opening a key.
    LSTATUS registryError = ERROR_SUCCESS;
    // The place in this list is the key's handle less 0x3000; StandInQueryValue uses it to find
    // the full name of the key again.
    std::vector<std::u16string> openKeys;
    // The user signed in to the session; a failing query when empty.
    std::u16string sessionUser = u"ann";
    // Drovik's program: its path and bytes; not there when the bytes are empty.
    std::u16string program = u"C:\\Program Files (x86)\\Drovik\\Drovik.exe";
    std::string programBytes;
    // How far the program has been read. Opening it sets this back to zero, so it can be read from
    // the start more than once.
    std::size_t programRead = 0;
};
StandInSystem standIn;

// Follows the real call: zero with an error for a variable that is not set, the size needed
// including the terminator for a buffer too small, and otherwise the length without the
// terminator.
DWORD WINAPI StandInEnvironment(LPCWSTR name, LPWSTR buffer, DWORD size) {
    const auto found = standIn.environment.find(FromWide(name));
    if (found == standIn.environment.end()) {
        ::SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::u16string& value = found->second;
    if (value.size() + 1 > size) return static_cast<DWORD>(value.size() + 1);
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = L'\0';
    return static_cast<DWORD>(value.size());
}

DWORD WINAPI StandInFullPath(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR*) {
    std::u16string full = FromWide(path);
    if (!(full.size() > 1 && full[1] == u':') && !full.starts_with(u"\\\\")) full = standIn.currentDirectory + full;
    if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
    std::copy(full.begin(), full.end(), buffer);
    buffer[full.size()] = L'\0';
    return static_cast<DWORD>(full.size());
}

DWORD WINAPI StandInAttributes(LPCWSTR path) {
    const std::u16string asked = FromWide(path);
    if (standIn.files.contains(asked)) return FILE_ATTRIBUTE_ARCHIVE;
    if (standIn.folders.contains(asked)) return FILE_ATTRIBUTE_DIRECTORY;
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

BOOL WINAPI StandInOpenToken(HANDLE, DWORD, PHANDLE token) {
    if (standIn.token == StandInSystem::Token::Unopenable) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *token = reinterpret_cast<HANDLE>(std::intptr_t{0x7000});
    return TRUE;
}

// The accounts' identifiers, as the stand-in's directory knows them.
std::vector<unsigned char> SidOf(const std::u16string& account) {
    // Account ann gets the identifier ending in 1001 and any other name the one ending in 500. The
    // first is also written out in AnnsShellFolders, so the two must be changed together.
    const std::u16string text = account == u"ann" ? u"S-1-5-21-1-2-3-1001" : u"S-1-5-21-1-2-3-500";
    PSID sid = nullptr;
    ::ConvertStringSidToSidW(Wide(text), &sid);
    // The bytes are copied out before the system's block is freed; the length has to be asked for,
    // as an identifier varies in size with its parts.
    std::vector<unsigned char> bytes(static_cast<const unsigned char*>(sid),
                                     static_cast<const unsigned char*>(sid) + ::GetLengthSid(sid));
    ::LocalFree(sid);
    return bytes;
}

// OwnToken is the number StandInOpenToken hands out; LinkedToken comes only from the
// TokenLinkedToken question. StandInTokenInformation tells the two apart by these numbers.
constexpr std::intptr_t OwnToken = 0x7000, LinkedToken = 0x7001;

BOOL WINAPI StandInTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size,
                                    PDWORD returned) {
    const bool linked = reinterpret_cast<std::intptr_t>(token) == LinkedToken;
    // The linked token stands for the user's ordinary rights, so it counts as not elevated even
    // when the updater's own token is.
    const bool elevated = standIn.token == StandInSystem::Token::Elevated && !linked;
    // Answers with a value of fixed size. The length is told before the buffer is checked, so a
    // caller may ask with a buffer too small first and come back with one that fits.
    const auto give = [&](const void* value, DWORD length) {
        *returned = length;
        if (size < length) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(information, value, length);
        return TRUE;
    };
    if (standIn.token == StandInSystem::Token::Unreadable) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    switch (kind) {
        case TokenElevation: {
            const DWORD value = elevated;
            return give(&value, sizeof value);
        }
        case TokenElevationType: {
            // Elevation by consent gives the full type, which has a linked token beside it;
            // elevation without a split gives the default type. A token that is not elevated is
            // reported as limited.
            const DWORD value = elevated ? (standIn.splitToken ? TokenElevationTypeFull : TokenElevationTypeDefault)
                                         : TokenElevationTypeLimited;
            return give(&value, sizeof value);
        }
        case TokenLinkedToken: {
            if (!standIn.splitToken) {
                ::SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
                return FALSE;
            }
            // The caller gets a second handle and can put the same questions to it, which is how
            // the user's own redirection setting is reached from an elevated updater.
            const TOKEN_LINKED_TOKEN value{reinterpret_cast<HANDLE>(LinkedToken)};
            return give(&value, sizeof value);
        }
        // Elevated by consent with the default settings, the own token answers 0 and the linked
        // one 1. The case that expects Yes for such a run can therefore pass only when the linked
        // token is asked.
        case TokenVirtualizationAllowed: {
            if (standIn.virtualizationUnreadable) {
                ::SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // An elevated token is never redirected; the user's is, as set.
            const DWORD value = linked ? standIn.linkedVirtualizationAllowed
                                       : !elevated && standIn.virtualizationAllowed;
            return give(&value, sizeof value);
        }
        // This answer varies in size: the structure first, then the identifier in the same buffer.
        // The identifiers used here take 28 bytes, 8 and five parts of 4, on top of
        // sizeof(TOKEN_USER).
        case TokenUser: {
            static std::vector<unsigned char> block;
            const std::vector<unsigned char> sid = SidOf(standIn.account);
            block.assign(sizeof(TOKEN_USER), 0);
            block.insert(block.end(), sid.begin(), sid.end());
            // The pointer stays empty in the prepared block, because it has to lead into the
            // caller's buffer, whose address matters only after the copy.
            reinterpret_cast<TOKEN_USER*>(block.data())->User.Sid = nullptr;
            *returned = static_cast<DWORD>(block.size());
            if (size < block.size()) {
                ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            std::memcpy(information, block.data(), block.size());
            auto* user = static_cast<TOKEN_USER*>(information);
            // Points right behind the structure, where the identifier was just copied. The result
            // thus holds as long as the caller's buffer does, whatever later calls do to the
            // static block.
            user->User.Sid = static_cast<unsigned char*>(information) + sizeof(TOKEN_USER);
            return TRUE;
        }
        default:
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

LSTATUS WINAPI StandInOpenKey(HKEY root, LPCWSTR key, DWORD, REGSAM, PHKEY opened) {
    if (standIn.registryError != ERROR_SUCCESS) return standIn.registryError;
    const std::u16string rootName = root == HKEY_CURRENT_USER    ? u"HKCU"
                                    : root == HKEY_LOCAL_MACHINE ? u"HKLM"
                                    : root == HKEY_USERS         ? u"HKU"
                                                                 : u"?";
    // Any key under any root can be opened, known or not; a missing entry shows only when its
    // value is asked for. The handle is the place in openKeys plus 0x3000.
    standIn.openKeys.push_back(rootName + u"\\" + FromWide(key));
    *opened = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(0x3000 + standIn.openKeys.size() - 1));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI StandInQueryValue(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    const std::u16string& keyName =
        standIn.openKeys.at(static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(key) - 0x3000));
    // The lookup joins the key, a bar and the value's name, so the keys in standIn.registry must
    // be written in just that form and letter case.
    const auto found = standIn.registry.find(keyName + u"|" + FromWide(name));
    if (found == standIn.registry.end()) return ERROR_FILE_NOT_FOUND;
    // Sizes in the registry are in bytes and include the terminator: the 12 characters of "~
    // RUNASADMIN" need 13 times 2, or 26.
    const DWORD needed = static_cast<DWORD>((found->second.size() + 1) * 2);
    *type = REG_SZ;
    // The needed size goes back to the caller along with the error, so that a second call with a
    // larger buffer can succeed.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, found->second.c_str(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI StandInCloseKey(HKEY) { return ERROR_SUCCESS; }

BOOL WINAPI StandInSessionInformation(HANDLE, DWORD, WTS_INFO_CLASS kind, LPWSTR* buffer, DWORD* size) {
    // The caller receives a pointer into this string, so it has to outlive the call. The next
    // query overwrites it, and the first answer must have been copied by then.
    static std::u16string answer;
    if (standIn.sessionUser.empty()) {
        ::SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    // Every question but the one for the user's name is answered with PC. Name and answer together
    // give PC\ann, the form that StandInLookupAccount knows.
    answer = kind == WTSUserName ? standIn.sessionUser : u"PC";
    *buffer = reinterpret_cast<LPWSTR>(answer.data());
    *size = static_cast<DWORD>((answer.size() + 1) * 2);
    return TRUE;
}

// The answers lie in a static string of StandInSessionInformation, so there is nothing to give
// back. The real call must not be handed that pointer, which is why this one is replaced as well.
void WINAPI StandInFreeMemory(PVOID) {}

BOOL WINAPI StandInLookupAccount(LPCWSTR, LPCWSTR account, PSID sid, LPDWORD sidSize, LPWSTR, LPDWORD, PSID_NAME_USE) {
    const std::u16string name = FromWide(account);
    // Only names with the PC part in front are known. A bare "ann" is not found, so the caller has
    // to put the two answers of the session together.
    if (name != u"PC\\ann" && name != u"PC\\admin") {
        ::SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // Drops the three characters of "PC\", so PC\ann is looked up as ann and gets the same
    // identifier as the token of that account.
    const std::vector<unsigned char> bytes = SidOf(name.substr(3));
    if (*sidSize < bytes.size()) {
        *sidSize = static_cast<DWORD>(bytes.size());
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(sid, bytes.data(), bytes.size());
    return TRUE;
}

// Kept apart from the numbers from 0x1000 up that stand for resolved paths; StandInReadFile
// accepts no other handle.
constexpr std::intptr_t ProgramHandle = 0x9000;

BOOL WINAPI StandInReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED) {
    if (reinterpret_cast<std::intptr_t>(file) != ProgramHandle) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Gives at most what is left and moves on. At the end the call succeeds with zero bytes, as
    // reading past the end of a real file does.
    const std::size_t left = standIn.programBytes.size() - standIn.programRead;
    *got = static_cast<DWORD>(std::min<std::size_t>(left, size));
    std::memcpy(buffer, standIn.programBytes.data() + standIn.programRead, *got);
    standIn.programRead += *got;
    return TRUE;
}

BOOL WINAPI StandInClose(HANDLE) { return TRUE; }

HANDLE WINAPI StandInCreateFile(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    const std::u16string asked = FromWide(path);
    // The program is opened to be read; its path is only resolved otherwise.
    if (asked == standIn.program && (access & GENERIC_READ)) {
        // A program without bytes is reported as not there, which is how a case takes Drovik.exe
        // away.
        if (standIn.programBytes.empty()) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        standIn.programRead = 0;
        return reinterpret_cast<HANDLE>(ProgramHandle);
    }
    // The keys are exact spellings, so a folder written in other letters than in the table counts
    // as one that cannot be opened.
    if (!standIn.resolved.contains(asked)) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    standIn.opened.push_back(asked);
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x1000 + standIn.opened.size() - 1));
}

DWORD WINAPI StandInFinalPath(HANDLE file, LPWSTR buffer, DWORD size, DWORD) {
    const std::u16string& resolved = standIn.resolved.at(
        standIn.opened.at(static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(file) - 0x1000)));
    if (resolved.size() + 1 > size) return static_cast<DWORD>(resolved.size() + 1);
    std::copy(resolved.begin(), resolved.end(), buffer);
    buffer[resolved.size()] = L'\0';
    return static_cast<DWORD>(resolved.size());
}

// Swaps the calls in for the object's lifetime and leaves the rest real. As the destructor
// installs the real table and not the previous one, each object has to be gone before another is
// made.
struct StandInCalls {
    StandInCalls() {
        WindowsSystemCalls calls = RealWindowsSystemCalls();
        calls.getEnvironmentVariable = StandInEnvironment;
        calls.getFullPathName = StandInFullPath;
        calls.getFileAttributes = StandInAttributes;
        calls.openProcessToken = StandInOpenToken;
        calls.getTokenInformation = StandInTokenInformation;
        calls.closeHandle = StandInClose;
        calls.createFile = StandInCreateFile;
        calls.getFinalPathNameByHandle = StandInFinalPath;
        calls.regOpenKeyEx = StandInOpenKey;
        calls.regQueryValueEx = StandInQueryValue;
        calls.regCloseKey = StandInCloseKey;
        calls.wtsQuerySessionInformation = StandInSessionInformation;
        calls.wtsFreeMemory = StandInFreeMemory;
        calls.lookupAccountName = StandInLookupAccount;
        calls.readFile = StandInReadFile;
        ActiveWindowsSystemCalls() = calls;
    }
    ~StandInCalls() { ActiveWindowsSystemCalls() = RealWindowsSystemCalls(); }
};

// The expected copies all begin here. It is LOCALAPPDATA from SetUpWindows with VirtualStore
// behind it, so a change to one needs a change to the other.
constexpr char16_t Store[] = u"C:\\Users\\Ann\\AppData\\Local\\VirtualStore";

// A 64-bit Windows as the 32-bit program sees it.
void SetUpWindows() {
    // Wipes whatever the case before left behind. A test must therefore make its own changes after
    // calling this and before the call it checks.
    standIn = StandInSystem{};
    // ProgramFiles names the x86 folder, as it does for a 32-bit program, and only ProgramW6432
    // leads to the 64-bit one. The case under C:\Program Files depends on that variable being
    // read.
    standIn.environment = {{u"ProgramFiles", u"C:\\Program Files (x86)"},
                           {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
                           {u"ProgramW6432", u"C:\\Program Files"},
                           {u"windir", u"C:\\WINDOWS"},
                           {u"LOCALAPPDATA", u"C:\\Users\\Ann\\AppData\\Local"}};
    // The keys have no closing backslash, so a folder must be opened without one. C:\WINDOWS
    // resolves to other letter case than asked, and C:\Program Files\Gone is left out on purpose
    // as a folder that cannot be opened.
    standIn.resolved = {{u"C:\\Program Files (x86)", u"\\\\?\\C:\\Program Files (x86)"},
                        {u"C:\\Program Files", u"\\\\?\\C:\\Program Files"},
                        {u"C:\\WINDOWS", u"\\\\?\\C:\\Windows"},
                        // Drovik's folder, and the same folder by its 8.3 name and through a SUBST drive.
                        {u"C:\\Program Files (x86)\\Drovik", u"\\\\?\\C:\\Program Files (x86)\\Drovik"},
                        {u"C:\\PROGRA~2\\Drovik", u"\\\\?\\C:\\Program Files (x86)\\Drovik"},
                        {u"P:\\Drovik", u"\\\\?\\C:\\Program Files (x86)\\Drovik"},
                        {u"C:\\Tools\\Drovik", u"\\\\?\\C:\\Tools\\Drovik"}};
}

struct LocationCase {
    const char* name;
    std::u16string configurationPath;
    std::u16string copyPath;  // expected; empty: the folder is not redirected
    bool copyThere;           // a file is at the copy's path
    StandInSystem::Token token;
    bool elevated;
};

TEST(VirtualStoreCopies, AreFoundForEachSpellingOfAProtectedFolder) {
    const std::u16string copyOfDrovik = std::u16string(Store) + u"\\Program Files (x86)\\Drovik\\Drovik.ini";
    using Token = StandInSystem::Token;
    // The expected path is the store followed by the full path without its drive: P:\Drovik first
    // becomes C:\Program Files (x86)\Drovik, then the store's \Program Files (x86)\Drovik. A
    // folder that cannot be resolved keeps the spelling it was given, so c:\windows stays in small
    // letters. The state of the token has no bearing on the path.
    const std::vector<LocationCase> cases = {
        {"CopyThere", u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", copyOfDrovik, true, Token::NotElevated, false},
        {"CopyThereElevated", u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", copyOfDrovik, true, Token::Elevated,
         true},
        {"NoCopyYet", u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", copyOfDrovik, false, Token::NotElevated, false},
        {"ShortName", u"C:\\PROGRA~2\\Drovik\\Drovik.ini", copyOfDrovik, true, Token::NotElevated, false},
        {"SubstDrive", u"P:\\Drovik\\Drovik.ini", copyOfDrovik, true, Token::NotElevated, false},
        {"RelativeToTheCurrentDirectory", u"Drovik.ini", std::u16string(Store) + u"\\Users\\Ann\\Drovik.ini", false,
         Token::NotElevated, false},
        {"FolderNotThere", u"C:\\Program Files\\Gone\\Drovik.ini",
         std::u16string(Store) + u"\\Program Files\\Gone\\Drovik.ini", false, Token::NotElevated, false},
        {"WindowsFolderInOtherCase", u"c:\\windows\\Drovik.ini", std::u16string(Store) + u"\\windows\\Drovik.ini", true,
         Token::NotElevated, false},
        {"Outside", u"C:\\Tools\\Drovik\\Drovik.ini", u"", false, Token::NotElevated, false},
        {"OutsideElevated", u"C:\\Tools\\Drovik\\Drovik.ini", u"", false, Token::Elevated, true},
        {"TokenUnreadable", u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", copyOfDrovik, true, Token::Unreadable,
         false},
        {"TokenUnopenable", u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", copyOfDrovik, true, Token::Unopenable,
         false},
    };
    for (const LocationCase& tested : cases) {
        SCOPED_TRACE(tested.name);
        SetUpWindows();
        standIn.token = tested.token;
        // The current directory lies in the user's folder, which is not
        // redirected: give it a protected one for the relative case.
        if (std::string(tested.name) == "RelativeToTheCurrentDirectory") {
            // Taking C:\Users for the Windows folder makes C:\Users\Ann\Drovik.ini a protected
            // path, so its copy is expected at \Users\Ann\Drovik.ini in the store.
            standIn.environment[u"windir"] = u"C:\\Users";
            standIn.resolved[u"C:\\Users"] = u"\\\\?\\C:\\Users";
        }
        // Only the exact path expected is made to exist, so a wrongly derived path would also be
        // reported as having no copy.
        if (tested.copyThere) standIn.files.insert(tested.copyPath);
        VirtualStoreCopy copy;
        {
            const StandInCalls swapped;
            copy = native.findVirtualStoreCopy(tested.configurationPath);
        }
        EXPECT_EQ(U8(copy.path), U8(tested.copyPath));
        EXPECT_EQ(copy.exists, tested.copyThere);
    }
}

// The path is still told, as the folder is redirected. Attributes can be read for a folder too, so
// success of that call alone must not count as a copy.
TEST(VirtualStoreCopies, AFolderAtTheCopysPathIsNoCopy) {
    SetUpWindows();
    standIn.folders.insert(std::u16string(Store) + u"\\Program Files (x86)\\Drovik\\Drovik.ini");
    const StandInCalls swapped;
    const VirtualStoreCopy copy = native.findVirtualStoreCopy(u"C:\\Program Files (x86)\\Drovik\\Drovik.ini");
    EXPECT_FALSE(copy.path.empty());
    EXPECT_FALSE(copy.exists);
}

// ---- What tells which file Drovik reads

using program_image_builder::BuildImage;
using program_image_builder::ImagePlan;

// Under this key each value is named after a program's full path, and its data lists the layers
// set for that program, separated by spaces.
const std::u16string LayersKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
// The hive of one user, by identifier, then the key, and after the bar the value's name. The
// identifier has to equal the one SidOf gives for ann, or the profile would not be found.
const std::u16string AnnsShellFolders =
    u"HKU\\S-1-5-21-1-2-3-1001\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders|Local AppData";

std::string Manifest(const char* level) {
    return std::string("<assembly><trustInfo><security><requestedPrivileges><requestedExecutionLevel level=\"") + level +
           "\"/></requestedPrivileges></security></trustInfo></assembly>";
}

struct FactsCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing; each changes the
    // system it is handed, after the ordinary setup.
    void (*arrange)(StandInSystem&);
    Told elevated, anotherAccount, allowed, runAsAdministrator, redirected;
    // Empty means that every fact must be told. Otherwise the part has to occur in the
    // explanation, which must also stay on one line.
    std::u16string unknownNames;  // a part of the reason for the first fact not told
};

TEST(VirtualizationFacts, AreReadFromTokenRegistrySessionAndProgram) {
    using Token = StandInSystem::Token;
    const std::u16string program = u"C:\\Program Files (x86)\\Drovik\\Drovik.exe";
    const std::vector<FactsCase> cases = {
        {"an old Drovik, the updater run as usual", [](StandInSystem&) {}, Told::No, Told::No, Told::Yes, Told::No,
         Told::Yes, u""},
        {"marked run as administrator for this user",
         [](StandInSystem& system) {
             // This entry is for the current user, the next case's for the whole machine. The mark
             // has to be found in either place, and with other layers around it.
             system.registry[u"HKCU\\" + LayersKey + u"|C:\\Program Files (x86)\\Drovik\\Drovik.exe"] = u"~ RUNASADMIN";
         },
         Told::No, Told::No, Told::Yes, Told::Yes, Told::Yes, u""},
        {"marked for all users, in other letters among other layers",
         [](StandInSystem& system) {
             // Mixed letters and a layer in front: the mark has to be recognized as one word of
             // the list without regard to case.
             system.registry[u"HKLM\\" + LayersKey + u"|C:\\Program Files (x86)\\Drovik\\Drovik.exe"] =
                 u"WINXPSP3 RunAsAdmin";
         },
         Told::No, Told::No, Told::Yes, Told::Yes, Told::Yes, u""},
        {"another layer only",
         [](StandInSystem& system) {
             // RUNASADMINX contains the mark but is another word, so a plain search for the text
             // would wrongly answer Yes here.
             system.registry[u"HKCU\\" + LayersKey + u"|C:\\Program Files (x86)\\Drovik\\Drovik.exe"] =
                 u"~ RUNASADMINX WIN7RTM";
         },
         Told::No, Told::No, Told::Yes, Told::No, Told::Yes, u""},
        {"registry refused", [](StandInSystem& system) { system.registryError = ERROR_ACCESS_DENIED; }, Told::No,
         Told::No, Told::Yes, Told::Unknown, Told::Yes, u"compatibility settings"},
        {"redirection off", [](StandInSystem& system) { system.virtualizationAllowed = false; }, Told::No, Told::No,
         Told::No, Told::No, Told::Yes, u""},
        {"token unreadable", [](StandInSystem& system) { system.token = Token::Unreadable; }, Told::Unknown, Told::No,
         Told::Unknown, Told::No, Told::Yes, u"rights of the updater"},
        {"a 64-bit Drovik",
         [](StandInSystem& system) { system.programBytes = BuildImage({0x8664, true, true, 24, 1, ""}); }, Told::No,
         Told::No, Told::Yes, Told::No, Told::No, u""},
        {"a Drovik that asks asInvoker",
         [](StandInSystem& system) { system.programBytes = BuildImage({0x14C, false, true, 24, 1, Manifest("asInvoker")}); },
         Told::No, Told::No, Told::Yes, Told::No, Told::No, u""},
        {"no Drovik.exe", [](StandInSystem& system) { system.programBytes.clear(); }, Told::No, Told::No, Told::Yes,
         Told::No, Told::Unknown, u"Drovik.exe"},
        {"a Drovik.exe that is no program", [](StandInSystem& system) { system.programBytes = "MZ"; }, Told::No,
         Told::No, Told::Yes, Told::No, Told::Unknown, u"Drovik.exe"},
        {"elevated by consent: the user's linked token tells redirection",
         [](StandInSystem& system) { system.token = Token::Elevated; }, Told::Yes, Told::No, Told::Yes, Told::No,
         Told::Yes, u""},
        {"elevated by consent, redirection off for the user",
         [](StandInSystem& system) {
             system.token = Token::Elevated;
             system.linkedVirtualizationAllowed = false;
         },
         Told::Yes, Told::No, Told::No, Told::No, Told::Yes, u""},
        {"elevated with another account's password",
         [](StandInSystem& system) {
             // The token now belongs to an account whose identifier ends in 500, while ann, signed
             // in to the session, has 1001. That difference is what makes anotherAccount Yes.
             system.token = Token::Elevated;
             system.account = u"admin";
         },
         Told::Yes, Told::Yes, Told::Yes, Told::No, Told::Yes, u""},
        {"elevated, the session cannot be asked",
         [](StandInSystem& system) {
             system.token = Token::Elevated;
             system.sessionUser.clear();
         },
         Told::Yes, Told::Unknown, Told::Yes, Told::No, Told::Yes, u"the user signed in"},
    };
    for (const FactsCase& tested : cases) {
        SCOPED_TRACE(tested.name);
        SetUpWindows();
        // These two are set after SetUpWindows, which would clear them, and before arrange, which
        // may replace them. The image built from an empty plan is the ordinary one that the cases
        // expect to be redirected.
        standIn.programBytes = BuildImage({});
        standIn.registry[AnnsShellFolders] = u"C:\\Users\\ann\\AppData\\Local";
        tested.arrange(standIn);
        VirtualizationFacts facts;
        {
            const StandInCalls swapped;
            facts = native.readVirtualizationFacts(u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", program);
        }
        EXPECT_EQ(facts.elevated, tested.elevated);
        EXPECT_EQ(facts.anotherAccount, tested.anotherAccount);
        EXPECT_EQ(facts.virtualizationAllowed, tested.allowed);
        EXPECT_EQ(facts.runAsAdministrator, tested.runAsAdministrator);
        EXPECT_EQ(facts.programRedirected, tested.redirected);
        if (tested.unknownNames.empty()) {
            EXPECT_EQ(U8(facts.unknown), "");
        } else {
            EXPECT_NE(facts.unknown.find(tested.unknownNames), std::u16string::npos) << U8(facts.unknown);
            EXPECT_EQ(facts.unknown.find(u'\n'), std::u16string::npos) << U8(facts.unknown);
        }
    }
}

// Elevated with another account's password, the copy that counts is the one
// in the profile of the user signed in, found through their registry.
TEST(VirtualizationFacts, FindTheCopyOfTheUserSignedIn) {
    // The registry spells the profile ann, while LOCALAPPDATA in SetUpWindows says Ann. The exact
    // comparison below thus tells whether the path came from the user's registry or from the
    // updater's own environment.
    const std::u16string annsCopy = u"C:\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Drovik\\Drovik.ini";
    for (const bool copyThere : {false, true}) {
        SCOPED_TRACE(copyThere ? "copy there" : "no copy");
        SetUpWindows();
        standIn.programBytes = BuildImage({});
        standIn.token = StandInSystem::Token::Elevated;
        standIn.account = u"admin";
        standIn.registry[AnnsShellFolders] = u"C:\\Users\\ann\\AppData\\Local";
        if (copyThere) standIn.files.insert(annsCopy);
        // Made anew in each round and gone at its end, before the next one and the one after the
        // loop put the calls in place again.
        const StandInCalls swapped;
        const VirtualizationFacts facts = native.readVirtualizationFacts(
            u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", u"C:\\Program Files (x86)\\Drovik\\Drovik.exe");
        EXPECT_EQ(U8(facts.sessionUser), "ann");
        EXPECT_EQ(U8(facts.sessionUserCopy), U8(annsCopy));
        EXPECT_EQ(facts.sessionUserCopyExists, copyThere ? Told::Yes : Told::No);
    }
    // Without their profile in the registry, whether they have one is not known.
    SetUpWindows();
    // The same run by another account, but without the entry for the shell folders. The answer
    // must be Unknown and not No, and the explanation has to name the user.
    standIn.programBytes = BuildImage({});
    standIn.token = StandInSystem::Token::Elevated;
    standIn.account = u"admin";
    const StandInCalls swapped;
    const VirtualizationFacts facts = native.readVirtualizationFacts(
        u"C:\\Program Files (x86)\\Drovik\\Drovik.ini", u"C:\\Program Files (x86)\\Drovik\\Drovik.exe");
    EXPECT_EQ(facts.sessionUserCopyExists, Told::Unknown);
    EXPECT_NE(facts.unknown.find(u"ann"), std::u16string::npos) << U8(facts.unknown);
}

// On Wine itself: what its token, registry and session tell, for a real
// program copied into a folder of its own. Wine runs every program as one
// user, so only the program's own facts are pinned; the rest is shown.
TEST(VirtualizationFacts, AreReadOnTheRealSystem) {
    wchar_t own[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::u16string ownPath = FromWide(own);
    const std::u16string folder = NewFolder("virtualization-facts");
    // The build puts the waiting program beside this test; as Drovik.exe in a new folder it is a
    // real image whose redirection can be read.
    ASSERT_TRUE(::CopyFileW(Wide(ownPath.substr(0, ownPath.rfind(u'\\') + 1) + u"drovik_waiting_program.exe"),
                            Wide(folder + u"Drovik.exe"), FALSE));
    const VirtualizationFacts facts = native.readVirtualizationFacts(folder + u"Drovik.ini", folder + u"Drovik.exe");
    const auto said = [](Told told) { return told == Told::Yes ? "yes" : told == Told::No ? "no" : "unknown"; };
    std::cout << "[ Wine     ] elevated " << said(facts.elevated) << ", another account "
              << said(facts.anotherAccount) << " (signed in: " << U8(facts.sessionUser) << "), redirection allowed "
              << said(facts.virtualizationAllowed) << ", run as administrator " << said(facts.runAsAdministrator)
              << ", program redirected " << said(facts.programRedirected) << "; " << U8(facts.unknown) << "\n";
    // The folder is new, so no compatibility setting is expected for a program at this path.
    EXPECT_EQ(facts.runAsAdministrator, Told::No);
    // Either Yes or No will do: what matters is that a real executable could be read and judged.
    EXPECT_NE(facts.programRedirected, Told::Unknown) << U8(facts.unknown);
    RemoveFolder(folder);
}

TEST(VirtualStoreCopies, NeedAllOfTheEnvironmentThatNamesThem) {
    for (const char16_t* missing : {u"LOCALAPPDATA", u"ProgramFiles"}) {
        SCOPED_TRACE(U8(missing));
        SetUpWindows();
        standIn.environment.erase(missing);
        // Both variables name the same folder here. With only one of them gone, Drovik's folder
        // would still count as protected and a copy would be found.
        if (std::u16string(missing) == u"ProgramFiles") standIn.environment.erase(u"ProgramFiles(x86)");
        const StandInCalls swapped;
        const VirtualStoreCopy copy = native.findVirtualStoreCopy(u"C:\\Program Files (x86)\\Drovik\\Drovik.ini");
        // An empty path is the answer for not being able to tell where a copy would lie, the same
        // as for a folder that is not redirected.
        EXPECT_EQ(U8(copy.path), "");
        EXPECT_FALSE(copy.exists);
    }
}

// Paths compared as the file system compares names.
bool SamePathForTest(const std::u16string& first, const std::u16string& second) {
    // Lengths are passed along and case is ignored, so a path found through the 8.3 name may
    // differ from the expected one in letter case but in nothing else.
    return ::CompareStringOrdinal(Wide(first), static_cast<int>(first.size()), Wide(second),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

std::u16string Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    // Zero means not set or empty, and MAX_PATH or more that the value did not fit. Both come back
    // as an empty string, which the test below stops at.
    return length > 0 && length < MAX_PATH ? FromWide(value) : std::u16string();
}

// On Wine's file system, with its environment: a copy made where Windows
// would keep it is found through the folder's long and 8.3 names.
TEST(VirtualStoreCopies, AreFoundOnTheRealFileSystem) {
    const std::u16string programFiles = Environment(L"ProgramFiles");
    const std::u16string localAppData = Environment(L"LOCALAPPDATA");
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(localAppData.empty());
    // The tick count sets this run's folder apart from one an earlier run may have left, so that
    // creating it can be demanded to succeed.
    const std::u16string name = u"Drovik test " + U16(std::to_string(::GetTickCount64()));
    const std::u16string folder = programFiles + u"\\" + name;
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder), nullptr));
    // The copy's folders, as Windows makes them.
    const std::u16string drivePart = programFiles.substr(2);  // without "C:"
    std::u16string copyFolder = localAppData + u"\\VirtualStore";
    ::CreateDirectoryW(Wide(copyFolder), nullptr);
    // Starts behind the leading backslash. For "\Program Files", 14 characters long, the one round
    // takes 13 characters from position 1, and start becomes 15, past the end.
    std::size_t start = 1;
    while (start <= drivePart.size()) {
        // The last part has no backslash after it, so the search gives npos; the minimum turns
        // that into the end of the text.
        const std::size_t end = std::min(drivePart.find(u'\\', start), drivePart.size());
        copyFolder += u"\\" + drivePart.substr(start, end - start);
        ::CreateDirectoryW(Wide(copyFolder), nullptr);
        start = end + 1;
    }
    copyFolder += u"\\" + name;
    // Checked, unlike the folders above it, which may be there already: this one bears the new
    // name, so failing to make it means the test cannot go on.
    ASSERT_TRUE(::CreateDirectoryW(Wide(copyFolder), nullptr));
    const std::u16string copyPath = copyFolder + u"\\Drovik.ini";

    wchar_t shortFolder[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW(Wide(folder), shortFolder, MAX_PATH), 0u);
    // The round without a copy has to come first, because the file written in the second one stays
    // until the folders are removed.
    for (const bool copyThere : {false, true}) {
        if (copyThere) {
            ASSERT_TRUE(WriteBytes(copyPath, "[General]\r\nCount=0\r\n"));
        }
        for (const std::u16string& spelling : {folder, FromWide(shortFolder)}) {
            SCOPED_TRACE(U8(spelling) + (copyThere ? ", copy there" : ", no copy"));
            const VirtualStoreCopy copy = native.findVirtualStoreCopy(spelling + u"\\Drovik.ini");
            // For both spellings the copy's path must hold the long name of the folder, since the
            // store was laid out with long names.
            EXPECT_TRUE(SamePathForTest(copy.path, copyPath)) << U8(copy.path) << " against " << U8(copyPath);
            EXPECT_EQ(copy.exists, copyThere);
        }
    }
    // A folder of the user's own is not redirected.
    const std::u16string own = NewFolder("virtual-store");
    EXPECT_EQ(U8(native.findVirtualStoreCopy(own + u"Drovik.ini").path), "");
    RemoveFolder(own);
    // Only the folders made under this run's name go. VirtualStore and the folders between it and
    // them are left, as they may have been there before.
    RemoveFolder(copyFolder + u"\\");
    RemoveFolder(folder + u"\\");
}

}  // namespace
