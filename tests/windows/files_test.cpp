// The Windows file operations on the real file system: reads, the backup
// copy, and the atomic save, which must fail without losing anything or
// leaving a temporary file behind when the file is read-only or in use.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/windows/system_calls.h"
#include "windows_test_support.h"

namespace {

const std::string OldContent = "[General]\r\nCount=1\r\nName0=old\r\n";
const std::string NewContent = "[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=old\r\n";

std::string ReadBytes(const std::u16string& path) {
    const FileReadResult read = ReadWholeFile(path);
    EXPECT_EQ(read.status, FileReadStatus::Read) << U8(path);
    return read.bytes;
}

TEST(WindowsFiles, ReadingTellsMissingFoldersAndFiles) {
    const std::u16string folder = NewFolder();
    EXPECT_EQ(ReadWholeFile(folder + u"absent.ini").status, FileReadStatus::Missing);
    EXPECT_EQ(ReadWholeFile(folder + u"no such folder\\absent.ini").status, FileReadStatus::Missing);
    ::CreateDirectoryW(Wide(folder + u"Drovik.ini"), nullptr);
    EXPECT_EQ(ReadWholeFile(folder + u"Drovik.ini").status, FileReadStatus::NotAFile);
    EXPECT_FALSE(IsReadableFile(folder + u"Drovik.ini"));
    WriteBytes(folder + u"real.ini", OldContent);
    EXPECT_TRUE(IsReadableFile(folder + u"real.ini"));
    EXPECT_EQ(ReadBytes(folder + u"real.ini"), OldContent);
}

TEST(WindowsFiles, TheProgramsFolderEndsWithItsSeparator) {
    const PathResult directory = GetExecutableDirectory();
    ASSERT_TRUE(directory.found);
    ASSERT_FALSE(directory.path.empty());
    EXPECT_EQ(directory.path.back(), u'\\');
    wchar_t module[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(module)).rfind(directory.path, 0), 0u);
}

TEST(WindowsFiles, TheBackupReplacesAnEarlierOneAndNeedsItsSource) {
    const std::u16string folder = NewFolder();
    WriteBytes(folder + u"Drovik.ini", OldContent);
    WriteBytes(folder + u"Drovik.ini.v012", "earlier backup");
    EXPECT_TRUE(CopyFileReplacing(folder + u"Drovik.ini", folder + u"Drovik.ini.v012"));
    EXPECT_EQ(ReadBytes(folder + u"Drovik.ini.v012"), OldContent);
    EXPECT_FALSE(CopyFileReplacing(folder + u"absent.ini", folder + u"copy.ini"));
    EXPECT_EQ(FolderEntries(folder).size(), 2u);
}

TEST(WindowsFiles, TheSaveReplacesTheContentAndLeavesNothingElse) {
    const std::u16string folder = NewFolder();
    WriteBytes(folder + u"Drovik.ini", OldContent);
    ASSERT_TRUE(ReplaceFileContent(folder + u"Drovik.ini", NewContent));
    EXPECT_EQ(ReadBytes(folder + u"Drovik.ini"), NewContent);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
}

TEST(WindowsFiles, TheSaveKeepsTheFilesAttributes) {
    const std::u16string folder = NewFolder();
    WriteBytes(folder + u"Drovik.ini", OldContent);
    ::SetFileAttributesW(Wide(folder + u"Drovik.ini"), FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(ReplaceFileContent(folder + u"Drovik.ini", NewContent));
    EXPECT_TRUE(::GetFileAttributesW(Wide(folder + u"Drovik.ini")) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(ReadBytes(folder + u"Drovik.ini"), NewContent);
}

TEST(WindowsFiles, AReadOnlyFileIsNotReplaced) {
    const std::u16string folder = NewFolder();
    WriteBytes(folder + u"Drovik.ini", OldContent);
    ::SetFileAttributesW(Wide(folder + u"Drovik.ini"), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(ReplaceFileContent(folder + u"Drovik.ini", NewContent));
    EXPECT_EQ(ReadBytes(folder + u"Drovik.ini"), OldContent);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
    ::SetFileAttributesW(Wide(folder + u"Drovik.ini"), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, AFileInUseIsNotReplaced) {
    const std::u16string folder = NewFolder();
    WriteBytes(folder + u"Drovik.ini", OldContent);
    // Another program holds the file open and lets no one delete or rename it.
    const HANDLE held = ::CreateFileW(Wide(folder + u"Drovik.ini"), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReplaceFileContent(folder + u"Drovik.ini", NewContent));
    ::CloseHandle(held);
    EXPECT_EQ(ReadBytes(folder + u"Drovik.ini"), OldContent);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
}

TEST(WindowsFiles, AMissingFileOrFolderIsNotCreated) {
    const std::u16string folder = NewFolder();
    EXPECT_FALSE(ReplaceFileContent(folder + u"Drovik.ini", NewContent));
    EXPECT_FALSE(ReplaceFileContent(folder + u"no such folder\\Drovik.ini", NewContent));
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST(WindowsFiles, PathsLongerThanTheClassicLimitWork) {
    std::u16string folder = NewFolder();
    while (folder.size() < 300) {
        folder += u"a folder with a long name for the test\\";
        ASSERT_TRUE(::CreateDirectoryW(Wide(u"\\\\?\\" + folder), nullptr));
    }
    const std::u16string path = folder + u"Drovik.ini";
    WriteBytes(u"\\\\?\\" + path, OldContent);
    EXPECT_TRUE(IsReadableFile(path));
    EXPECT_EQ(ReadBytes(path), OldContent);
    ASSERT_TRUE(ReplaceFileContent(path, NewContent));
    EXPECT_EQ(ReadBytes(path), NewContent);
    EXPECT_TRUE(CopyFileReplacing(path, folder + u"Drovik.ini.v012"));
}

// ---- Calls that go wrong -----------------------------------------------------

// Swaps the layer's table of system calls for the duration of a test.
struct SwappedCalls {
    explicit SwappedCalls(const WindowsSystemCalls& calls) { ActiveWindowsSystemCalls() = calls; }
    ~SwappedCalls() { ActiveWindowsSystemCalls() = RealWindowsSystemCalls(); }
};

const WindowsSystemCalls realCalls = RealWindowsSystemCalls();

// What the stand-ins below saw and how they fail.
struct Stage {
    DWORD replaceError = 0;  // ReplaceFileW fails with this, as the documentation describes it
    std::u16string replacement;  // the last file ReplaceFileW or MoveFileExW was asked to put in place
    DWORD replacementAttributes = INVALID_FILE_ATTRIBUTES;
    bool replacementUnmovable = false;  // MoveFileExW refuses to move the replacement (a scanner holds it)
    bool failFlush = false;
    bool failNewFileInFolder = false;  // CreateFileW refuses to make a file
};
Stage stage;

std::u16string SideName(const std::u16string& path) { return path + u".moved-away-by-ReplaceFileW"; }

// ReplaceFileW as documented for its failures: with _2 the replaced file has
// gone to the backup name, or to a name of the system's own without one;
// with the first, it keeps its name when a backup name was given and is gone
// otherwise.
BOOL WINAPI FailingReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                               LPVOID reserved) {
    stage.replacement = FromWide(replacement);
    stage.replacementAttributes = realCalls.getFileAttributes(replacement);
    if (stage.replaceError == 0) return realCalls.replaceFile(replaced, replacement, backup, flags, exclude, reserved);
    if (stage.replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || !backup)
        realCalls.moveFileEx(replaced, backup ? backup : Wide(SideName(FromWide(replaced))), 0);
    ::SetLastError(stage.replaceError);
    return FALSE;
}

BOOL WINAPI RecordingMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (stage.replacementUnmovable && FromWide(from) == stage.replacement) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (stage.replaceError == 0) {
        stage.replacement = FromWide(from);
        stage.replacementAttributes = realCalls.getFileAttributes(from);
    }
    return realCalls.moveFileEx(from, to, flags);
}

BOOL WINAPI FailingFlush(HANDLE file) {
    if (stage.failFlush) {
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return realCalls.flushFileBuffers(file);
}

HANDLE WINAPI FailingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (stage.failNewFileInFolder && disposition == CREATE_NEW) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return realCalls.createFile(path, access, share, security, disposition, flags, templateFile);
}

WindowsSystemCalls StagedCalls() {
    WindowsSystemCalls calls = realCalls;
    calls.replaceFile = FailingReplaceFile;
    calls.moveFileEx = RecordingMoveFileEx;
    calls.flushFileBuffers = FailingFlush;
    calls.createFile = FailingCreateFile;
    return calls;
}

// A reason is the system's own sentence, on one line.
void ExpectOneLineReason(const std::u16string& reason) {
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of(u"\r\n"), std::u16string::npos) << U8(reason);
    if (!reason.empty()) {
        EXPECT_NE(reason.back(), u' ') << U8(reason);
    }
}

// What can be replaced is told before anything is written, with the reason
// when it cannot; the question itself leaves nothing behind.
TEST(WindowsFiles, WhatCannotBeReplacedIsToldBeforehandWithItsReason) {
    enum class Setup { PlainFile, Hidden, ReadOnly, Folder, HeldWithoutSharing, HeldSharingAll, Absent, AbsentFolder,
                       FolderRefusesNewFiles };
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
        {"a file not there yet, in a folder that takes new files", Setup::Absent, true},
        {"a file in a folder that is not there", Setup::AbsentFolder, false},
        {"a file in a folder that refuses new files", Setup::FolderRefusesNewFiles, false},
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
        if (c.setup == Setup::HeldWithoutSharing || c.setup == Setup::HeldSharingAll)
            held = ::CreateFileW(Wide(path), GENERIC_READ,
                                 c.setup == Setup::HeldSharingAll ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                                                  : FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c.setup == Setup::FolderRefusesNewFiles) stage.failNewFileInFolder = true;
        const std::vector<std::u16string> before = FolderEntries(folder);
        FileOutcome outcome;
        {
            const SwappedCalls swapped(StagedCalls());
            outcome = CheckReplaceable(path);
        }
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        EXPECT_EQ(outcome.done, c.replaceable) << U8(outcome.reason);
        if (!c.replaceable) {
            ExpectOneLineReason(outcome.reason);
        }
        EXPECT_EQ(FolderEntries(folder), before) << "the question left something behind";
        if (c.setup != Setup::Absent && c.setup != Setup::AbsentFolder && c.setup != Setup::Folder) {
            EXPECT_EQ(ReadIfThere(path), OldContent);
        }
        RemoveFolder(folder);
    }
}

// Every failure says why in the system's own words, on one line.
TEST(WindowsFiles, FailuresCarryTheSystemsReason) {
    const std::u16string folder = NewFolder();
    const FileReadResult missing = ReadWholeFile(folder + u"absent.ini");
    EXPECT_EQ(missing.status, FileReadStatus::Missing);
    ExpectOneLineReason(missing.reason);
    wchar_t systemWords[512] = {};
    ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND, 0,
                     systemWords, 512, nullptr);
    EXPECT_TRUE(FromWide(systemWords).starts_with(missing.reason)) << U8(missing.reason);
    ExpectOneLineReason(ReplaceFileContent(folder + u"absent.ini", NewContent).reason);
    ExpectOneLineReason(CopyFileReplacing(folder + u"absent.ini", folder + u"copy.ini").reason);
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    ::SetFileAttributesW(Wide(folder + u"Drovik.ini"), FILE_ATTRIBUTE_READONLY);
    ExpectOneLineReason(ReplaceFileContent(folder + u"Drovik.ini", NewContent).reason);
    RemoveFolder(folder);
}

// What the check finds wrong in the bytes read back from the disk keeps the
// old file and is the reason given.
TEST(WindowsFiles, TheCheckSeesTheBytesOnDiskAndCanStopTheSave) {
    const std::u16string folder = NewFolder();
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    std::string seen;
    const ContentProducer inPieces = [](const ContentWriter& write) {
        return write("[General]\r\n") && write("Count=1\r\n") && write("\r\n[Program0]\r\nName=old\r\n");
    };
    const FileOutcome refused = ReplaceFileContent(folder + u"Drovik.ini", inPieces, [&seen](std::string_view bytes) {
        seen = bytes;
        return std::u16string(u"not as it should be");
    });
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.reason, u"not as it should be");
    EXPECT_EQ(seen, NewContent);
    EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini"), OldContent);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
    EXPECT_TRUE(ReplaceFileContent(folder + u"Drovik.ini", inPieces, [](std::string_view) { return std::u16string(); }));
    EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini"), NewContent);
    RemoveFolder(folder);
}

// Threads that stand for other runs on the same configuration file.
struct Waiter {
    std::u16string path;
    volatile LONG got = 0;  // 1 once it holds the file, 2 when it could not take it
};

DWORD WINAPI WaitForTheFile(LPVOID parameter) {
    Waiter& self = *static_cast<Waiter*>(parameter);
    ConfigurationLock second = LockConfiguration(self.path);
    ::InterlockedExchange(&self.got, second.held ? 1 : 2);
    UnlockConfiguration(second);
    return 0;
}

DWORD WINAPI TakeAndLeaveTheFile(LPVOID parameter) {
    ConfigurationLock other = LockConfiguration(*static_cast<std::u16string*>(parameter));
    const DWORD held = other.held ? 1 : 2;
    UnlockConfiguration(other);
    return held;
}

DWORD WINAPI TakeTheFileAndDie(LPVOID parameter) {
    LockConfiguration(*static_cast<std::u16string*>(parameter));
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
        ConfigurationLock lock = LockConfiguration(first);
        ASSERT_TRUE(lock.held) << U8(lock.reason);
        Waiter waiter{other, 0};
        const HANDLE thread = ::CreateThread(nullptr, 0, WaitForTheFile, &waiter, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(::WaitForSingleObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "the second run did not wait";
        EXPECT_EQ(waiter.got, 0);
        UnlockConfiguration(lock);
        EXPECT_FALSE(lock.held);
        EXPECT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(waiter.got, 1);
        ::CloseHandle(thread);
    }

    // Another file is not held up by this one.
    ConfigurationLock lock = LockConfiguration(folder + u"Drovik.ini");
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
    UnlockConfiguration(lock);
    EXPECT_EQ(::WaitForSingleObject(dying, 10000), WAIT_OBJECT_0);
    ::CloseHandle(dying);
    ConfigurationLock after = LockConfiguration(path);
    EXPECT_TRUE(after.held) << U8(after.reason);
    UnlockConfiguration(after);
    RemoveFolder(folder);
}

// When ReplaceFileW cannot move the new file in, and the new file cannot be
// moved by any other means either, the old file must be back under its name.
TEST(WindowsFiles, AReplacementThatCannotBeMovedInLeavesTheOldFile) {
    for (const DWORD error : {DWORD{ERROR_UNABLE_TO_MOVE_REPLACEMENT}, DWORD{ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}}) {
        SCOPED_TRACE("ReplaceFileW fails with " + std::to_string(error));
        const std::u16string folder = NewFolder();
        ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
        stage = Stage{};
        stage.replaceError = error;
        stage.replacementUnmovable = true;
        FileOutcome saved;
        {
            const SwappedCalls swapped(StagedCalls());
            saved = ReplaceFileContent(folder + u"Drovik.ini", NewContent);
        }
        EXPECT_FALSE(saved);
        ExpectOneLineReason(saved.reason);
        EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini"), OldContent);
        EXPECT_EQ(FolderEntries(folder), std::vector<std::u16string>{u"Drovik.ini"});
        RemoveFolder(folder);
    }
}

// The backup is never read-only, even of a read-only file, so that the next
// backup can replace it.
TEST(WindowsFiles, TheBackupOfAReadOnlyFileIsNotReadOnly) {
    const std::u16string folder = NewFolder();
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    ::SetFileAttributesW(Wide(folder + u"Drovik.ini"), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CopyFileReplacing(folder + u"Drovik.ini", folder + u"Drovik.ini.v012"));
    EXPECT_FALSE(::GetFileAttributesW(Wide(folder + u"Drovik.ini.v012")) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(CheckReplaceable(folder + u"Drovik.ini.v012"));
    EXPECT_TRUE(CopyFileReplacing(folder + u"Drovik.ini", folder + u"Drovik.ini.v012"));
    EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini.v012"), OldContent);
    RemoveFolder(folder);
}

// The backup reaches the disk before it takes the earlier one's place: when
// it cannot be flushed, the earlier backup stays whole and the copy fails.
TEST(WindowsFiles, ABackupThatCannotReachTheDiskLeavesTheEarlierOne) {
    const std::u16string folder = NewFolder();
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini.v012", "earlier backup"));
    stage = Stage{};
    stage.failFlush = true;
    FileOutcome copied;
    {
        const SwappedCalls swapped(StagedCalls());
        copied = CopyFileReplacing(folder + u"Drovik.ini", folder + u"Drovik.ini.v012");
    }
    EXPECT_FALSE(copied);
    ExpectOneLineReason(copied.reason);
    EXPECT_EQ(ReadIfThere(folder + u"Drovik.ini.v012"), "earlier backup");
    EXPECT_EQ(FolderEntries(folder).size(), 2u);
    RemoveFolder(folder);
}

bool IsTemporaryNameFor(const std::u16string& name, std::u16string_view target) {
    const std::u16string prefix = u"." + std::u16string(target) + u".~update-";
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    for (const char16_t c : name.substr(prefix.size()))
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    return true;
}

// The new content is written to a hidden file of a name that no user file
// has, beside its target, which the next run recognises.
TEST(WindowsFiles, TheNewContentGoesThroughAHiddenTemporaryFileOfADistinctiveName) {
    const std::u16string folder = NewFolder();
    ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", OldContent));
    struct Case {
        const char16_t* target;
        bool isSave;
    };
    for (const Case& c : {Case{u"Drovik.ini", true}, Case{u"Drovik.ini.v012", false}, Case{u"Drovik.ini.v012", false}}) {
        SCOPED_TRACE(U8(c.target));
        stage = Stage{};
        {
            const SwappedCalls swapped(StagedCalls());
            const FileOutcome done = c.isSave ? ReplaceFileContent(folder + c.target, NewContent)
                                              : CopyFileReplacing(folder + u"Drovik.ini", folder + c.target);
            EXPECT_TRUE(done) << U8(done.reason);
        }
        const std::u16string name = stage.replacement.substr(stage.replacement.rfind(u'\\') + 1);
        EXPECT_TRUE(IsTemporaryNameFor(name, c.target)) << U8(stage.replacement);
        EXPECT_EQ(stage.replacement.substr(0, stage.replacement.size() - name.size()).ends_with(
                      folder.substr(folder.size() - 20)), true)
            << "not beside its target: " << U8(stage.replacement);
        EXPECT_NE(stage.replacementAttributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(stage.replacementAttributes & FILE_ATTRIBUTE_HIDDEN);
    }
    EXPECT_FALSE(::GetFileAttributesW(Wide(folder + u"Drovik.ini")) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(::GetFileAttributesW(Wide(folder + u"Drovik.ini.v012")) & FILE_ATTRIBUTE_HIDDEN);
    RemoveFolder(folder);
}

// A killed run's temporary file goes at the next save of the same target;
// nothing else does, however close its name.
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

    EXPECT_TRUE(ReplaceFileContent(folder + u"Drovik.ini", NewContent));
    EXPECT_TRUE(CopyFileReplacing(folder + u"Drovik.ini", folder + u"Drovik.ini.v012"));

    std::vector<std::u16string> expected = kept;
    expected.insert(expected.end(), {u"Drovik.ini", u"Drovik.ini.v012", u".Drovik.ini.~update-Folder"});
    std::vector<std::u16string> names = FolderEntries(folder);
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    RemoveFolder(folder);
}

// Configuration paths around the classic limit of 260 characters, where the
// temporary files' longer names cross it before the target's does.
TEST(WindowsFiles, PathsOnEitherSideOfTheClassicLimitAreSavedAndBackedUp) {
    const std::u16string base = NewFolder();
    for (std::size_t length = 230; length <= 300; ++length) {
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
        const FileOutcome replaceable = CheckReplaceable(path);
        EXPECT_TRUE(replaceable) << U8(replaceable.reason);
        const FileOutcome backupPlace = CheckReplaceable(path + u".v012");
        EXPECT_TRUE(backupPlace) << U8(backupPlace.reason);
        const FileOutcome copied = CopyFileReplacing(path, path + u".v012");
        EXPECT_TRUE(copied) << U8(copied.reason);
        const FileOutcome saved = ReplaceFileContent(path, NewContent);
        EXPECT_TRUE(saved) << U8(saved.reason);
        EXPECT_EQ(ReadIfThere(u"\\\\?\\" + path), NewContent);
        EXPECT_EQ(ReadIfThere(u"\\\\?\\" + path + u".v012"), OldContent);
        std::vector<std::u16string> names = FolderEntries(u"\\\\?\\" + folder);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
        ::DeleteFileW(Wide(u"\\\\?\\" + path));
        ::DeleteFileW(Wide(u"\\\\?\\" + path + u".v012"));
    }
    RemoveFolder(u"\\\\?\\" + base);
}

}  // namespace
