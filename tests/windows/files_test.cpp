// The Windows file operations on the real file system: reads, the backup
// copy, and the atomic save, which must fail without losing anything or
// leaving a temporary file behind when the file is read-only or in use.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "test_support.h"

namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// A new empty folder for each test, with its full path ending in '\'.
std::u16string NewFolder() {
    static int counter = 0;
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    // Process ids repeat from one run to the next under Wine; the time does not.
    static const std::string run = std::to_string(::GetTickCount64());
    const std::u16string folder = reinterpret_cast<const char16_t*>(current) + std::u16string(u"\\files-windows-") +
                                  U16(run + "-" + std::to_string(++counter));
    ::CreateDirectoryW(Wide(folder), nullptr);
    return folder + u"\\";
}

void WriteBytes(const std::u16string& path, const std::string& bytes) {
    const HANDLE file = ::CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::string ReadBytes(const std::u16string& path) {
    const FileReadResult read = ReadWholeFile(path);
    EXPECT_EQ(read.status, FileReadStatus::Read) << U8(path);
    return read.bytes;
}

std::vector<std::u16string> FolderEntries(const std::u16string& folder) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Wide(folder + u"*"), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::u16string name = reinterpret_cast<const char16_t*>(found.cFileName);
        if (name != u"." && name != u"..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

const std::string OldContent = "[General]\r\nCount=1\r\nName0=old\r\n";
const std::string NewContent = "[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=old\r\n";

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

}  // namespace
