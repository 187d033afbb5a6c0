// The Linux file operations on the real file system, in a scratch folder:
// what they read, what they write, what they leave behind, and how they fail.
//
// Tests that need a permission to be refused run the operation as the user
// "nobody" when the tests run as root, since root passes every permission
// check; other failures use things that fail for root too (a folder, a FIFO,
// a dangling symbolic link, a missing folder, a file size limit).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os/os.h"
#include "linux_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t NobodyId = 65534;

mode_t PermissionsOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Runs `operation` in a child process, after `prepare`, and tells whether it
// answered true; the child's limits and identity go with it.
bool RunInChild(const std::function<void()>& prepare, const std::function<bool()>& operation) {
    const pid_t child = ::fork();
    if (child == 0) {
        prepare();
        ::_exit(operation() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `operation` as "nobody", also a member of `groups`.
bool RunAsNobody(const std::vector<gid_t>& groups, const std::function<bool()>& operation) {
    return RunInChild(
        [&] {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
                ::_exit(2);
        },
        operation);
}

// Runs `operation` as a user whom permissions bind: ourselves, or "nobody"
// when we are root.
bool RunUnprivileged(const std::function<bool()>& operation) {
    if (::geteuid() != 0) return operation();
    return RunAsNobody({}, operation);
}

struct stat StatusOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

class LinuxFiles : public testing::Test {
protected:
    void SetUp() override {
        folder = MakeScratchFolder("files").string();
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { RemoveScratchFolder(folder); }
    std::string In(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
};

// Reading

TEST_F(LinuxFiles, ReadsEveryByteOfAFileLargerThanOneChunk) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    WriteBytes(In("Drovik.ini"), bytes);
    const FileReadResult read = ReadWholeFile(U16(In("Drovik.ini")));
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(read.bytes, bytes);
}

TEST_F(LinuxFiles, ReadsAnEmptyFile) {
    WriteBytes(In("Drovik.ini"), "");
    const FileReadResult read = ReadWholeFile(U16(In("Drovik.ini")));
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(read.bytes, "");
    EXPECT_TRUE(IsReadableFile(U16(In("Drovik.ini"))));
}

TEST_F(LinuxFiles, PathsWithBytesThatAreNotUtf8Work) {
    const std::string odd = In("caf\xE9 \xFF");
    ASSERT_TRUE(fs::create_directory(odd));
    WriteBytes(odd + "/Drovik.ini", "old");
    EXPECT_EQ(ReadWholeFile(U16(odd + "/Drovik.ini")).bytes, "old");
    EXPECT_TRUE(ReplaceFileContent(U16(odd + "/Drovik.ini"), "new"));
    EXPECT_EQ(ReadBytes(odd + "/Drovik.ini"), "new");
    EXPECT_TRUE(CopyFileReplacing(U16(odd + "/Drovik.ini"), U16(odd + "/Drovik.ini.v012")));
    EXPECT_EQ(ReadBytes(odd + "/Drovik.ini.v012"), "new");
}

struct UnreadableCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& folder)> make;
    FileReadStatus status;
    const char* reason;  // as the read and the copy give it
};

void PrintTo(const UnreadableCase& unreadable, std::ostream* out) { *out << unreadable.name; }

class LinuxUnreadable : public LinuxFiles, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(LinuxUnreadable, IsToldApartAndNeverBlocks) {
    const std::string path = In("Drovik.ini");
    GetParam().make(path, folder);
    const FileReadResult read = ReadWholeFile(U16(path));
    EXPECT_EQ(read.status, GetParam().status);
    EXPECT_EQ(U8(read.reason), GetParam().reason);
    EXPECT_EQ(read.bytes, "");
    EXPECT_FALSE(IsReadableFile(U16(path)));
    const FileOutcome copied = CopyFileReplacing(U16(path), U16(In("Drovik.ini.v012")));
    EXPECT_FALSE(copied);
    EXPECT_EQ(U8(copied.reason), GetParam().reason);
    EXPECT_FALSE(fs::exists(fs::symlink_status(In("Drovik.ini.v012"))));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinuxUnreadable,
    testing::Values(
        UnreadableCase{"Missing", [](const std::string&, const std::string&) {}, FileReadStatus::Missing, "No such file or directory"},
        UnreadableCase{"Folder", [](const std::string& path, const std::string&) { fs::create_directory(path); },
                       FileReadStatus::NotAFile, "Not a regular file"},
        UnreadableCase{"Fifo", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0644); },
                       FileReadStatus::NotAFile, "Not a regular file"},
        UnreadableCase{"DanglingLink",
                       [](const std::string& path, const std::string&) { fs::create_symlink("nowhere.ini", path); },
                       FileReadStatus::Missing, "No such file or directory"},
        UnreadableCase{"LinkToFolder",
                       [](const std::string& path, const std::string& folder) {
                           fs::create_directory(folder + "/sub");
                           fs::create_symlink("sub", path);
                       },
                       FileReadStatus::NotAFile, "Not a regular file"},
        UnreadableCase{"LinkToDevice",
                       [](const std::string& path, const std::string&) { fs::create_symlink("/dev/null", path); },
                       FileReadStatus::NotAFile, "Not a regular file"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(LinuxFiles, AFileInsteadOfAFolderReadsAsMissing) {
    WriteBytes(In("file"), "x");
    EXPECT_EQ(ReadWholeFile(U16(In("file/Drovik.ini"))).status, FileReadStatus::Missing);
}

TEST_F(LinuxFiles, AFileWithoutReadPermissionIsDenied) {
    WriteBytes(In("Drovik.ini"), "secret", 0000);
    EXPECT_TRUE(RunUnprivileged([&] {
        const FileReadResult read = ReadWholeFile(U16(In("Drovik.ini")));
        return read.status == FileReadStatus::Denied && read.bytes.empty() && !IsReadableFile(U16(In("Drovik.ini")));
    }));
}

TEST_F(LinuxFiles, ALinkToAFileReadsTheFile) {
    WriteBytes(In("real.ini"), "content");
    fs::create_symlink("real.ini", In("Drovik.ini"));
    EXPECT_TRUE(IsReadableFile(U16(In("Drovik.ini"))));
    EXPECT_EQ(ReadWholeFile(U16(In("Drovik.ini"))).bytes, "content");
}

TEST(LinuxExecutableDirectory, IsTheFolderOfTheRunningProgramWithItsSeparator) {
    const PathResult directory = GetExecutableDirectory();
    ASSERT_TRUE(directory.found);
    EXPECT_EQ(U8(directory.path), fs::canonical("/proc/self/exe").parent_path().string() + "/");
}

// Replacing a file's content

class LinuxReplacePermissions : public LinuxFiles, public testing::WithParamInterface<mode_t> {};

TEST_P(LinuxReplacePermissions, AreKeptWithTheNewContent) {
    WriteBytes(In("Drovik.ini"), "old", GetParam());
    ASSERT_EQ(PermissionsOf(In("Drovik.ini")), GetParam());
    EXPECT_TRUE(ReplaceFileContent(U16(In("Drovik.ini")), "new content"));
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), "new content");
    EXPECT_EQ(PermissionsOf(In("Drovik.ini")), GetParam());
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini"});
}

INSTANTIATE_TEST_SUITE_P(Modes, LinuxReplacePermissions, testing::Values(0600, 0640, 0664, 0604, 0755, 0700));

TEST_F(LinuxFiles, ReplaceKeepsTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    WriteBytes(In("Drovik.ini"), "old");
    ASSERT_EQ(::chown(In("Drovik.ini").c_str(), NobodyId, NobodyId), 0);
    EXPECT_TRUE(ReplaceFileContent(U16(In("Drovik.ini")), "new"));
    struct stat info {};
    ASSERT_EQ(::stat(In("Drovik.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, NobodyId);
    EXPECT_EQ(info.st_gid, NobodyId);
}

// A member of the file's group who is not its owner saves it, and takes the
// backup: the new files are the saver's, but the group stays, so that the
// owner and the other members keep their access.
TEST_F(LinuxFiles, ReplaceAndCopyByAnotherMemberOfTheGroupKeepTheGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can set up a file shared with another user";
    const std::optional<gid_t> shared = SharedGroupId();
    if (!shared) GTEST_SKIP() << "no \"users\" group";
    fs::create_directory(In("shared"));
    ASSERT_EQ(::chown(In("shared").c_str(), 0, *shared), 0);
    ::chmod(In("shared").c_str(), 0775);
    WriteBytes(In("shared/Drovik.ini"), "old", 0664);
    ASSERT_EQ(::chown(In("shared/Drovik.ini").c_str(), 0, *shared), 0);

    EXPECT_TRUE(RunAsNobody({*shared}, [&] {
        return CopyFileReplacing(U16(In("shared/Drovik.ini")), U16(In("shared/Drovik.ini.v012"))).done &&
               ReplaceFileContent(U16(In("shared/Drovik.ini")), "new").done;
    }));
    EXPECT_EQ(ReadBytes(In("shared/Drovik.ini")), "new");
    EXPECT_EQ(ReadBytes(In("shared/Drovik.ini.v012")), "old");
    for (const char* name : {"shared/Drovik.ini", "shared/Drovik.ini.v012"}) {
        SCOPED_TRACE(name);
        const struct stat info = StatusOf(In(name));
        EXPECT_EQ(info.st_uid, NobodyId);
        EXPECT_EQ(info.st_gid, *shared);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
    }
}

TEST_F(LinuxFiles, ReplaceWritesLargeContentWhole) {
    std::string bytes;
    for (int i = 0; i < 1 << 20; ++i) bytes += static_cast<char>(i % 251);
    WriteBytes(In("Drovik.ini"), "old");
    EXPECT_TRUE(ReplaceFileContent(U16(In("Drovik.ini")), bytes));
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), bytes);
}

TEST_F(LinuxFiles, ReplaceWritesThroughSymbolicLinksToTheirTarget) {
    fs::create_directory(In("real"));
    WriteBytes(In("real/Drovik.ini"), "old", 0640);
    fs::create_symlink("real/Drovik.ini", In("middle.ini"));
    fs::create_symlink("middle.ini", In("Drovik.ini"));

    EXPECT_TRUE(ReplaceFileContent(U16(In("Drovik.ini")), "new"));
    EXPECT_TRUE(fs::is_symlink(In("Drovik.ini")));
    EXPECT_EQ(fs::read_symlink(In("Drovik.ini")), "middle.ini");
    EXPECT_EQ(fs::read_symlink(In("middle.ini")), "real/Drovik.ini");
    EXPECT_EQ(ReadBytes(In("real/Drovik.ini")), "new");
    EXPECT_EQ(PermissionsOf(In("real/Drovik.ini")), 0640u);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "middle.ini", "real"}));
    EXPECT_EQ(NamesIn(In("real")), std::set<std::string>{"Drovik.ini"});
}

struct ReplaceFailureCase {
    const char* name;
    std::function<void(const std::string& folder)> make;  // what stands at <folder>/Drovik.ini
    const char* reason;
};

void PrintTo(const ReplaceFailureCase& failure, std::ostream* out) { *out << failure.name; }

class LinuxReplaceFailure : public LinuxFiles, public testing::WithParamInterface<ReplaceFailureCase> {};

TEST_P(LinuxReplaceFailure, ChangesAndLeavesNothing) {
    GetParam().make(folder);
    const std::set<std::string> namesBefore = NamesIn(folder);
    const FileOutcome outcome = ReplaceFileContent(U16(In("Drovik.ini")), "new");
    EXPECT_FALSE(outcome);
    EXPECT_EQ(U8(outcome.reason), GetParam().reason);
    EXPECT_EQ(NamesIn(folder), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinuxReplaceFailure,
    testing::Values(ReplaceFailureCase{"Missing", [](const std::string&) {}, "No such file or directory"},
                    ReplaceFailureCase{"Folder",
                                       [](const std::string& folder) { fs::create_directory(folder + "/Drovik.ini"); },
                                       "Not a regular file"},
                    ReplaceFailureCase{"DanglingLink",
                                       [](const std::string& folder) {
                                           fs::create_symlink("nowhere.ini", folder + "/Drovik.ini");
                                       },
                                       "No such file or directory"},
                    ReplaceFailureCase{"Fifo",
                                       [](const std::string& folder) {
                                           ::mkfifo((folder + "/Drovik.ini").c_str(), 0644);
                                       },
                                       "Not a regular file"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The new file is read back from the disk and judged before it takes the
// old one's place; when the check rejects it, the old file stays and the new
// one goes, and the check's reason is the outcome's.
TEST_F(LinuxFiles, ReplaceRejectedByTheCheckLeavesTheFileAndNoTemporaryFile) {
    WriteBytes(In("Drovik.ini"), "old", 0640);
    std::string judged;
    const FileOutcome outcome = ReplaceFileContent(
        U16(In("Drovik.ini")),
        [](const ContentWriter& write) { return write("new ") && write("in ") && write("pieces"); },
        [&judged](std::string_view bytesOnDisk) {
            judged = bytesOnDisk;
            return std::u16string(u"The new file does not read back as written");
        });
    EXPECT_FALSE(outcome);
    EXPECT_EQ(U8(outcome.reason), "The new file does not read back as written");
    EXPECT_EQ(judged, "new in pieces");
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), "old");
    EXPECT_EQ(PermissionsOf(In("Drovik.ini")), 0640u);
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini"});
}

// A killed run's temporary files are removed by the next save of the same
// file; hidden copies that the user named much like them are not.
TEST_F(LinuxFiles, SavingRemovesOurLeftoversAndNothingOfTheUsers) {
    WriteBytes(In("Drovik.ini"), "old");
    const std::set<std::string> users = {".Drovik.ini.old123", ".Drovik.ini.v012.old123", ".Drovik.ini.ab12CD"};
    for (const std::string& name : users) WriteBytes(In(name), "user's " + name);
    WriteBytes(In(".Drovik.ini.~update-Ab12Cd"), "partial");
    WriteBytes(In(".Drovik.ini.v012.~update-zz99ZZ"), "partial");

    EXPECT_TRUE(CopyFileReplacing(U16(In("Drovik.ini")), U16(In("Drovik.ini.v012"))));
    EXPECT_TRUE(ReplaceFileContent(U16(In("Drovik.ini")), "new"));

    std::set<std::string> expected = users;
    expected.insert({"Drovik.ini", "Drovik.ini.v012"});
    EXPECT_EQ(NamesIn(folder), expected);
    for (const std::string& name : users) EXPECT_EQ(ReadBytes(In(name)), "user's " + name) << name;
}

TEST_F(LinuxFiles, ReplaceInAMissingFolderFails) {
    EXPECT_FALSE(ReplaceFileContent(U16(In("absent/Drovik.ini")), "new"));
    EXPECT_FALSE(fs::exists(In("absent")));
}

TEST_F(LinuxFiles, ReplaceInAReadOnlyFolderFailsAndChangesNothing) {
    fs::create_directory(In("locked"));
    WriteBytes(In("locked/Drovik.ini"), "old", 0666);
    ::chmod(In("locked").c_str(), 0555);
    EXPECT_TRUE(RunUnprivileged([&] {
        return ReplaceFileContent(U16(In("locked/Drovik.ini")), "new").reason == u"Permission denied";
    }));
    EXPECT_EQ(ReadBytes(In("locked/Drovik.ini")), "old");
    EXPECT_EQ(NamesIn(In("locked")), std::set<std::string>{"Drovik.ini"});
}

TEST_F(LinuxFiles, ReplaceOnAFullDiskFailsAndLeavesNoTemporaryFile) {
    WriteBytes(In("Drovik.ini"), "old");
    const std::string large(64 * 1024, 'x');
    // A file size limit stands in for a full disk: writes beyond it fail.
    const bool failed = RunInChild(
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] { return ReplaceFileContent(U16(In("Drovik.ini")), large).reason == u"File too large"; });
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), "old");
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini"});
}

// Copying

TEST_F(LinuxFiles, CopyReplacesAnExistingTarget) {
    WriteBytes(In("Drovik.ini"), "original");
    WriteBytes(In("Drovik.ini.v012"), "an earlier, longer backup");
    EXPECT_TRUE(CopyFileReplacing(U16(In("Drovik.ini")), U16(In("Drovik.ini.v012"))));
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "original");
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), "original");
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
}

TEST_F(LinuxFiles, CopyCreatesAnAbsentTarget) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    WriteBytes(In("Drovik.ini"), bytes);
    EXPECT_TRUE(CopyFileReplacing(U16(In("Drovik.ini")), U16(In("Drovik.ini.v012"))));
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), bytes);
}

class LinuxCopyPermissions : public LinuxFiles, public testing::WithParamInterface<std::pair<mode_t, mode_t>> {};

// The copy has the source's permissions, with the owner's write bit: a copy
// of a read-only file must not block the next copy.
TEST_P(LinuxCopyPermissions, AreTheSourcesWithTheOwnersWriteBit) {
    const auto [source, copy] = GetParam();
    WriteBytes(In("Drovik.ini"), "original", source);
    EXPECT_TRUE(CopyFileReplacing(U16(In("Drovik.ini")), U16(In("Drovik.ini.v012"))));
    EXPECT_EQ(PermissionsOf(In("Drovik.ini.v012")), copy);
    EXPECT_EQ(PermissionsOf(In("Drovik.ini")), source);
    EXPECT_TRUE(CheckReplaceable(U16(In("Drovik.ini.v012"))));
}

INSTANTIATE_TEST_SUITE_P(Modes, LinuxCopyPermissions,
                         testing::Values(std::pair<mode_t, mode_t>{0444, 0644}, std::pair<mode_t, mode_t>{0400, 0600},
                                         std::pair<mode_t, mode_t>{0640, 0640}, std::pair<mode_t, mode_t>{0555, 0755}));

TEST_F(LinuxFiles, CopyOfAMissingSourceFailsAndLeavesTheTarget) {
    WriteBytes(In("Drovik.ini.v012"), "earlier backup");
    EXPECT_FALSE(CopyFileReplacing(U16(In("Drovik.ini")), U16(In("Drovik.ini.v012"))));
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "earlier backup");
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini.v012"});
}

TEST_F(LinuxFiles, CopyResolvesBareNamesAgainstTheCurrentDirectory) {
    WriteBytes(In("Drovik.ini"), "here");
    const bool copied = RunInChild([&] { (void)!::chdir(folder.c_str()); },
                                   [] { return CopyFileReplacing(u"Drovik.ini", u"Drovik.ini.v012").done; });
    EXPECT_TRUE(copied);
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "here");
}

TEST_F(LinuxFiles, CopyIntoAReadOnlyFolderFailsAndLeavesNothing) {
    fs::create_directory(In("locked"));
    WriteBytes(In("Drovik.ini"), "original");
    ::chmod(In("locked").c_str(), 0555);
    EXPECT_TRUE(RunUnprivileged(
        [&] { return !CopyFileReplacing(U16(In("Drovik.ini")), U16(In("locked/Drovik.ini.v012"))); }));
    EXPECT_TRUE(NamesIn(In("locked")).empty());
}

TEST_F(LinuxFiles, CopyIntoAMissingFolderFails) {
    WriteBytes(In("Drovik.ini"), "original");
    EXPECT_FALSE(CopyFileReplacing(U16(In("Drovik.ini")), U16(In("absent/Drovik.ini.v012"))));
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini"});
}

TEST_F(LinuxFiles, CopyOnAFullDiskFailsAndLeavesTheEarlierBackup) {
    WriteBytes(In("Drovik.ini"), std::string(64 * 1024, 'x'));
    WriteBytes(In("Drovik.ini.v012"), "earlier backup");
    const bool failed = RunInChild(
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] { return !CopyFileReplacing(U16(In("Drovik.ini")), U16(In("Drovik.ini.v012"))); });
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "earlier backup");
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
}

// One run at a time

// Whether another holder could take the folder's lock now, without waiting.
bool FolderLockIsFree(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST_F(LinuxFiles, TheLockHoldsTheFolderThroughTheSaveUntilReleased) {
    WriteBytes(In("Drovik.ini"), "old");
    ConfigurationLock lock = LockConfiguration(U16(In("Drovik.ini")));
    ASSERT_TRUE(lock.held) << U8(lock.reason);
    EXPECT_FALSE(FolderLockIsFree(folder));
    EXPECT_TRUE(ReplaceFileContent(U16(In("Drovik.ini")), "new"));
    EXPECT_FALSE(FolderLockIsFree(folder)) << "the save released the lock";
    UnlockConfiguration(lock);
    EXPECT_FALSE(lock.held);
    EXPECT_TRUE(FolderLockIsFree(folder));
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini"});
}

TEST_F(LinuxFiles, ALockThatCannotBeTakenSaysWhy) {
    const ConfigurationLock lock = LockConfiguration(U16(In("absent/Drovik.ini")));
    EXPECT_FALSE(lock.held);
    EXPECT_EQ(U8(lock.reason), "No such file or directory");
}

}  // namespace
