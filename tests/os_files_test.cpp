// The file operations of os/os.h as every OS must give them, run on the real
// file system of whichever OS the suite is built for (natively on Linux,
// under Wine for Windows). Each OS's own cases stay in tests/<os>/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "os/os.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A new empty folder for each test.
class OsFiles : public testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // Process ids repeat from one run to the next under Wine; the clock does not.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        folder = fs::temp_directory_path() / ("drovik-os-" + std::to_string(now) + "-" + std::to_string(++counter));
        ASSERT_TRUE(fs::create_directories(folder));
    }
    void TearDown() override {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(folder, error);
    }

    std::u16string In(const std::string& name) const { return (folder / name).u16string(); }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
    static void MakeReadOnly(const std::u16string& path) {
        fs::permissions(fs::path(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    fs::path folder;
};

// Bytes that a text mode, a code page or a lost last byte would change.
const std::string AwkwardBytes = std::string("[General]\r\nName0=a\0b\xFF\xFE\r\rlast", 28);
const std::string NewBytes = "[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=a\r\n";

TEST_F(OsFiles, AFileIsReadByteForByteAndAMissingOneSaysWhy) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    const FileReadResult read = ReadWholeFile(In("Drovik.ini"));
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(read.bytes, AwkwardBytes);
    EXPECT_TRUE(IsReadableFile(In("Drovik.ini")));

    const FileReadResult missing = ReadWholeFile(In("absent.ini"));
    EXPECT_EQ(missing.status, FileReadStatus::Missing);
    EXPECT_FALSE(missing.reason.empty());
    fs::create_directory(folder / "folder.ini");
    EXPECT_EQ(ReadWholeFile(In("folder.ini")).status, FileReadStatus::NotAFile);
    EXPECT_FALSE(IsReadableFile(In("folder.ini")));
}

TEST_F(OsFiles, TheSaveWritesThePiecesInOrderAndTheCheckSeesThemOnDisk) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    std::string checked;
    const FileOutcome saved = ReplaceFileContent(
        In("Drovik.ini"),
        [](const ContentWriter& write) { return write(NewBytes.substr(0, 5)) && write("") && write(NewBytes.substr(5)); },
        [&checked](std::string_view onDisk) {
            checked = onDisk;
            return std::u16string();
        });
    EXPECT_TRUE(saved.done) << U8(saved.reason);
    EXPECT_EQ(checked, NewBytes);
    EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), NewBytes);
    EXPECT_EQ(Names(), std::set<std::string>{"Drovik.ini"});
}

// A refused check, a piece that cannot be produced: the file stays as it
// was, nothing is left behind, and the reason is told.
TEST_F(OsFiles, ASaveThatIsNotCompleteChangesNothing) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    const FileOutcome rejected = ReplaceFileContent(
        In("Drovik.ini"), [](const ContentWriter& write) { return write(NewBytes); },
        [](std::string_view) { return std::u16string(u"does not read back"); });
    EXPECT_FALSE(rejected.done);
    EXPECT_EQ(rejected.reason, u"does not read back");
    const FileOutcome unproduced = ReplaceFileContent(
        In("Drovik.ini"), [](const ContentWriter& write) { return write(NewBytes.substr(0, 9)) && false; },
        [](std::string_view) { return std::u16string(); });
    EXPECT_FALSE(unproduced.done);
    EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), AwkwardBytes);
    EXPECT_EQ(Names(), std::set<std::string>{"Drovik.ini"});
}

TEST_F(OsFiles, TheBackupIsAWholeCopyThatIsNeverReadOnly) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    WriteFile(folder / "Drovik.ini.v012", "an earlier backup");
    MakeReadOnly(In("Drovik.ini"));
    const FileOutcome copied = CopyFileReplacing(In("Drovik.ini"), In("Drovik.ini.v012"));
    EXPECT_TRUE(copied.done) << U8(copied.reason);
    EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini.v012"), AwkwardBytes);
    EXPECT_EQ(Names(), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
    // The next run can replace it.
    EXPECT_TRUE(CheckReplaceable(In("Drovik.ini.v012")).done);
    EXPECT_FALSE(CopyFileReplacing(In("absent.ini"), In("copy.ini")).done);
    EXPECT_FALSE(fs::exists(folder / "copy.ini"));
}

// Bytes in which every piece of the copy differs from every other, and line
// ends, NUL and high bytes recur: a piece lost, repeated, moved or cut shows.
std::string PatternedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        constexpr char Awkward[] = {'\r', '\n', '\0', '\xFF', '\xFE', '='};
        bytes[i] = (i % 7 == 3) ? Awkward[(state >> 24) % sizeof Awkward] : static_cast<char>(state >> 24);
    }
    return bytes;
}

// Sizes around the copy's pieces: none, one byte, one piece short of a
// byte, exactly one piece, one piece and a byte, several pieces and a part.
const std::size_t CopySizes[] = {0,
                                 1,
                                 FileCopyPieceSize - 1,
                                 FileCopyPieceSize,
                                 FileCopyPieceSize + 1,
                                 3 * FileCopyPieceSize + FileCopyPieceSize / 3};

// The backup and the save of files of every size around the copy's pieces,
// over an older, longer file: whole, byte for byte, with nothing of the old
// file's tail left and nothing left beside them.
TEST_F(OsFiles, FilesOfEverySizeAroundTheCopysPiecesAreCopiedAndSavedWhole) {
    for (const std::size_t size : CopySizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string bytes = PatternedBytes(size);
        const std::string older = PatternedBytes(size + FileCopyPieceSize / 2 + 7).substr(3);
        WriteFile(folder / "Drovik.ini", bytes);
        WriteFile(folder / "Drovik.ini.v012", older);
        const FileOutcome copied = CopyFileReplacing(In("Drovik.ini"), In("Drovik.ini.v012"));
        EXPECT_TRUE(copied.done) << U8(copied.reason);
        EXPECT_TRUE(ReadIfPresent(folder / "Drovik.ini.v012") == bytes) << "the backup is not the file";

        // A first backup, where none was.
        fs::remove(folder / "Drovik.ini.v012");
        EXPECT_TRUE(CopyFileReplacing(In("Drovik.ini"), In("Drovik.ini.v012")).done);
        EXPECT_TRUE(ReadIfPresent(folder / "Drovik.ini.v012") == bytes) << "the first backup is not the file";

        // The save hands the check exactly what is on disk, whatever its size.
        WriteFile(folder / "Drovik.ini", older);
        std::string checked;
        const FileOutcome saved = ReplaceFileContent(
            In("Drovik.ini"), [&bytes](const ContentWriter& write) { return write(bytes); },
            [&checked](std::string_view onDisk) {
                checked = onDisk;
                return std::u16string();
            });
        EXPECT_TRUE(saved.done) << U8(saved.reason);
        EXPECT_TRUE(checked == bytes) << "the check was not handed the saved bytes";
        EXPECT_TRUE(ReadIfPresent(folder / "Drovik.ini") == bytes) << "the saved file is not the content";
        EXPECT_EQ(Names(), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
    }
}

TEST_F(OsFiles, WhatCannotBeReplacedIsToldBeforeAnythingIsWritten) {
    EXPECT_TRUE(CheckReplaceable(In("Drovik.ini.v012")).done) << "a file not there yet can be made";
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    EXPECT_TRUE(CheckReplaceable(In("Drovik.ini")).done);
    MakeReadOnly(In("Drovik.ini"));
    const FileOutcome readOnly = CheckReplaceable(In("Drovik.ini"));
    EXPECT_FALSE(readOnly.done);
    EXPECT_FALSE(readOnly.reason.empty());
    EXPECT_FALSE(CheckReplaceable(In("no such folder/Drovik.ini")).done);
    fs::create_directory(folder / "folder.ini");
    EXPECT_FALSE(CheckReplaceable(In("folder.ini")).done);
    EXPECT_EQ(Names(), (std::set<std::string>{"Drovik.ini", "folder.ini"}));
}

// A killed run's temporary file goes with the next save; a file of the
// user's that merely looks alike stays.
TEST_F(OsFiles, OnlyLeftoversOfAKilledRunAreRemoved) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    WriteFile(folder / ".Drovik.ini.~update-K1lled", "partial copy");
    WriteFile(folder / ".Drovik.ini.old123", "the user's");
    WriteFile(folder / "Drovik.ini.old", "the user's");
    EXPECT_TRUE(ReplaceFileContent(In("Drovik.ini"), NewBytes).done);
    EXPECT_EQ(Names(), (std::set<std::string>{"Drovik.ini", ".Drovik.ini.old123", "Drovik.ini.old"}));
}

TEST_F(OsFiles, TheLockIsTakenAndGivenBackAgainAndAgain) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    for (int round = 0; round < 3; ++round) {
        ConfigurationLock lock = LockConfiguration(In("Drovik.ini"));
        ASSERT_TRUE(lock.held) << U8(lock.reason);
        UnlockConfiguration(lock);
        EXPECT_FALSE(lock.held);
    }
    EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), AwkwardBytes);
}

}  // namespace
