// Finding the VirtualStore copy of Drovik.ini: through stand-in calls, for
// each answer the environment, the file system and the token may give; and
// on Wine's own file system, with its own environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/windows/settings_location.h"
#include "windows_test_support.h"

namespace {

// What the stand-in system holds.
struct StandInSystem {
    std::map<std::u16string, std::u16string> environment;
    std::u16string currentDirectory = u"C:\\Users\\Ann\\";
    std::map<std::u16string, std::u16string> resolved;  // what each path that can be opened resolves to
    std::set<std::u16string> files;
    std::set<std::u16string> folders;
    enum class Token { NotElevated, Elevated, Unreadable, Unopenable } token = Token::NotElevated;
    std::vector<std::u16string> opened;  // handles are indexes into this
};
StandInSystem standIn;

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

BOOL WINAPI StandInTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size,
                                    PDWORD returned) {
    if (kind != TokenElevation || size < sizeof(TOKEN_ELEVATION) || standIn.token == StandInSystem::Token::Unreadable) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = standIn.token == StandInSystem::Token::Elevated;
    *returned = sizeof(TOKEN_ELEVATION);
    return TRUE;
}

BOOL WINAPI StandInClose(HANDLE) { return TRUE; }

HANDLE WINAPI StandInCreateFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    const std::u16string asked = FromWide(path);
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

struct StandInCalls {
    StandInCalls() {
        ActiveSettingsLocationCalls() = {StandInEnvironment,
                                         StandInFullPath,
                                         StandInAttributes,
                                         StandInOpenToken,
                                         StandInTokenInformation,
                                         StandInClose,
                                         {StandInCreateFile, StandInFinalPath, StandInClose}};
    }
    ~StandInCalls() { ActiveSettingsLocationCalls() = RealSettingsLocationCalls(); }
};

constexpr char16_t Store[] = u"C:\\Users\\Ann\\AppData\\Local\\VirtualStore";

// A 64-bit Windows as the 32-bit program sees it.
void SetUpWindows() {
    standIn = StandInSystem{};
    standIn.environment = {{u"ProgramFiles", u"C:\\Program Files (x86)"},
                           {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
                           {u"ProgramW6432", u"C:\\Program Files"},
                           {u"windir", u"C:\\WINDOWS"},
                           {u"LOCALAPPDATA", u"C:\\Users\\Ann\\AppData\\Local"}};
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
            standIn.environment[u"windir"] = u"C:\\Users";
            standIn.resolved[u"C:\\Users"] = u"\\\\?\\C:\\Users";
        }
        if (tested.copyThere) standIn.files.insert(tested.copyPath);
        VirtualStoreCopy copy;
        {
            const StandInCalls swapped;
            copy = FindVirtualStoreCopy(tested.configurationPath);
        }
        EXPECT_EQ(U8(copy.path), U8(tested.copyPath));
        EXPECT_EQ(copy.exists, tested.copyThere);
        EXPECT_EQ(copy.elevated, tested.elevated);
    }
}

TEST(VirtualStoreCopies, AFolderAtTheCopysPathIsNoCopy) {
    SetUpWindows();
    standIn.folders.insert(std::u16string(Store) + u"\\Program Files (x86)\\Drovik\\Drovik.ini");
    const StandInCalls swapped;
    const VirtualStoreCopy copy = FindVirtualStoreCopy(u"C:\\Program Files (x86)\\Drovik\\Drovik.ini");
    EXPECT_FALSE(copy.path.empty());
    EXPECT_FALSE(copy.exists);
}

TEST(VirtualStoreCopies, NeedAllOfTheEnvironmentThatNamesThem) {
    for (const char16_t* missing : {u"LOCALAPPDATA", u"ProgramFiles"}) {
        SCOPED_TRACE(U8(missing));
        SetUpWindows();
        standIn.environment.erase(missing);
        if (std::u16string(missing) == u"ProgramFiles") standIn.environment.erase(u"ProgramFiles(x86)");
        const StandInCalls swapped;
        const VirtualStoreCopy copy = FindVirtualStoreCopy(u"C:\\Program Files (x86)\\Drovik\\Drovik.ini");
        EXPECT_EQ(U8(copy.path), "");
        EXPECT_FALSE(copy.exists);
    }
}

// Paths compared as the file system compares names.
bool SamePathForTest(const std::u16string& first, const std::u16string& second) {
    return ::CompareStringOrdinal(Wide(first), static_cast<int>(first.size()), Wide(second),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

std::u16string Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? FromWide(value) : std::u16string();
}

// On Wine's file system, with its environment: a copy made where Windows
// would keep it is found through the folder's long and 8.3 names.
TEST(VirtualStoreCopies, AreFoundOnTheRealFileSystem) {
    const std::u16string programFiles = Environment(L"ProgramFiles");
    const std::u16string localAppData = Environment(L"LOCALAPPDATA");
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(localAppData.empty());
    const std::u16string name = u"Drovik test " + U16(std::to_string(::GetTickCount64()));
    const std::u16string folder = programFiles + u"\\" + name;
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder), nullptr));
    // The copy's folders, as Windows makes them.
    const std::u16string drivePart = programFiles.substr(2);  // without "C:"
    std::u16string copyFolder = localAppData + u"\\VirtualStore";
    ::CreateDirectoryW(Wide(copyFolder), nullptr);
    std::size_t start = 1;
    while (start <= drivePart.size()) {
        const std::size_t end = std::min(drivePart.find(u'\\', start), drivePart.size());
        copyFolder += u"\\" + drivePart.substr(start, end - start);
        ::CreateDirectoryW(Wide(copyFolder), nullptr);
        start = end + 1;
    }
    copyFolder += u"\\" + name;
    ASSERT_TRUE(::CreateDirectoryW(Wide(copyFolder), nullptr));
    const std::u16string copyPath = copyFolder + u"\\Drovik.ini";

    wchar_t shortFolder[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW(Wide(folder), shortFolder, MAX_PATH), 0u);
    for (const bool copyThere : {false, true}) {
        if (copyThere) {
            ASSERT_TRUE(WriteBytes(copyPath, "[General]\r\nCount=0\r\n"));
        }
        for (const std::u16string& spelling : {folder, FromWide(shortFolder)}) {
            SCOPED_TRACE(U8(spelling) + (copyThere ? ", copy there" : ", no copy"));
            const VirtualStoreCopy copy = FindVirtualStoreCopy(spelling + u"\\Drovik.ini");
            EXPECT_TRUE(SamePathForTest(copy.path, copyPath)) << U8(copy.path) << " against " << U8(copyPath);
            EXPECT_EQ(copy.exists, copyThere);
        }
    }
    // A folder of the user's own is not redirected.
    const std::u16string own = NewFolder("virtual-store");
    EXPECT_EQ(U8(FindVirtualStoreCopy(own + u"Drovik.ini").path), "");
    RemoveFolder(own);
    RemoveFolder(copyFolder + u"\\");
    RemoveFolder(folder + u"\\");
}

}  // namespace
