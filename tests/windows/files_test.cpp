// The Windows file primitives on the real file system (under Wine in our
// tests), and the save that the run makes of them: reads, new files put in
// place by one rename, with the attributes and the access list of the file
// they replace, and saves that must fail without losing anything or leaving
// a new file behind (a read-only file, a file in use, a missing folder, a
// rename held up past its waits, an encrypted file).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/windows/system_calls.h"
#include "windows_test_support.h"

namespace {

// The system's own primitives, called as the run calls them.
const UpdateRunPlatform native = NativeUpdateRunPlatform();

const std::string OldContent = "[General]\r\nCount=1\r\nName0=old\r\n";
const std::string NewContent = "[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=old\r\n";

std::string ReadBytes(const std::u16string& path) {
    const FileReadResult read = native.readWholeFile(path);
    EXPECT_EQ(read.status, FileReadStatus::Read) << U8(path);
    return std::string(read.bytes);
}

std::vector<std::u16string> SortedEntries(const std::u16string& folder) {
    std::vector<std::u16string> names = FolderEntries(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// A reason is the system's own sentence, on one line.
void ExpectOneLineReason(const std::u16string& reason) {
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of(u"\r\n"), std::u16string::npos) << U8(reason);
    if (!reason.empty()) {
        EXPECT_NE(reason.back(), u' ') << U8(reason);
    }
}

// The system's words for an error, as FormatMessageW gives them.
std::u16string SystemWords(DWORD error) {
    wchar_t words[512] = {};
    ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, words, 512,
                     nullptr);
    std::u16string text = FromWide(words);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
    return text;
}

TEST(WindowsFiles, ReadingTellsMissingFoldersAndFiles) {
    const std::u16string folder = NewFolder();
    EXPECT_EQ(native.readWholeFile(folder + u"absent.ini").status, FileReadStatus::Missing);
    EXPECT_EQ(native.readWholeFile(folder + u"no such folder\\absent.ini").status, FileReadStatus::Missing);
    ::CreateDirectoryW(Wide(folder + u"Drovik.ini"), nullptr);
    EXPECT_EQ(native.readWholeFile(folder + u"Drovik.ini").status, FileReadStatus::NotAFile);
    EXPECT_FALSE(IsReadableFile(folder + u"Drovik.ini"));
    WriteBytes(folder + u"real.ini", OldContent);
    EXPECT_TRUE(IsReadableFile(folder + u"real.ini"));
    EXPECT_EQ(ReadBytes(folder + u"real.ini"), OldContent);
    RemoveFolder(folder);
}

TEST(WindowsFiles, TheProgramsFolderEndsWithItsSeparator) {
    const PathResult directory = native.getExecutableDirectory();
    ASSERT_TRUE(directory.found);
    ASSERT_FALSE(directory.path.empty());
    EXPECT_EQ(directory.path.back(), u'\\');
    wchar_t module[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(module)).rfind(directory.path, 0), 0u);
}

// ---- Calls that go wrong -----------------------------------------------------

// Swaps the layer's table of system calls for the duration of a test.
struct SwappedCalls {
    explicit SwappedCalls(const WindowsSystemCalls& calls) { ActiveWindowsSystemCalls() = calls; }
    ~SwappedCalls() { ActiveWindowsSystemCalls() = RealWindowsSystemCalls(); }
};

const WindowsSystemCalls realCalls = RealWindowsSystemCalls();

// What the stand-ins below saw, and how they fail.
struct Stage {
    std::u16string renamed;  // the last file MoveFileExW was asked to put in place
    DWORD renamedAttributes = INVALID_FILE_ATTRIBUTES;
    int renameFailures = 0;  // MoveFileExW fails this many times with renameError, then works
    DWORD renameError = 0;
    std::u16string undeletable;  // DeleteFileW of this file fails deleteFailures times with deleteError
    int deleteFailures = 0;
    DWORD deleteError = 0;
    std::vector<DWORD> waits;  // what the layer asked Sleep for; nobody sleeps
    bool failFlush = false;
    bool failNewFileInFolder = false;  // CreateFileW refuses to make a file
    std::u16string encrypted;          // GetFileAttributesW says the file of this name is encrypted
    // A network share's "Change" permission: any handle asking for more
    // (WRITE_DAC, WRITE_OWNER) is refused, whoever owns the file.
    bool changeShare = false;
    // The access list GetNamedSecurityInfoW tells of every file; Real: the system's.
    enum class List { Real, InheritedOnly, OwnEntries, Protected } list = List::Real;
    std::vector<DWORD> accessAsked;  // what each CreateFileW asked for
    int accessListsSet = 0;
    // The rename by handle that replaces an open file: the system's own
    // answer (Wine has none), refused as a system without it refuses it, or
    // done as Windows 10 does it.
    enum class ByHandle { System, Refused, Done } byHandle = ByHandle::System;
    DWORD byHandleError = 0;
    int renamesByHandle = 0;
    std::u16string editedOnHold;  // bytes the holder adds to the file while the layer waits
    std::u16string heldFile;
    std::u16string holders;       // the programs the Restart Manager names
    int flushes = 0;
    // The file ids the system gives: its own; no 128-bit id (Windows 7);
    // 128-bit ids whose lower halves agree (ReFS); or 0 (some servers).
    enum class Ids { System, NoWideIds, WideIds, Zero } ids = Ids::System;
    DWORD wideIdError = ERROR_INVALID_PARAMETER;
    // The handles opened to read past the cache (FILE_FLAG_NO_BUFFERING):
    // how their opening and their reads fail, whether a read of theirs that
    // meets the end counts its last sector whole, and the bytes read through
    // them and through every other handle.
    std::vector<HANDLE> uncached;
    DWORD uncachedOpenError = 0;
    DWORD uncachedReadError = 0;
    bool wholeSectorsAtTheEnd = false;
    std::uint64_t bytesUncached = 0;
    std::uint64_t bytesCached = 0;
};
Stage stage;

bool EndsWithName(LPCWSTR path, const std::u16string& name) {
    const std::u16string full = FromWide(path);
    return !name.empty() && full.size() >= name.size() + 1 && full.ends_with(name) &&
           full[full.size() - name.size() - 1] == u'\\';
}

// Another program adds to the file while it holds it.
void AddTo(const std::u16string& path, const std::u16string& added) {
    const HANDLE file = ::CreateFileW(Wide(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string bytes = U8(added);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

// A rename held up by another program, which may add to the file while the
// layer waits.
bool RenameHeldUp(const std::u16string& to) {
    if (stage.renameFailures <= 0) return false;
    --stage.renameFailures;
    stage.heldFile = to;
    ::SetLastError(stage.renameError);
    return true;
}

BOOL WINAPI StagedMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
    stage.renamed = FromWide(from);
    stage.renamedAttributes = realCalls.getFileAttributes(from);
    if (RenameHeldUp(FromWide(to))) return FALSE;
    return realCalls.moveFileEx(from, to, flags);
}

constexpr auto RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx

BOOL WINAPI StagedSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                             DWORD size) {
    if (kind != RenameInfoEx || stage.byHandle == Stage::ByHandle::System)
        return realCalls.setFileInformationByHandle(file, kind, information, size);
    ++stage.renamesByHandle;
    if (stage.byHandle == Stage::ByHandle::Refused) {
        ::SetLastError(stage.byHandleError);
        return FALSE;
    }
    const auto* request = static_cast<const FILE_RENAME_INFO*>(information);
    EXPECT_EQ(request->Flags, 3u) << "not asked to replace, with the POSIX semantics";
    const std::u16string to(reinterpret_cast<const char16_t*>(request->FileName), request->FileNameLength / 2);
    if (RenameHeldUp(to)) return FALSE;
    // As Windows 10 does it: the file there goes though it is open (its
    // handles keep it), and this one takes its name.
    const std::u16string away = to + u".replaced";
    if (!realCalls.moveFileEx(Wide(to), Wide(away), 0)) return FALSE;
    std::vector<std::uint64_t> plain(size / 8 + 1);
    std::memcpy(plain.data(), information, size);
    reinterpret_cast<FILE_RENAME_INFO*>(plain.data())->Flags = 0;
    const BOOL renamed = realCalls.setFileInformationByHandle(file, FileRenameInfo, plain.data(), size);
    realCalls.deleteFile(Wide(away));
    return renamed;
}

DWORD WINAPI StagedRmStartSession(DWORD* session, DWORD, WCHAR key[]) {
    *session = 7;
    key[0] = L'\0';
    return ERROR_SUCCESS;
}
DWORD WINAPI StagedRmRegisterResources(DWORD session, UINT files, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT,
                                       LPCWSTR[]) {
    return session == 7 && files == 1 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}
DWORD WINAPI StagedRmGetList(DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO found[], LPDWORD reasons) {
    *reasons = 0;
    *needed = stage.holders.empty() ? 0 : 1;
    if (*count < *needed) return ERROR_MORE_DATA;
    *count = *needed;
    if (*needed == 1) {
        found[0] = RM_PROCESS_INFO{};
        std::copy(stage.holders.begin(), stage.holders.end(), found[0].strAppName);
    }
    return ERROR_SUCCESS;
}
DWORD WINAPI StagedRmEndSession(DWORD) { return ERROR_SUCCESS; }

BOOL WINAPI StagedGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!realCalls.getFileInformationByHandle(file, information)) return FALSE;
    if (stage.ids == Stage::Ids::WideIds || stage.ids == Stage::Ids::Zero) {
        information->nFileIndexHigh = 0;
        information->nFileIndexLow = stage.ids == Stage::Ids::Zero ? 0 : 7;
    }
    return TRUE;
}

BOOL WINAPI StagedGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                               DWORD size) {
    if (kind != FileIdInfo || stage.ids == Stage::Ids::System)
        return realCalls.getFileInformationByHandleEx(file, kind, information, size);
    if (stage.ids == Stage::Ids::NoWideIds) {
        ::SetLastError(stage.wideIdError);
        return FALSE;
    }
    BY_HANDLE_FILE_INFORMATION real{};
    if (!realCalls.getFileInformationByHandle(file, &real)) return FALSE;
    auto* id = static_cast<FILE_ID_INFO*>(information);
    *id = FILE_ID_INFO{};
    id->VolumeSerialNumber = real.dwVolumeSerialNumber;
    if (stage.ids == Stage::Ids::WideIds) {
        // The lower halves agree; only the upper ones tell the files apart.
        id->FileId.Identifier[0] = 7;
        std::memcpy(id->FileId.Identifier + 8, &real.nFileIndexLow, sizeof real.nFileIndexLow);
        std::memcpy(id->FileId.Identifier + 12, &real.nFileIndexHigh, sizeof real.nFileIndexHigh);
    }
    return TRUE;
}

BOOL WINAPI StagedDeleteFile(LPCWSTR path) {
    if (stage.deleteFailures > 0 && EndsWithName(path, stage.undeletable)) {
        --stage.deleteFailures;
        ::SetLastError(stage.deleteError);
        return FALSE;
    }
    return realCalls.deleteFile(path);
}

VOID WINAPI RecordedSleep(DWORD milliseconds) {
    stage.waits.push_back(milliseconds);
    if (!stage.editedOnHold.empty() && !stage.heldFile.empty()) AddTo(stage.heldFile, stage.editedOnHold);
    stage.editedOnHold.clear();
}

BOOL WINAPI StagedFlush(HANDLE file) {
    ++stage.flushes;
    if (stage.failFlush) {
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return realCalls.flushFileBuffers(file);
}

// What a share's "Change" permission grants: read, write, execute and delete.
constexpr DWORD ChangeShareMask =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;

HANDLE WINAPI StagedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) {
    stage.accessAsked.push_back(access);
    if ((stage.failNewFileInFolder && disposition == CREATE_NEW) || (stage.changeShare && (access & ~ChangeShareMask))) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const bool uncached = flags & FILE_FLAG_NO_BUFFERING;
    if (uncached && stage.uncachedOpenError != 0) {
        ::SetLastError(stage.uncachedOpenError);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = realCalls.createFile(path, access, share, security, disposition, flags, templateFile);
    if (uncached && file != INVALID_HANDLE_VALUE) stage.uncached.push_back(file);
    return file;
}

BOOL WINAPI StagedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at) {
    const bool uncached = std::find(stage.uncached.begin(), stage.uncached.end(), file) != stage.uncached.end();
    if (uncached && stage.uncachedReadError != 0) {
        *got = 0;
        ::SetLastError(stage.uncachedReadError);
        return FALSE;
    }
    if (!realCalls.readFile(file, buffer, size, got, at)) return FALSE;
    (uncached ? stage.bytesUncached : stage.bytesCached) += *got;
    if (uncached && stage.wholeSectorsAtTheEnd && *got < size) *got = std::min<DWORD>(size, (*got + 4095) / 4096 * 4096);
    return TRUE;
}

DWORD WINAPI StagedGetFileAttributes(LPCWSTR path) {
    const DWORD attributes = realCalls.getFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && EndsWithName(path, stage.encrypted))
        return attributes | FILE_ATTRIBUTE_ENCRYPTED;
    return attributes;
}

// An access list of one entry for Everyone, inherited from the folder or
// the file's own, in memory the caller frees with LocalFree as the system's.
DWORD WINAPI StagedGetNamedSecurityInfo(LPCWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                                        PSID* group, PACL* access, PACL* audit, PSECURITY_DESCRIPTOR* descriptor) {
    if (stage.list == Stage::List::Real)
        return realCalls.getNamedSecurityInfo(path, type, wanted, owner, group, access, audit, descriptor);
    const wchar_t* text = stage.list == Stage::List::InheritedOnly ? L"D:AI(A;ID;FA;;;WD)"
                          : stage.list == Stage::List::OwnEntries  ? L"D:AI(A;;FA;;;WD)(A;ID;FA;;;BA)"
                                                                   : L"D:P(A;;FA;;;WD)";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &made, nullptr))
        return ::GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    ::GetSecurityDescriptorDacl(made, &present, access, &defaulted);
    *descriptor = made;
    return ERROR_SUCCESS;
}

DWORD WINAPI StagedSetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION given, PSID owner,
                                   PSID group, PACL access, PACL audit) {
    ++stage.accessListsSet;
    return realCalls.setSecurityInfo(handle, type, given, owner, group, access, audit);
}

WindowsSystemCalls StagedCalls() {
    WindowsSystemCalls calls = realCalls;
    calls.getNamedSecurityInfo = StagedGetNamedSecurityInfo;
    calls.setSecurityInfo = StagedSetSecurityInfo;
    calls.moveFileEx = StagedMoveFileEx;
    calls.deleteFile = StagedDeleteFile;
    calls.sleep = RecordedSleep;
    calls.flushFileBuffers = StagedFlush;
    calls.createFile = StagedCreateFile;
    calls.readFile = StagedReadFile;
    calls.getFileAttributes = StagedGetFileAttributes;
    calls.setFileInformationByHandle = StagedSetFileInformationByHandle;
    calls.getFileInformationByHandle = StagedGetFileInformationByHandle;
    calls.getFileInformationByHandleEx = StagedGetFileInformationByHandleEx;
    calls.rmStartSession = StagedRmStartSession;
    calls.rmRegisterResources = StagedRmRegisterResources;
    calls.rmGetList = StagedRmGetList;
    calls.rmEndSession = StagedRmEndSession;
    return calls;
}

// A whole save with the staged calls in place.
FileOutcome StagedSave(const std::u16string& path, const std::string& bytes, std::u16string permissionsFrom = {}) {
    const SwappedCalls swapped(StagedCalls());
    return SaveWhole(path, {bytes}, nullptr, std::move(permissionsFrom));
}

// ---- The save -----------------------------------------------------------------

// A save makes the file where none was (the first backup) or replaces the
// one there, and leaves nothing else; a folder that is not there is not
// made, and the save fails saying why.
TEST(WindowsFiles, TheSaveMakesOrReplacesTheFileAndLeavesNothingElse) {
    struct Case {
        const char* name;
        const char16_t* target;
        bool earlier;  // a file of that name is there already
        bool saved;
    };
    const Case cases[] = {
        {"Drovik.ini replaced", u"Drovik.ini", true, true},
        {"a first backup", u"Drovik.ini.v012", false, true},
        {"an earlier backup replaced", u"Drovik.ini.v012", true, true},
        {"a folder that is not there", u"gone\\Drovik.ini.v012", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string folder = NewFolder();
        ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
        const std::u16string target = folder + c.target;
        if (c.earlier && target != folder + u"Drovik.ini") {
            ASSERT_TRUE(WriteBytes(target, "an earlier backup"));
        }
        stage = Stage{};
        std::vector<std::u16string> expected = SortedEntries(folder);
        if (c.saved && !c.earlier) expected.push_back(c.target);
        std::sort(expected.begin(), expected.end());

        const FileOutcome saved = StagedSave(target, NewContent, folder + u"Drovik.ini");
        EXPECT_EQ(saved.done, c.saved) << U8(saved.reason);
        if (c.saved) {
            EXPECT_EQ(ReadIfThere(target), NewContent);
        } else {
            ExpectOneLineReason(saved.reason);
        }
        EXPECT_EQ(SortedEntries(folder), expected);
        EXPECT_TRUE(stage.waits.empty()) << "the save waited with no one holding the file";
        RemoveFolder(folder);
    }
}

// The saved file keeps the hidden and system attributes of the file whose
// permissions it takes, and is never read-only, so that the next run can
// replace it; it is no longer hidden as the new file was.
TEST(WindowsFiles, TheSaveKeepsHiddenAndSystemButNeverReadOnly) {
    struct Case {
        DWORD attributes;      // of Drovik.ini
        const char16_t* target;  // saved with Drovik.ini's permissions
    };
    const Case cases[] = {
        {FILE_ATTRIBUTE_NORMAL, u"Drovik.ini"},
        {FILE_ATTRIBUTE_HIDDEN, u"Drovik.ini"},
        {FILE_ATTRIBUTE_SYSTEM, u"Drovik.ini"},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, u"Drovik.ini"},
        {FILE_ATTRIBUTE_HIDDEN, u"Drovik.ini.v012"},
        {FILE_ATTRIBUTE_READONLY, u"Drovik.ini.v012"},
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, u"Drovik.ini.v012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("attributes " + std::to_string(c.attributes) + ", saving " + U8(c.target));
        const std::u16string folder = NewFolder();
        const std::u16string source = folder + u"Drovik.ini";
        ASSERT_TRUE(WriteBytes(source, OldContent));
        ASSERT_TRUE(::SetFileAttributesW(Wide(source), c.attributes));
        const DWORD given = ::GetFileAttributesW(Wide(source));
        constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if ((given & Kept) != (c.attributes & Kept)) {
            ::SetFileAttributesW(Wide(source), FILE_ATTRIBUTE_NORMAL);
            RemoveFolder(folder);
            GTEST_SKIP() << "this file system keeps no hidden or system attribute";
        }
        const FileOutcome saved = StagedSave(folder + c.target, NewContent, source);
        ASSERT_TRUE(saved) << U8(saved.reason);
        const DWORD after = ::GetFileAttributesW(Wide(folder + c.target));
        EXPECT_EQ(after & Kept, c.attributes & Kept) << "attributes now " << after;
        EXPECT_FALSE(after & FILE_ATTRIBUTE_READONLY);
        EXPECT_TRUE(native.checkReplaceable(folder + c.target, LinkUse::Follow, {}))
            << "the next run could not replace it";
        EXPECT_EQ(ReadIfThere(folder + c.target), NewContent);
        ::SetFileAttributesW(Wide(source), FILE_ATTRIBUTE_NORMAL);
        RemoveFolder(folder);
    }
}

// A read-only file, or one that another program holds and lets no one
// rename or delete, is not replaced: the save fails saying why, after
// waiting out the hold for a while, and leaves nothing behind.
TEST(WindowsFiles, AReadOnlyFileOrAFileInUseIsNotReplaced) {
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "in use");
        const std::u16string folder = NewFolder();
        const std::u16string path = folder + u"Drovik.ini";
        ASSERT_TRUE(WriteBytes(path, OldContent));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (readOnly) {
            ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_READONLY);
        } else {
            held = ::CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        stage = Stage{};
        const FileOutcome saved = StagedSave(path, NewContent);
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        EXPECT_FALSE(saved);
        ExpectOneLineReason(saved.reason);
        EXPECT_EQ(ReadIfThere(path), OldContent);
        EXPECT_EQ(FolderEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
        ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);
        RemoveFolder(folder);
    }
}

// Another program's brief hold on a file (an antivirus scanner, an indexer)
// makes the rename or the removal of a leftover fail for a moment: it is
// tried again after growing waits, of about 2 to 3 s in all. A hold that
// outlasts them fails the save with the system's reason, and loses nothing;
// a leftover that stays held is left for the next run. An error that no
// waiting mends fails the rename at once.
TEST(WindowsFiles, TransientHoldsAreWaitedOutThenGivenUp) {
    enum class Held { Rename, LeftoverRemoval };
    enum class Waits { AsManyAsFailures, AllOfThem, None };
    struct Case {
        Held held;
        int failures;
        DWORD error;
        Waits waits;
    };
    const Case cases[] = {
        {Held::Rename, 1, ERROR_SHARING_VIOLATION, Waits::AsManyAsFailures},
        {Held::Rename, 4, ERROR_SHARING_VIOLATION, Waits::AsManyAsFailures},
        {Held::Rename, 10, ERROR_SHARING_VIOLATION, Waits::AsManyAsFailures},
        {Held::Rename, 2, ERROR_ACCESS_DENIED, Waits::AsManyAsFailures},
        {Held::Rename, 2, ERROR_LOCK_VIOLATION, Waits::AsManyAsFailures},
        {Held::Rename, 11, ERROR_SHARING_VIOLATION, Waits::AllOfThem},
        {Held::Rename, 1000, ERROR_SHARING_VIOLATION, Waits::AllOfThem},
        {Held::Rename, 1000, ERROR_ACCESS_DENIED, Waits::AllOfThem},
        {Held::Rename, 1, ERROR_WRITE_PROTECT, Waits::None},
        {Held::LeftoverRemoval, 3, ERROR_SHARING_VIOLATION, Waits::AsManyAsFailures},
        {Held::LeftoverRemoval, 1000, ERROR_SHARING_VIOLATION, Waits::AllOfThem},
    };
    const std::u16string leftover = u".Drovik.ini.~update-K1lled";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held == Held::Rename ? "the rename" : "the removal of a leftover") + " fails " +
                     std::to_string(c.failures) + " times with error " + std::to_string(c.error));
        const std::u16string folder = NewFolder();
        const std::u16string path = folder + u"Drovik.ini";
        ASSERT_TRUE(WriteBytes(path, OldContent));
        ASSERT_TRUE(WriteBytes(folder + leftover, "partial"));
        stage = Stage{};
        if (c.held == Held::Rename) {
            stage.renameFailures = c.failures;
            stage.renameError = c.error;
        } else {
            stage.undeletable = leftover;
            stage.deleteFailures = c.failures;
            stage.deleteError = c.error;
        }
        const FileOutcome saved = StagedSave(path, NewContent);

        // The waits grow, and all of them together come to 2 to 3 s.
        for (std::size_t i = 1; i < stage.waits.size(); ++i) EXPECT_GE(stage.waits[i], stage.waits[i - 1]);
        if (stage.waits.size() > 1) {
            EXPECT_GT(stage.waits.back(), stage.waits.front());
        }
        const DWORD total = std::accumulate(stage.waits.begin(), stage.waits.end(), DWORD{0});
        switch (c.waits) {
            case Waits::AsManyAsFailures: EXPECT_EQ(stage.waits.size(), static_cast<std::size_t>(c.failures)); break;
            case Waits::AllOfThem:
                EXPECT_GE(total, 2000u);
                EXPECT_LE(total, 3000u);
                break;
            case Waits::None: EXPECT_TRUE(stage.waits.empty()); break;
        }

        const bool fails = c.held == Held::Rename && c.waits != Waits::AsManyAsFailures;
        EXPECT_EQ(saved.done, !fails) << U8(saved.reason);
        if (fails) {
            // The system's words, and where the user can act, what to do.
            std::u16string words = SystemWords(c.error);
            if (words.ends_with(u'.')) words.pop_back();
            EXPECT_TRUE(saved.reason.starts_with(words)) << U8(saved.reason);
        }
        EXPECT_EQ(ReadIfThere(path), fails ? OldContent : NewContent);
        std::vector<std::u16string> expected = {u"Drovik.ini"};
        if (c.held == Held::LeftoverRemoval && c.waits == Waits::AllOfThem) expected.push_back(leftover);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(SortedEntries(folder), expected) << "a file was left behind, or the leftover kept";
        RemoveFolder(folder);
    }
}

// A new backup that cannot reach the disk never takes the earlier one's place.
TEST(WindowsFiles, ABackupThatCannotReachTheDiskLeavesTheEarlierOne) {
    const std::u16string folder = NewFolder();
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini.v012", "earlier backup"));
    stage = Stage{};
    stage.failFlush = true;
    const FileOutcome saved = StagedSave(folder + u"Drovik.ini.v012", OldContent, folder + u"Drovik.ini");
    EXPECT_FALSE(saved);
    std::u16string words = SystemWords(ERROR_DISK_FULL);
    if (words.ends_with(u'.')) words.pop_back();
    EXPECT_EQ(U8(saved.reason), U8(words) + "; free some space on that disk, then start the updater again.");
    EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini.v012"), "earlier backup");
    EXPECT_EQ(SortedEntries(folder), (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
    RemoveFolder(folder);
}

// An encrypted file is not replaced by a clear one, nor is a clear backup
// made of it: the save fails with the reason, and nothing changes.
TEST(WindowsFiles, AnEncryptedFileIsNeitherReplacedNorCopiedInClear) {
    for (const char16_t* target : {u"Drovik.ini", u"Drovik.ini.v012"}) {
        SCOPED_TRACE(U8(target));
        const std::u16string folder = NewFolder();
        ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
        ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini.v012", "earlier backup"));
        stage = Stage{};
        stage.encrypted = u"Drovik.ini";
        const FileOutcome saved = StagedSave(folder + target, NewContent, folder + u"Drovik.ini");
        EXPECT_FALSE(saved);
        EXPECT_NE(saved.reason.find(u"encrypted"), std::u16string::npos) << U8(saved.reason);
        ExpectOneLineReason(saved.reason);
        EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini"), OldContent);
        EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini.v012"), "earlier backup");
        EXPECT_EQ(SortedEntries(folder), (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
        RemoveFolder(folder);
    }
}

// ---- The access list ----------------------------------------------------------

struct AccessList {
    bool read = false;
    std::vector<std::string> entries;  // each entry of the list as text: kind, flags, mask, whom
};

// The access list of a file as the system tells it.
AccessList AccessListOf(const std::u16string& path) {
    AccessList list;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(Wide(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return list;
    list.read = true;
    for (DWORD i = 0; access && i < access->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(access, i, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        std::string text = std::to_string(header->AceType) + "/" + std::to_string(header->AceFlags);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            LPWSTR sid = nullptr;
            ::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid);
            char mask[16];
            std::snprintf(mask, sizeof mask, "%08lx", static_cast<unsigned long>(allowed->Mask));
            text += std::string("/") + mask + "/" + (sid ? U8(FromWide(sid)) : "?");
            if (sid) ::LocalFree(sid);
        }
        list.entries.push_back(text);
    }
    ::LocalFree(descriptor);
    return list;
}

// Gives Everyone an explicit grant of `mask` on the file, beside what it has.
bool GrantEveryone(const std::u16string& path, DWORD mask) {
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(Wide(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    EXPLICIT_ACCESSW grant{};
    grant.grfAccessPermissions = mask;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.grfInheritance = NO_INHERITANCE;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    grant.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL granted = nullptr;
    bool done = ::SetEntriesInAclW(1, &grant, access, &granted) == ERROR_SUCCESS &&
                ::SetNamedSecurityInfoW(const_cast<LPWSTR>(Wide(path)), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, granted, nullptr) == ERROR_SUCCESS;
    if (granted) ::LocalFree(granted);
    ::FreeSid(everyone);
    ::LocalFree(descriptor);
    return done;
}

// An installer's grant on Drovik.ini (say Users: Modify under Program Files)
// survives the save: the new Drovik.ini and the backup have the very access
// list of the file they replace, not the folder's default.
TEST(WindowsFiles, TheSavedFilesGetTheAccessListOfTheFile) {
    const std::u16string folder = NewFolder();
    const std::u16string path = folder + u"Drovik.ini";
    ASSERT_TRUE(WriteBytes(path, OldContent));
    ASSERT_TRUE(WriteBytes(folder + u"plain.ini", OldContent));
    const AccessList plain = AccessListOf(folder + u"plain.ini");
    ASSERT_TRUE(plain.read);
    // Everyone may change the file, which no file made in the folder allows.
    const bool granted = GrantEveryone(path, FILE_GENERIC_READ | FILE_GENERIC_WRITE);
    const AccessList given = AccessListOf(path);
    if (!granted || given.entries == plain.entries) {
        RemoveFolder(folder);
        GTEST_SKIP() << "this system does not keep an access list given to a file";
    }
    // Wine keeps of an access list only what the file's Unix mode can hold,
    // and shows the list made from that mode: there, the grant shows as
    // Everyone's write access, the exact entry only on Windows.

    stage = Stage{};
    for (const char16_t* target : {u"Drovik.ini.v012", u"Drovik.ini"}) {
        SCOPED_TRACE(U8(target));
        const FileOutcome saved = StagedSave(folder + target, NewContent, path);
        ASSERT_TRUE(saved) << U8(saved.reason);
        EXPECT_EQ(AccessListOf(folder + target).entries, given.entries) << "the grant was lost";
    }
    RemoveFolder(folder);
}

// A new file asks only for what the save needs: it is made without WRITE_DAC,
// and its access list is set, through a second handle that asks for
// WRITE_DAC and READ_CONTROL alone, only where the file's list differs from what the folder
// gives by inheritance. So on a share whose "Change" permission grants no
// WRITE_DAC, a file with inherited entries alone is saved; one with entries
// of its own is refused beforehand, saying why, and nothing is written.
TEST(WindowsFiles, AShareWithChangePermissionTakesWhatNeedsNoNewAccessList) {
    using List = Stage::List;
    struct Case {
        const char* name;
        bool changeShare;
        List list;
        bool saved;
        int listsSet;
    };
    const Case cases[] = {
        {"Change, entries inherited from the folder", true, List::InheritedOnly, true, 0},
        {"Change, entries of the file's own", true, List::OwnEntries, false, 0},
        {"Change, a list protected from inheritance", true, List::Protected, false, 0},
        {"Full Control, entries of the file's own", false, List::OwnEntries, true, 2},
        {"Full Control, a protected list", false, List::Protected, true, 2},
        {"Full Control, entries inherited from the folder", false, List::InheritedOnly, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string folder = NewFolder();
        const std::u16string path = folder + u"Drovik.ini";
        const std::u16string backup = folder + u"Drovik.ini.v012";
        ASSERT_TRUE(WriteBytes(path, OldContent));
        ASSERT_TRUE(WriteBytes(backup, "an earlier backup"));
        stage = Stage{};
        stage.changeShare = c.changeShare;
        stage.list = c.list;
        FileOutcome replaceable, backupReplaceable, saved, backupSaved;
        {
            const SwappedCalls swapped(StagedCalls());
            replaceable = native.checkReplaceable(path, LinkUse::Follow, path);
            backupReplaceable = native.checkReplaceable(backup, LinkUse::NameItself, path);
        }
        EXPECT_EQ(replaceable.done, c.saved) << U8(replaceable.reason);
        EXPECT_EQ(backupReplaceable.done, c.saved) << U8(backupReplaceable.reason);
        EXPECT_EQ(SortedEntries(folder), (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}))
            << "the question left something behind";
        if (!c.saved) {
            ExpectOneLineReason(replaceable.reason);
            EXPECT_NE(replaceable.reason.find(SystemWords(ERROR_ACCESS_DENIED)), std::u16string::npos)
                << U8(replaceable.reason);
            EXPECT_NE(replaceable.reason.find(u"Full Control"), std::u16string::npos) << U8(replaceable.reason);
        }
        // The save itself, as the run makes it: the backup, then the file.
        stage.accessAsked.clear();
        backupSaved = StagedSave(backup, OldContent, path);
        saved = StagedSave(path, NewContent, path);
        EXPECT_EQ(backupSaved.done, c.saved) << U8(backupSaved.reason);
        EXPECT_EQ(saved.done, c.saved) << U8(saved.reason);
        EXPECT_EQ(ReadIfThere(path), c.saved ? NewContent : OldContent);
        EXPECT_EQ(ReadIfThere(backup), c.saved ? OldContent : std::string("an earlier backup"));
        EXPECT_EQ(SortedEntries(folder), (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
        EXPECT_EQ(stage.accessListsSet, c.listsSet);
        for (const DWORD asked : stage.accessAsked)
            EXPECT_TRUE(asked == (WRITE_DAC | READ_CONTROL) || !(asked & WRITE_DAC))
                << std::hex << asked << ": WRITE_DAC asked with more";
        RemoveFolder(folder);
    }
}

// ---- Putting the converted file in place ---------------------------------------

// The converted file takes Drovik.ini's place only while Drovik.ini is still
// the version read: looked at through a handle that keeps writers out, then
// renamed over it by handle, or, where the system has no such rename, by the
// older rename, the file looked at again before every try. A change found
// is refused as a change and loses nothing; a holder that outlasts the tries
// is told as a program holding the file, named where the system can.
TEST(WindowsFiles, TheFileIsReplacedOnlyWhileItIsTheVersionRead) {
    enum class Holder { None, HeldUp, WriterIn };
    struct Case {
        const char* name;
        Stage::ByHandle byHandle;
        DWORD byHandleError;
        Holder holder;
        int failures;  // of the rename, each with `error`
        DWORD error;
        const char16_t* editedOnHold;  // added to Drovik.ini by the holder
        const char16_t* holders;       // named by the Restart Manager
        ReplaceStatus status;
        std::u16string_view saying;    // part of the reason
    };
    const Case cases[] = {
        {"renamed by handle over the open file", Stage::ByHandle::Done, 0, Holder::None, 0, 0, u"", u"",
         ReplaceStatus::Done, {}},
        {"no rename by handle here (Wine, Windows 7)", Stage::ByHandle::Refused, ERROR_INVALID_PARAMETER,
         Holder::None, 0, 0, u"", u"", ReplaceStatus::Done, {}},
        {"no rename by handle on this file system", Stage::ByHandle::Refused, ERROR_NOT_SUPPORTED, Holder::None, 0, 0,
         u"", u"", ReplaceStatus::Done, {}},
        {"no rename by handle on this network file system", Stage::ByHandle::Refused, ERROR_INVALID_FUNCTION,
         Holder::None, 0, 0, u"", u"", ReplaceStatus::Done, {}},
        {"by handle, held for a moment", Stage::ByHandle::Done, 0, Holder::HeldUp, 2, ERROR_SHARING_VIOLATION, u"",
         u"", ReplaceStatus::Done, {}},
        {"the older rename, held for a moment", Stage::ByHandle::Refused, ERROR_INVALID_PARAMETER, Holder::HeldUp, 3,
         ERROR_ACCESS_DENIED, u"", u"", ReplaceStatus::Done, {}},
        {"the older rename, the file changed while it was held", Stage::ByHandle::Refused, ERROR_INVALID_PARAMETER,
         Holder::HeldUp, 1, ERROR_ACCESS_DENIED, u"[Added]\r\nName=by the holder\r\n", u"", ReplaceStatus::Changed,
         {}},
        {"by handle, the file changed while it was held", Stage::ByHandle::Done, 0, Holder::HeldUp, 1,
         ERROR_SHARING_VIOLATION, u"[Added]\r\n", u"", ReplaceStatus::Changed, {}},
        {"the older rename, held past the tries", Stage::ByHandle::Refused, ERROR_INVALID_PARAMETER, Holder::HeldUp,
         1000, ERROR_ACCESS_DENIED, u"", u"Notepad", ReplaceStatus::Failed,
         u"in use by another program (Notepad); close Drovik or the program holding it, then start the updater "
         u"again."},
        {"by handle, held past the tries", Stage::ByHandle::Done, 0, Holder::HeldUp, 1000, ERROR_SHARING_VIOLATION,
         u"", u"", ReplaceStatus::Failed,
         u"the file is in use by another program; close Drovik or the program holding it"},
        {"a program writing to it all along", Stage::ByHandle::Done, 0, Holder::WriterIn, 0, 0, u"", u"Drovik",
         ReplaceStatus::Failed, u"in use by another program (Drovik)"},
        {"no rename by handle, and a program writing to it all along", Stage::ByHandle::Refused,
         ERROR_INVALID_PARAMETER, Holder::WriterIn, 0, 0, u"", u"", ReplaceStatus::Failed,
         u"the file is in use by another program;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string folder = NewFolder();
        const std::u16string path = folder + u"Drovik.ini";
        const std::u16string hidden = folder + u".Drovik.ini.~update-Abc123";
        ASSERT_TRUE(WriteBytes(path, OldContent));
        ASSERT_TRUE(WriteBytes(hidden, NewContent));
        const FileReadResult read = native.readWholeFile(path);
        ASSERT_EQ(read.status, FileReadStatus::Read);
        stage = Stage{};
        stage.byHandle = c.byHandle;
        stage.byHandleError = c.byHandleError;
        stage.renameFailures = c.failures;
        stage.renameError = c.error;
        stage.editedOnHold = c.editedOnHold;
        stage.holders = c.holders;
        HANDLE writer = INVALID_HANDLE_VALUE;
        if (c.holder == Holder::WriterIn)
            writer = ::CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ReplaceOutcome outcome;
        {
            const SwappedCalls swapped(StagedCalls());
            outcome = native.replaceVersion(hidden, path, read.identity,
                                            std::string_view(read.bytes.data(), read.bytes.size()));
        }
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        EXPECT_EQ(outcome.status, c.status) << U8(outcome.reason);
        const std::string edited = OldContent + U8(c.editedOnHold);
        if (c.status == ReplaceStatus::Done) {
            EXPECT_EQ(ReadIfThere(path), NewContent);
            EXPECT_EQ(SortedEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
            EXPECT_GE(stage.flushes, 1) << "the renamed file was not flushed";
            EXPECT_EQ(stage.renamed.empty(), c.byHandle == Stage::ByHandle::Done) << "renamed the other way";
        } else {
            // Nothing lost: the file as the holder left it, the new one beside it.
            EXPECT_EQ(ReadIfThere(path), edited);
            EXPECT_EQ(ReadIfThere(hidden), NewContent);
        }
        if (c.status == ReplaceStatus::Failed) {
            ExpectOneLineReason(outcome.reason);
            EXPECT_NE(outcome.reason.find(c.saying), std::u16string::npos) << U8(outcome.reason);
            EXPECT_EQ(outcome.reason.find(SystemWords(ERROR_ACCESS_DENIED)), std::u16string::npos) << U8(outcome.reason);
            EXPECT_GE(std::accumulate(stage.waits.begin(), stage.waits.end(), DWORD{0}), 2000u) << "not waited out";
        }
        if (c.holder == Holder::None) {
            EXPECT_TRUE(stage.waits.empty()) << "waited with no one holding the file";
        }
        RemoveFolder(folder);
    }
}

// A file that is no longer the version read, or holds other bytes, is not
// replaced and nothing is tried.
TEST(WindowsFiles, AnotherVersionIsNeverReplaced) {
    enum class Change { Rewritten, SameSizeSameTime, Removed, ReadOnly };
    for (const Change change : {Change::Rewritten, Change::SameSizeSameTime, Change::Removed, Change::ReadOnly}) {
        SCOPED_TRACE(static_cast<int>(change));
        const std::u16string folder = NewFolder();
        const std::u16string path = folder + u"Drovik.ini";
        const std::u16string hidden = folder + u".Drovik.ini.~update-Abc123";
        ASSERT_TRUE(WriteBytes(path, OldContent));
        ASSERT_TRUE(WriteBytes(hidden, NewContent));
        const FileReadResult read = native.readWholeFile(path);
        ASSERT_EQ(read.status, FileReadStatus::Read);
        std::string expected = OldContent;
        std::string bytesRead(read.bytes);
        switch (change) {
            case Change::Rewritten:
                expected = OldContent + "Name1=added\r\n";
                ASSERT_TRUE(WriteBytes(path, expected));
                break;
            // Same size, and a write time set back: only the bytes tell.
            case Change::SameSizeSameTime: bytesRead[bytesRead.size() - 3] ^= 1; break;
            case Change::Removed: ::DeleteFileW(Wide(path)); break;
            case Change::ReadOnly: ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_READONLY); break;
        }
        stage = Stage{};
        stage.byHandle = Stage::ByHandle::Done;
        ReplaceOutcome outcome;
        {
            const SwappedCalls swapped(StagedCalls());
            outcome = native.replaceVersion(hidden, path, read.identity, bytesRead);
        }
        EXPECT_EQ(outcome.status, change == Change::ReadOnly ? ReplaceStatus::Failed : ReplaceStatus::Changed);
        EXPECT_EQ(stage.renamesByHandle, 0);
        EXPECT_TRUE(stage.renamed.empty());
        if (change == Change::Removed) {
            EXPECT_FALSE(ReadIfThere(path));
        } else {
            EXPECT_EQ(ReadIfThere(path), expected);
        }
        EXPECT_EQ(ReadIfThere(hidden), NewContent);
        ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);
        RemoveFolder(folder);
    }
}

// Which file a name leads to is told by the 128-bit id where the system
// gives one, by the 64-bit index where it gives none, and by the resolved
// path where it gives 0: two files are never taken for one, and one file by
// two names is one.
TEST(WindowsFiles, FilesAreToldApartWhateverIdsTheSystemGives) {
    struct Case {
        const char* name;
        Stage::Ids ids;
        DWORD wideIdError;
        bool identified;
        bool linksTold;  // a hard link is told as the same file
    };
    const Case cases[] = {
        {"the system's own ids", Stage::Ids::System, 0, true, true},
        {"no 128-bit ids (Windows 7)", Stage::Ids::NoWideIds, ERROR_INVALID_PARAMETER, true, true},
        {"no 128-bit ids on this file system", Stage::Ids::NoWideIds, ERROR_NOT_SUPPORTED, true, true},
        {"128-bit ids whose lower halves agree", Stage::Ids::WideIds, 0, true, true},
        {"ids of 0, as some servers give", Stage::Ids::Zero, 0, true, false},
        {"the id cannot be asked", Stage::Ids::NoWideIds, ERROR_ACCESS_DENIED, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string folder = NewFolder();
        ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
        ASSERT_TRUE(WriteBytes(folder + u"other.ini", OldContent));
        ASSERT_TRUE(::CreateHardLinkW(Wide(folder + u"linked.ini"), Wide(folder + u"Drovik.ini"), nullptr));
        stage = Stage{};
        stage.ids = c.ids;
        stage.wideIdError = c.wideIdError;
        FileLookup file, again, other, linked;
        FileReadResult read;
        {
            const SwappedCalls swapped(StagedCalls());
            file = native.identifyFile(folder + u"Drovik.ini", LinkUse::Follow);
            again = native.identifyFile(folder + u".\\DROVIK.INI", LinkUse::Follow);
            other = native.identifyFile(folder + u"other.ini", LinkUse::Follow);
            linked = native.identifyFile(folder + u"linked.ini", LinkUse::Follow);
            read = native.readWholeFile(folder + u"Drovik.ini");
        }
        if (!c.identified) {
            EXPECT_NE(file.status, FileReadStatus::Read);
            ExpectOneLineReason(file.reason);
            EXPECT_NE(read.status, FileReadStatus::Read);
            RemoveFolder(folder);
            continue;
        }
        ASSERT_EQ(file.status, FileReadStatus::Read) << U8(file.reason);
        ASSERT_EQ(read.status, FileReadStatus::Read) << U8(read.reason);
        EXPECT_TRUE(IsSameVersion(file.identity, again.identity)) << "one file by two names taken for two";
        EXPECT_TRUE(IsSameVersion(file.identity, read.identity)) << "the file read is not the file looked at";
        EXPECT_FALSE(IsSameFile(file.identity, other.identity)) << "two files taken for one";
        EXPECT_EQ(IsSameFile(file.identity, linked.identity), c.linksTold);
        RemoveFolder(folder);
    }
}

// ---- Before anything is written -----------------------------------------------

// What can be replaced is told before anything is written, with the reason
// when it cannot; the question itself leaves nothing behind.
TEST(WindowsFiles, WhatCannotBeReplacedIsToldBeforehandWithItsReason) {
    enum class Setup { PlainFile, Hidden, ReadOnly, Folder, HeldWithoutSharing, HeldSharingAll, WrittenSharingAll,
                       Absent, AbsentFolder, FolderRefusesNewFiles, Encrypted };
    struct Case {
        const char* name;
        Setup setup;
        bool replaceable;
    };
    const Case cases[] = {
        {"a plain file", Setup::PlainFile, true},
        {"a hidden file (kept hidden by the save)", Setup::Hidden, true},
        {"a read-only file", Setup::ReadOnly, false},
        {"a folder", Setup::Folder, false},
        {"a file held by a program that forbids sharing", Setup::HeldWithoutSharing, false},
        {"a file held by a program that shares it", Setup::HeldSharingAll, true},
        {"a file held open for writing by a program that shares it", Setup::WrittenSharingAll, false},
        {"a file not there yet, in a folder that takes new files", Setup::Absent, true},
        {"a file in a folder that is not there", Setup::AbsentFolder, false},
        {"a file in a folder that refuses new files", Setup::FolderRefusesNewFiles, false},
        {"an encrypted file", Setup::Encrypted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string folder = NewFolder();
        std::u16string path = folder + u"Drovik.ini";
        HANDLE held = INVALID_HANDLE_VALUE;
        stage = Stage{};
        switch (c.setup) {
            case Setup::Absent: break;
            case Setup::AbsentFolder: path = folder + u"gone\\Drovik.ini"; break;
            case Setup::Folder: ::CreateDirectoryW(Wide(path), nullptr); break;
            default: ASSERT_TRUE(WriteBytes(path, OldContent));
        }
        if (c.setup == Setup::Hidden) ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_HIDDEN);
        if (c.setup == Setup::ReadOnly) ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_READONLY);
        if (c.setup == Setup::HeldWithoutSharing || c.setup == Setup::HeldSharingAll ||
            c.setup == Setup::WrittenSharingAll)
            held = ::CreateFileW(Wide(path), c.setup == Setup::WrittenSharingAll ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                 c.setup != Setup::HeldWithoutSharing ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                                                      : FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c.setup == Setup::FolderRefusesNewFiles) stage.failNewFileInFolder = true;
        if (c.setup == Setup::Encrypted) stage.encrypted = u"Drovik.ini";
        const std::vector<std::u16string> before = FolderEntries(folder);
        FileOutcome outcome;
        {
            const SwappedCalls swapped(StagedCalls());
            outcome = native.checkReplaceable(path, LinkUse::Follow, {});
        }
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        EXPECT_EQ(outcome.done, c.replaceable) << U8(outcome.reason);
        if (!c.replaceable) {
            ExpectOneLineReason(outcome.reason);
        }
        if (c.setup == Setup::WrittenSharingAll) {
            EXPECT_NE(outcome.reason.find(u"in use by another program"), std::u16string::npos) << U8(outcome.reason);
        }
        EXPECT_EQ(FolderEntries(folder), before) << "the question left something behind";
        if (c.setup != Setup::Absent && c.setup != Setup::AbsentFolder && c.setup != Setup::Folder) {
            EXPECT_EQ(ReadIfThere(path), OldContent);
        }
        ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);
        RemoveFolder(folder);
    }
}

// Every failure says why in the system's own words, on one line.
TEST(WindowsFiles, FailuresCarryTheSystemsReason) {
    const std::u16string folder = NewFolder();
    const FileReadResult missing = native.readWholeFile(folder + u"absent.ini");
    EXPECT_EQ(missing.status, FileReadStatus::Missing);
    ExpectOneLineReason(missing.reason);
    EXPECT_EQ(U8(missing.reason), U8(SystemWords(ERROR_FILE_NOT_FOUND)));
    ExpectOneLineReason(native.identifyFile(folder + u"absent.ini", LinkUse::Follow).reason);
    ExpectOneLineReason(SaveWhole(folder + u"gone\\Drovik.ini", {NewContent}).reason);
    ExpectOneLineReason(native.createNewFileBeside(folder + u"gone\\Drovik.ini", LinkUse::Follow).reason);
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    ::SetFileAttributesW(Wide(folder + u"Drovik.ini"), FILE_ATTRIBUTE_READONLY);
    ExpectOneLineReason(native.checkReplaceable(folder + u"Drovik.ini", LinkUse::Follow, {}).reason);
    ::SetFileAttributesW(Wide(folder + u"Drovik.ini"), FILE_ATTRIBUTE_NORMAL);
    RemoveFolder(folder);
}

// ---- Reading back past the cache -------------------------------------------

// Bytes of every value, line ends and NULs among them, in no repeating run
// that a read from the wrong offset would give back unnoticed.
std::string BytesOfEveryValue(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A new file beside Drovik.ini holding `bytes`, flushed, as a save leaves it
// for its read-back.
NewFile FlushedNewFile(const std::u16string& folder, const std::string& bytes) {
    NewFile file = native.createNewFileBeside(folder + u"Drovik.ini", LinkUse::Follow);
    EXPECT_TRUE(file.made) << U8(file.reason);
    if (!file.made) return file;
    EXPECT_TRUE(native.writeNewFile(file, bytes));
    EXPECT_TRUE(native.flushNewFile(file));
    return file;
}

struct ReadBack {
    bool read = true;
    std::string bytes;
    std::vector<std::size_t> sizes;  // of each piece, to the 0 that ends them
    std::u16string reason;
};

// The new file read back from `start` in pieces of `pieceSize` into `memory`,
// as the run reads it.
ReadBack ReadBackInPieces(const NewFile& file, std::uint64_t start, std::size_t pieceSize, char* memory) {
    ReadBack back;
    for (std::uint64_t offset = start;;) {
        const PieceRead piece = native.readNewFile(file, offset, memory, pieceSize);
        if (!piece.read) return {false, {}, {}, piece.reason};
        back.sizes.push_back(piece.size);
        if (piece.size == 0 || back.sizes.size() > 1000) return back;
        back.bytes.append(memory, piece.size);
        offset += piece.size;
    }
}

// The pieces a buffered read gives of `size` bytes from `start`.
std::vector<std::size_t> PiecesOf(std::size_t size, std::size_t start, std::size_t pieceSize) {
    std::vector<std::size_t> sizes;
    for (std::size_t offset = start; offset < size; offset += pieceSize)
        sizes.push_back(std::min(pieceSize, size - offset));
    sizes.push_back(0);
    return sizes;
}

// Whether anything else still holds the file open: a handle left open keeps
// out an open that shares nothing.
bool IsHeldOpen(const std::u16string& path) {
    const HANDLE alone = ::CreateFileW(Wide(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alone == INVALID_HANDLE_VALUE) return true;
    ::CloseHandle(alone);
    return false;
}

constexpr std::size_t TestPiece = 4 * UncachedReadUnit;

// A new file read back in pieces on the sectors, into memory of the kind the
// run reads into, is read wholly past the cache and gives the very bytes
// written, in the pieces a buffered read gives, however its end falls on a
// sector; closed, it leaves no handle open.
TEST(WindowsFiles, ANewFileReadBackPastTheCacheGivesTheVeryBytesWritten) {
    LargeBuffer memory = ReserveLargeBuffer(LargeBufferThreshold);
    ASSERT_NE(memory.data, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(memory.data) % UncachedReadUnit, 0u) << "memory off the sector";
    const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, TestPiece, 3 * TestPiece + 1001};
    const std::u16string folder = NewFolder();
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string written = BytesOfEveryValue(size);
        stage = Stage{};
        const SwappedCalls swapped(StagedCalls());
        NewFile file = FlushedNewFile(folder, written);
        ASSERT_TRUE(file.made);
        EXPECT_EQ(stage.uncached.size(), 1u) << "no handle past the cache was opened";

        const ReadBack back = ReadBackInPieces(file, 0, TestPiece, memory.data);
        ASSERT_TRUE(back.read) << U8(back.reason);
        EXPECT_TRUE(back.bytes == written) << "the bytes read back are not the bytes written";
        EXPECT_EQ(back.sizes, PiecesOf(size, 0, TestPiece));
        EXPECT_EQ(stage.bytesUncached, size) << "not every byte was read past the cache";
        EXPECT_EQ(stage.bytesCached, 0u);

        ASSERT_TRUE(native.closeNewFile(file));
        EXPECT_FALSE(IsHeldOpen(file.path)) << "a handle of the new file was left open";
        ::DeleteFileW(Wide(file.path));
    }
    EXPECT_EQ(SortedEntries(folder), std::vector<std::u16string>{});
    ReleaseLargeBuffer(memory);
    RemoveFolder(folder);
}

// Where a piece cannot be read past the cache (memory, offset or length off
// the sectors; the system or the file system refuses the handle or the read;
// the end comes back in whole sectors), the cache gives it: the read-back
// never fails for that alone and gives what a buffered read gives.
TEST(WindowsFiles, WhatCannotBeReadPastTheCacheIsReadThroughIt) {
    struct Case {
        const char* name;
        std::size_t memoryShift = 0;
        std::size_t start = 0;
        std::size_t pieceSize = TestPiece;
        DWORD openError = 0;
        DWORD readError = 0;
        bool wholeSectorsAtTheEnd = false;
        bool someUncached = false;  // some of it is read past the cache all the same
    };
    const Case cases[] = {
        {"memory off the sector", 1},
        {"an offset off the sector", 0, 1},
        {"a length off the sector", 0, 0, UncachedReadUnit - 1},
        {"the handle refused as an invalid parameter", 0, 0, TestPiece, ERROR_INVALID_PARAMETER},
        {"the handle refused as not supported", 0, 0, TestPiece, ERROR_NOT_SUPPORTED},
        {"the handle refused as an invalid function", 0, 0, TestPiece, ERROR_INVALID_FUNCTION},
        {"each read refused as not aligned (a larger sector than told)", 0, 0, TestPiece, 0, ERROR_INVALID_PARAMETER},
        {"each read refused as not supported", 0, 0, TestPiece, 0, ERROR_NOT_SUPPORTED},
        {"the end given in whole sectors", 0, 0, TestPiece, 0, 0, true, true},
    };
    LargeBuffer memory = ReserveLargeBuffer(LargeBufferThreshold);
    ASSERT_NE(memory.data, nullptr);
    const std::u16string folder = NewFolder();
    const std::string written = BytesOfEveryValue(3 * TestPiece + 1001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stage = Stage{};
        stage.uncachedOpenError = c.openError;
        stage.uncachedReadError = c.readError;
        stage.wholeSectorsAtTheEnd = c.wholeSectorsAtTheEnd;
        const SwappedCalls swapped(StagedCalls());
        NewFile file = FlushedNewFile(folder, written);
        ASSERT_TRUE(file.made) << U8(file.reason);

        const ReadBack back = ReadBackInPieces(file, c.start, c.pieceSize, memory.data + c.memoryShift);
        ASSERT_TRUE(back.read) << U8(back.reason);
        EXPECT_TRUE(back.bytes == written.substr(c.start)) << "the bytes read back are not the bytes written";
        EXPECT_EQ(back.sizes, PiecesOf(written.size(), c.start, c.pieceSize));
        EXPECT_EQ(stage.bytesUncached != 0, c.someUncached) << stage.bytesUncached << " bytes read past the cache";

        ASSERT_TRUE(native.closeNewFile(file));
        EXPECT_FALSE(IsHeldOpen(file.path)) << "a handle of the new file was left open";
        ::DeleteFileW(Wide(file.path));
    }
    ReleaseLargeBuffer(memory);
    RemoveFolder(folder);
}

// A failure of the handle past the cache itself, or of a read through it,
// is a failure, in the system's words: a new file that cannot be read so is
// not made (nothing of it stays), and a piece that cannot be read is not
// read again from the cache.
TEST(WindowsFiles, AFailureOfTheReadPastTheCacheIsAFailureInTheSystemsWords) {
    struct Case {
        DWORD openError;
        DWORD readError;
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, 0}, {ERROR_SHARING_VIOLATION, 0}, {0, ERROR_CRC}, {0, ERROR_IO_DEVICE}, {0, ERROR_LOCK_VIOLATION},
    };
    LargeBuffer memory = ReserveLargeBuffer(LargeBufferThreshold);
    ASSERT_NE(memory.data, nullptr);
    for (const Case& c : cases) {
        const DWORD error = c.openError != 0 ? c.openError : c.readError;
        SCOPED_TRACE((c.openError != 0 ? "the open fails with " : "a read fails with ") + std::to_string(error));
        const std::u16string folder = NewFolder();
        ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
        std::u16string words = SystemWords(error);
        if (words.ends_with(u'.')) words.pop_back();
        stage = Stage{};
        stage.uncachedOpenError = c.openError;
        stage.uncachedReadError = c.readError;
        const SwappedCalls swapped(StagedCalls());
        NewFile file = native.createNewFileBeside(folder + u"Drovik.ini", LinkUse::Follow);
        std::u16string reason = file.reason;
        if (file.made) {
            EXPECT_EQ(c.openError, 0u) << "made though its handle past the cache failed";
            ASSERT_TRUE(native.writeNewFile(file, NewContent));
            ASSERT_TRUE(native.flushNewFile(file));
            const PieceRead piece = native.readNewFile(file, 0, memory.data, TestPiece);
            EXPECT_FALSE(piece.read) << "the read failed, yet the piece was given";
            EXPECT_EQ(stage.bytesCached, 0u) << "the piece was read again from the cache";
            reason = piece.reason;
            EXPECT_TRUE(native.closeNewFile(file));
            ::DeleteFileW(Wide(file.path));
        }
        ExpectOneLineReason(reason);
        EXPECT_TRUE(reason.starts_with(words)) << U8(reason);
        EXPECT_EQ(SortedEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
        RemoveFolder(folder);
    }
    ReleaseLargeBuffer(memory);
}

// ---- Names ---------------------------------------------------------------------

bool IsTemporaryNameFor(const std::u16string& name, std::u16string_view target) {
    const std::u16string prefix = u"." + std::u16string(target) + u".~update-";
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    for (const char16_t c : name.substr(prefix.size()))
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    return true;
}

// The new content is written to a hidden file of a name that no user file
// has, beside its target, which the next run recognises; once in place, the
// file is hidden no more.
TEST(WindowsFiles, TheNewContentGoesThroughAHiddenFileOfADistinctiveName) {
    const std::u16string folder = NewFolder();
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    for (const char16_t* target : {u"Drovik.ini.v012", u"Drovik.ini", u"Drovik.ini.v012"}) {
        SCOPED_TRACE(U8(target));
        stage = Stage{};
        const FileOutcome saved = StagedSave(folder + target, NewContent, folder + u"Drovik.ini");
        ASSERT_TRUE(saved) << U8(saved.reason);
        const std::u16string name = stage.renamed.substr(stage.renamed.rfind(u'\\') + 1);
        EXPECT_TRUE(IsTemporaryNameFor(name, target)) << U8(stage.renamed);
        EXPECT_TRUE(stage.renamed.substr(0, stage.renamed.size() - name.size()).ends_with(folder.substr(folder.size() - 20)))
            << "not beside its target: " << U8(stage.renamed);
        EXPECT_NE(stage.renamedAttributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(stage.renamedAttributes & FILE_ATTRIBUTE_HIDDEN) << "the new file was not hidden while made";
        EXPECT_FALSE(::GetFileAttributesW(Wide(folder + target)) & FILE_ATTRIBUTE_HIDDEN);
    }
    RemoveFolder(folder);
}

// A killed run's new file goes at the next save of the same target; nothing
// else does, however close its name.
TEST(WindowsFiles, LeftoversOfAKilledRunAreRemovedAndNothingElse) {
    const std::u16string folder = NewFolder();
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    const std::vector<std::u16string> leftovers = {u".Drovik.ini.~update-AbC123", u".Drovik.ini.~update-000000",
                                                   u".Drovik.ini.v012.~update-x1Y2z3"};
    for (const std::u16string& name : leftovers) {
        ASSERT_TRUE(WriteBytes(folder + name, "partial"));
        ::SetFileAttributesW(Wide(folder + name), FILE_ATTRIBUTE_HIDDEN);
    }
    const std::vector<std::u16string> kept = {
        u".Drovik.ini.~update-AbC12",  u".Drovik.ini.~update-AbC1234", u".Drovik.ini.~update-AbC12_",
        u"Drovik.ini.~update-AbC123",  u".drovik.ini.~update-AbC123x", u".Drovik.ini.v01.~update-AbC123",
        u".Other.ini.~update-AbC123",  u"~Drovik.ini.1234-1.tmp"};
    for (const std::u16string& name : kept) ASSERT_TRUE(WriteBytes(folder + name, "user's own"));
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder + u".Drovik.ini.~update-Folder"), nullptr));

    EXPECT_TRUE(SaveWhole(folder + u"Drovik.ini.v012", {OldContent}, nullptr, folder + u"Drovik.ini"));
    EXPECT_TRUE(SaveWhole(folder + u"Drovik.ini", {NewContent}));

    std::vector<std::u16string> expected = kept;
    expected.insert(expected.end(), {u"Drovik.ini", u"Drovik.ini.v012", u".Drovik.ini.~update-Folder"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedEntries(folder), expected);
    RemoveFolder(folder);
}

// Configuration paths around the classic limit of 260 characters, where the
// new files' longer names cross it before the target's does, and far past
// it: read, checked, backed up and saved.
TEST(WindowsFiles, PathsOnEitherSideOfTheClassicLimitAreSavedAndBackedUp) {
    const std::u16string base = NewFolder();
    std::vector<std::size_t> lengths;
    for (std::size_t length = 230; length <= 300; ++length) lengths.push_back(length);
    lengths.push_back(600);
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("path of " + std::to_string(length) + " characters");
        // Folders of up to 200 characters each, so that base + folders +
        // "Drovik.ini" is `length` long.
        std::u16string folder = base;
        std::size_t wanted = length - std::u16string_view(u"Drovik.ini").size();
        if (wanted < folder.size() + 2) continue;
        while (folder.size() < wanted) {
            const std::size_t left = wanted - folder.size();
            std::size_t part = std::min<std::size_t>(left - 1, 200);
            if (left - 1 - part == 1) --part;  // never leave room for an empty name
            folder += std::u16string(part, u'd') + u"\\";
            ::CreateDirectoryW(Wide(u"\\\\?\\" + folder), nullptr);
        }
        const std::u16string path = folder + u"Drovik.ini";
        ASSERT_EQ(path.size(), length);
        ASSERT_TRUE(WriteBytes(u"\\\\?\\" + path, OldContent));
        EXPECT_TRUE(IsReadableFile(path));
        EXPECT_EQ(ReadBytes(path), OldContent);
        EXPECT_EQ(native.identifyFile(path, LinkUse::Follow).status, FileReadStatus::Read);
        const FileOutcome replaceable = native.checkReplaceable(path, LinkUse::Follow, {});
        EXPECT_TRUE(replaceable) << U8(replaceable.reason);
        const FileOutcome backupPlace = native.checkReplaceable(path + u".v012", LinkUse::Follow, {});
        EXPECT_TRUE(backupPlace) << U8(backupPlace.reason);
        const FileOutcome copied = SaveWhole(path + u".v012", {OldContent}, nullptr, path);
        EXPECT_TRUE(copied) << U8(copied.reason);
        const FileOutcome saved = SaveWhole(path, {NewContent});
        EXPECT_TRUE(saved) << U8(saved.reason);
        EXPECT_EQ(ReadIfThere(u"\\\\?\\" + path), NewContent);
        EXPECT_EQ(ReadIfThere(u"\\\\?\\" + path + u".v012"), OldContent);
        EXPECT_EQ(SortedEntries(u"\\\\?\\" + folder), (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
        ::DeleteFileW(Wide(u"\\\\?\\" + path));
        ::DeleteFileW(Wide(u"\\\\?\\" + path + u".v012"));
    }
    RemoveFolder(u"\\\\?\\" + base);
}

// ---- Runs take turns ------------------------------------------------------------

// Threads that stand for other runs on the same configuration file.
struct Waiter {
    std::u16string path;
    volatile LONG got = 0;  // 1 once it holds the file, 2 when it could not take it
};

DWORD WINAPI WaitForTheFile(LPVOID parameter) {
    Waiter& self = *static_cast<Waiter*>(parameter);
    ConfigurationLock second = native.lockConfiguration(self.path, WaitForever);
    ::InterlockedExchange(&self.got, second.held ? 1 : 2);
    native.unlockConfiguration(second);
    return 0;
}

DWORD WINAPI TakeAndLeaveTheFile(LPVOID parameter) {
    ConfigurationLock other = native.lockConfiguration(*static_cast<std::u16string*>(parameter), WaitForever);
    const DWORD held = other.held ? 1 : 2;
    native.unlockConfiguration(other);
    return held;
}

DWORD WINAPI TakeTheFileAndDie(LPVOID parameter) {
    native.lockConfiguration(*static_cast<std::u16string*>(parameter), WaitForever);
    return 0;
}

// Runs on the same configuration file wait for each other, whatever the
// letter case of its path; a run that died leaves the file free.
TEST(WindowsFiles, RunsOnTheSameFileTakeTurns) {
    const std::u16string folder = NewFolder();
    std::u16string upper = folder + u"Drovik.ini";
    ::CharUpperBuffW(reinterpret_cast<wchar_t*>(upper.data()), static_cast<DWORD>(upper.size()));
    std::u16string longPath = folder;
    while (longPath.size() < 400) longPath += u"a long folder name\\";
    for (const std::u16string& other : {upper, longPath + u"Drovik.ini"}) {
        SCOPED_TRACE(U8(other));
        const std::u16string first = other == upper ? folder + u"Drovik.ini" : other;
        ConfigurationLock lock = native.lockConfiguration(first, WaitForever);
        ASSERT_TRUE(lock.held) << U8(lock.reason);
        Waiter waiter{other, 0};
        const HANDLE thread = ::CreateThread(nullptr, 0, WaitForTheFile, &waiter, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(::WaitForSingleObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "the second run did not wait";
        EXPECT_EQ(waiter.got, 0);
        native.unlockConfiguration(lock);
        EXPECT_FALSE(lock.held);
        EXPECT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(waiter.got, 1);
        ::CloseHandle(thread);
    }

    // Another file is not held up by this one.
    ConfigurationLock lock = native.lockConfiguration(folder + u"Drovik.ini", WaitForever);
    ASSERT_TRUE(lock.held);
    const HANDLE otherFile = ::CreateThread(nullptr, 0, TakeAndLeaveTheFile, &upper.append(u".other"), 0, nullptr);
    EXPECT_EQ(::WaitForSingleObject(otherFile, 10000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    ::GetExitCodeThread(otherFile, &exitCode);
    EXPECT_EQ(exitCode, 1u);
    ::CloseHandle(otherFile);

    // A run that dies holding the file (its thread ends) leaves it free.
    std::u16string path = folder + u"Drovik.ini";
    const HANDLE dying = ::CreateThread(nullptr, 0, TakeTheFileAndDie, &path, 0, nullptr);
    native.unlockConfiguration(lock);
    EXPECT_EQ(::WaitForSingleObject(dying, 10000), WAIT_OBJECT_0);
    ::CloseHandle(dying);
    ConfigurationLock after = native.lockConfiguration(path, WaitForever);
    EXPECT_TRUE(after.held) << U8(after.reason);
    native.unlockConfiguration(after);
    RemoveFolder(folder);
}

}  // namespace
