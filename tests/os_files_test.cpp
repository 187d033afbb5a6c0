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
#include <vector>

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
    const UpdateRunPlatform native = NativeUpdateRunPlatform();
};

// Bytes that a text mode, a code page or a lost last byte would change.
const std::string AwkwardBytes = std::string("[General]\r\nName0=a\0b\xFF\xFE\r\rlast", 28);
const std::string NewBytes = "[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=a\r\n";

TEST_F(OsFiles, AFileIsReadByteForByteAndAMissingOneSaysWhy) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    const FileReadResult read = native.readWholeFile(In("Drovik.ini"));
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(std::string_view(read.bytes), AwkwardBytes);
    EXPECT_TRUE(IsReadableFile(In("Drovik.ini")));

    const FileReadResult missing = native.readWholeFile(In("absent.ini"));
    EXPECT_EQ(missing.status, FileReadStatus::Missing);
    EXPECT_FALSE(missing.reason.empty());
    fs::create_directory(folder / "folder.ini");
    EXPECT_EQ(native.readWholeFile(In("folder.ini")).status, FileReadStatus::NotAFile);
    EXPECT_FALSE(IsReadableFile(In("folder.ini")));
}

// A file read in pieces by its name gives its bytes in order, in pieces no
// larger than the buffer, stops when asked, and names the file it read.
TEST_F(OsFiles, AFileReadInPiecesGivesItsBytesInOrderAndStopsWhenAsked) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    const FileLookup identified = native.identifyFile(In("Drovik.ini"), LinkUse::Follow);
    for (const std::size_t size : {std::size_t{1}, std::size_t{5}, AwkwardBytes.size(), std::size_t{1} << 16}) {
        SCOPED_TRACE("pieces of " + std::to_string(size));
        std::vector<char> buffer(size);
        std::string whole;
        bool tooLarge = false;
        const FileLookup read =
            native.readFileInPieces(In("Drovik.ini"), buffer.data(), size, [&](std::string_view piece) {
                tooLarge = tooLarge || piece.empty() || piece.size() > size;
                whole += piece;
                return true;
            });
        EXPECT_EQ(read.status, FileReadStatus::Read) << U8(read.reason);
        EXPECT_TRUE(IsSameVersion(read.identity, identified.identity));
        EXPECT_EQ(whole, AwkwardBytes);
        EXPECT_FALSE(tooLarge);

        int pieces = 0;
        EXPECT_EQ(native.readFileInPieces(In("Drovik.ini"), buffer.data(), size,
                                          [&](std::string_view) { return ++pieces < 2; })
                      .status,
                  FileReadStatus::Read);
        EXPECT_EQ(pieces, size < AwkwardBytes.size() ? 2 : 1);
    }
    char buffer[8];
    const auto never = [](std::string_view) {
        ADD_FAILURE() << "a piece of no file";
        return true;
    };
    const FileLookup missing = native.readFileInPieces(In("absent.ini"), buffer, sizeof buffer, never);
    EXPECT_EQ(missing.status, FileReadStatus::Missing);
    EXPECT_FALSE(missing.reason.empty());
    fs::create_directory(folder / "folder.ini");
    EXPECT_EQ(native.readFileInPieces(In("folder.ini"), buffer, sizeof buffer, never).status, FileReadStatus::NotAFile);
    WriteFile(folder / "empty.ini", "");
    EXPECT_EQ(native.readFileInPieces(In("empty.ini"), buffer, sizeof buffer, never).status, FileReadStatus::Read);
}

TEST_F(OsFiles, TheSaveWritesThePiecesInOrderAndReadsThemBackFromDisk) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    std::string readBack;
    const FileOutcome saved = SaveWhole(In("Drovik.ini"), {NewBytes.substr(0, 5), "", NewBytes.substr(5)}, &readBack);
    EXPECT_TRUE(saved.done) << U8(saved.reason);
    EXPECT_EQ(readBack, NewBytes);
    EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), NewBytes);
    EXPECT_EQ(Names(), std::set<std::string>{"Drovik.ini"});
}

// A save rolled back at any step before its commit changes nothing and
// leaves nothing behind.
TEST_F(OsFiles, ASaveRolledBackChangesNothing) {
    const UpdateRunPlatform platform = NativeUpdateRunPlatform();
    for (int steps = 1; steps <= 4; ++steps) {
        SCOPED_TRACE("steps " + std::to_string(steps));
        WriteFile(folder / "Drovik.ini", AwkwardBytes);
        FileSave save;
        ASSERT_TRUE(BeginFileSave(platform, In("Drovik.ini"), LinkUse::Follow, save).done);
        bool stepped = true;
        if (steps > 1) stepped = stepped && WriteFileSave(platform, save, NewBytes).done;
        if (steps > 2) stepped = stepped && FlushFileSave(platform, save).done;
        if (steps > 3) stepped = stepped && SealFileSave(platform, save, In("Drovik.ini")).done;
        EXPECT_TRUE(stepped);
        EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), AwkwardBytes);
        RollBackFileSave(platform, save);
        RollBackFileSave(platform, save);
        EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), AwkwardBytes);
        EXPECT_EQ(Names(), std::set<std::string>{"Drovik.ini"});
    }
}

// The identity of a file: one file under two names is the same, a file
// changed in place is a new version of it, another file is another.
TEST_F(OsFiles, AFileIsKnownByItsIdentityAndItsVersion) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    const FileLookup first = native.identifyFile(In("Drovik.ini"), LinkUse::Follow);
    ASSERT_EQ(first.status, FileReadStatus::Read);
    const FileReadResult read = native.readWholeFile(In("Drovik.ini"));
    EXPECT_TRUE(IsSameVersion(read.identity, first.identity));
    EXPECT_TRUE(IsSameVersion(
        native.identifyFile((folder / "." / "Drovik.ini").u16string(), LinkUse::Follow).identity, first.identity));

    {
        std::ofstream out(folder / "Drovik.ini", std::ios::binary | std::ios::app);
        out << "Name9=x\r\n";
    }
    const FileLookup edited = native.identifyFile(In("Drovik.ini"), LinkUse::Follow);
    EXPECT_TRUE(IsSameFile(edited.identity, first.identity));
    EXPECT_FALSE(IsSameVersion(edited.identity, first.identity));

    WriteFile(folder / "Other.ini", AwkwardBytes);
    EXPECT_FALSE(IsSameFile(native.identifyFile(In("Other.ini"), LinkUse::Follow).identity, first.identity));
    EXPECT_EQ(native.identifyFile(In("absent.ini"), LinkUse::Follow).status, FileReadStatus::Missing);
    fs::create_directory(folder / "folder.ini");
    EXPECT_EQ(native.identifyFile(In("folder.ini"), LinkUse::Follow).status, FileReadStatus::NotAFile);
}

// Bytes in which every piece differs from every other, and line ends, NUL
// and high bytes recur: a piece lost, repeated, moved or cut shows.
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

// Sizes around the pieces in which a new file is read back: none, one byte,
// a piece short of a byte, exactly one, one and a byte, several and a part.
constexpr std::size_t ReadBackPiece = std::size_t{1} << 20;
const std::size_t SaveSizes[] = {0, 1, ReadBackPiece - 1, ReadBackPiece, ReadBackPiece + 1, SeveralPiecesAndAPart};

// Saves of every size over an older, longer file, and a first save where no
// file was: whole, byte for byte, read back as written, nothing of the old
// file's tail left and nothing left beside them.
TEST_F(OsFiles, FilesOfEverySizeAreSavedWhole) {
    for (const std::size_t size : SaveSizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string bytes = PatternedBytes(size);
        const std::string older = PatternedBytes(size + ReadBackPiece / 2 + 7).substr(3);
        WriteFile(folder / "Drovik.ini", older);
        std::string readBack;
        const FileOutcome saved = SaveWhole(In("Drovik.ini"), {bytes}, &readBack);
        EXPECT_TRUE(saved.done) << U8(saved.reason);
        EXPECT_TRUE(readBack == bytes) << "the bytes read back are not those written";
        EXPECT_TRUE(ReadIfPresent(folder / "Drovik.ini") == bytes) << "the saved file is not the content";

        fs::remove(folder / "Drovik.ini.v012");
        EXPECT_TRUE(SaveWhole(In("Drovik.ini.v012"), {bytes}, nullptr, In("Drovik.ini")).done);
        EXPECT_TRUE(ReadIfPresent(folder / "Drovik.ini.v012") == bytes) << "the first backup is not the file";
        EXPECT_EQ(Names(), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
    }
}

TEST_F(OsFiles, WhatCannotBeReplacedIsToldBeforeAnythingIsWritten) {
    EXPECT_TRUE(native.checkReplaceable(In("Drovik.ini.v012"), LinkUse::Follow, {}).done)
        << "a file not there yet can be made";
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    EXPECT_TRUE(native.checkReplaceable(In("Drovik.ini"), LinkUse::Follow, {}).done);
    MakeReadOnly(In("Drovik.ini"));
    const FileOutcome readOnly = native.checkReplaceable(In("Drovik.ini"), LinkUse::Follow, {});
    EXPECT_FALSE(readOnly.done);
    EXPECT_FALSE(readOnly.reason.empty());
    EXPECT_FALSE(native.checkReplaceable(In("no such folder/Drovik.ini"), LinkUse::Follow, {}).done);
    fs::create_directory(folder / "folder.ini");
    EXPECT_FALSE(native.checkReplaceable(In("folder.ini"), LinkUse::Follow, {}).done);
    EXPECT_EQ(Names(), (std::set<std::string>{"Drovik.ini", "folder.ini"}));
}

// A killed run's temporary file goes with the next save; a file of the
// user's that merely looks alike stays.
TEST_F(OsFiles, OnlyLeftoversOfAKilledRunAreRemoved) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    WriteFile(folder / ".Drovik.ini.~update-K1lled", "partial copy");
    WriteFile(folder / ".Drovik.ini.old123", "the user's");
    WriteFile(folder / "Drovik.ini.old", "the user's");
    EXPECT_TRUE(SaveWhole(In("Drovik.ini"), {NewBytes}).done);
    EXPECT_EQ(Names(), (std::set<std::string>{"Drovik.ini", ".Drovik.ini.old123", "Drovik.ini.old"}));
}

TEST_F(OsFiles, TheLockIsTakenAndGivenBackAgainAndAgain) {
    WriteFile(folder / "Drovik.ini", AwkwardBytes);
    for (int round = 0; round < 3; ++round) {
        ConfigurationLock lock = native.lockConfiguration(In("Drovik.ini"), WaitForever);
        ASSERT_TRUE(lock.held) << U8(lock.reason);
        native.unlockConfiguration(lock);
        EXPECT_FALSE(lock.held);
    }
    EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), AwkwardBytes);
}

}  // namespace
