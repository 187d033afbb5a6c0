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
#include <linux/fs.h>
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
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os/linux/system_calls.h"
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
    const UpdateRunPlatform native = NativeUpdateRunPlatform();
};

// Reading

TEST_F(LinuxFiles, ReadsEveryByteOfAFileLargerThanOneChunk) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    WriteBytes(In("Drovik.ini"), bytes);
    const FileReadResult read = native.readWholeFile(U16(In("Drovik.ini")));
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(std::string_view(read.bytes), bytes);
}

TEST_F(LinuxFiles, ReadsAnEmptyFile) {
    WriteBytes(In("Drovik.ini"), "");
    const FileReadResult read = native.readWholeFile(U16(In("Drovik.ini")));
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(read.bytes, "");
    EXPECT_TRUE(IsReadableFile(U16(In("Drovik.ini"))));
}

TEST_F(LinuxFiles, PathsWithBytesThatAreNotUtf8Work) {
    const std::string odd = In("caf\xE9 \xFF");
    ASSERT_TRUE(fs::create_directory(odd));
    WriteBytes(odd + "/Drovik.ini", "old");
    EXPECT_EQ(native.readWholeFile(U16(odd + "/Drovik.ini")).bytes, "old");
    EXPECT_TRUE(native.checkReplaceable(U16(odd + "/Drovik.ini"), LinkUse::Follow, {}));
    EXPECT_TRUE(SaveWhole(U16(odd + "/Drovik.ini.v012"), {"old"}, nullptr, U16(odd + "/Drovik.ini")));
    EXPECT_TRUE(SaveWhole(U16(odd + "/Drovik.ini"), {"new"}));
    EXPECT_EQ(ReadBytes(odd + "/Drovik.ini"), "new");
    EXPECT_EQ(ReadBytes(odd + "/Drovik.ini.v012"), "old");
    EXPECT_EQ(NamesIn(odd), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
}

struct UnreadableCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& folder)> make;
    FileReadStatus status;
    const char* reason;         // as the read and the lookup give it
    const char* replaceReason;  // why no new file may take its place; empty when one may
    // The lookup's, where it tells more than the read: a link that leads nowhere.
    std::optional<FileReadStatus> lookupStatus = std::nullopt;
};

void PrintTo(const UnreadableCase& unreadable, std::ostream* out) { *out << unreadable.name; }

class LinuxUnreadable : public LinuxFiles, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(LinuxUnreadable, IsToldApartAndNeverBlocks) {
    const std::string path = In("Drovik.ini");
    GetParam().make(path, folder);
    const std::set<std::string> namesBefore = NamesIn(folder);
    const FileReadResult read = native.readWholeFile(U16(path));
    EXPECT_EQ(read.status, GetParam().status);
    EXPECT_EQ(U8(read.reason), GetParam().reason);
    EXPECT_EQ(read.bytes, "");
    EXPECT_FALSE(IsReadableFile(U16(path)));
    const FileLookup lookup = native.identifyFile(U16(path), LinkUse::Follow);
    EXPECT_EQ(lookup.status, GetParam().lookupStatus.value_or(GetParam().status));
    EXPECT_EQ(U8(lookup.reason), GetParam().reason);
    const FileOutcome replaceable = native.checkReplaceable(U16(path), LinkUse::Follow, {});
    EXPECT_EQ(replaceable.done, *GetParam().replaceReason == '\0');
    EXPECT_EQ(U8(replaceable.reason), GetParam().replaceReason);
    EXPECT_EQ(NamesIn(folder), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinuxUnreadable,
    testing::Values(
        UnreadableCase{"Missing", [](const std::string&, const std::string&) {}, FileReadStatus::Missing,
                       "No such file or directory", ""},
        UnreadableCase{"Folder", [](const std::string& path, const std::string&) { fs::create_directory(path); },
                       FileReadStatus::NotAFile, "Not a regular file", "Not a regular file"},
        UnreadableCase{"Fifo", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0644); },
                       FileReadStatus::NotAFile, "Not a regular file", "Not a regular file"},
        UnreadableCase{"DanglingLink",
                       [](const std::string& path, const std::string&) { fs::create_symlink("nowhere.ini", path); },
                       FileReadStatus::Missing, "No such file or directory", "No such file or directory",
                       FileReadStatus::BrokenLink},
        UnreadableCase{"LinkToFolder",
                       [](const std::string& path, const std::string& folder) {
                           fs::create_directory(folder + "/sub");
                           fs::create_symlink("sub", path);
                       },
                       FileReadStatus::NotAFile, "Not a regular file", "Not a regular file"},
        UnreadableCase{"LinkToDevice",
                       [](const std::string& path, const std::string&) { fs::create_symlink("/dev/null", path); },
                       FileReadStatus::NotAFile, "Not a regular file", "Not a regular file"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(LinuxFiles, AFileInsteadOfAFolderReadsAsMissing) {
    WriteBytes(In("file"), "x");
    EXPECT_EQ(native.readWholeFile(U16(In("file/Drovik.ini"))).status, FileReadStatus::Missing);
    EXPECT_EQ(native.identifyFile(U16(In("file/Drovik.ini")), LinkUse::Follow).status, FileReadStatus::Missing);
}

TEST_F(LinuxFiles, AFileWithoutReadPermissionIsDenied) {
    WriteBytes(In("Drovik.ini"), "secret", 0000);
    EXPECT_TRUE(RunUnprivileged([&] {
        const FileReadResult read = native.readWholeFile(U16(In("Drovik.ini")));
        return read.status == FileReadStatus::Denied && read.bytes.empty() && !IsReadableFile(U16(In("Drovik.ini")));
    }));
}

TEST_F(LinuxFiles, ALinkToAFileReadsTheFile) {
    WriteBytes(In("real.ini"), "content");
    fs::create_symlink("real.ini", In("Drovik.ini"));
    EXPECT_TRUE(IsReadableFile(U16(In("Drovik.ini"))));
    const FileReadResult read = native.readWholeFile(U16(In("Drovik.ini")));
    EXPECT_EQ(read.bytes, "content");
    EXPECT_TRUE(IsSameVersion(read.identity, native.identifyFile(U16(In("real.ini")), LinkUse::Follow).identity));
}

TEST(LinuxExecutableDirectory, IsTheFolderOfTheRunningProgramWithItsSeparator) {
    const PathResult directory = NativeUpdateRunPlatform().getExecutableDirectory();
    ASSERT_TRUE(directory.found);
    EXPECT_EQ(U8(directory.path), fs::canonical("/proc/self/exe").parent_path().string() + "/");
}

// Which file, and which version of it

// Every name of one file is that file: a symbolic link, a hard link, another
// spelling of its folder. Every change to it is a new version, even one of
// the same size whose write time is then set back: the status change time,
// which no program can set, tells it.
TEST_F(LinuxFiles, AFileIsTheSameUnderEveryNameAndEveryChangeIsANewVersion) {
    WriteBytes(In("Drovik.ini"), "old");
    fs::create_symlink("Drovik.ini", In("link.ini"));
    fs::create_hard_link(In("Drovik.ini"), In("hard.ini"));
    fs::create_directory_symlink(folder, In("spelling"));
    const FileLookup first = native.identifyFile(U16(In("Drovik.ini")), LinkUse::Follow);
    ASSERT_EQ(first.status, FileReadStatus::Read);
    for (const std::string& name : {In("link.ini"), In("hard.ini"), In("spelling/Drovik.ini"), In("./Drovik.ini")})
        EXPECT_TRUE(IsSameVersion(native.identifyFile(U16(name), LinkUse::Follow).identity, first.identity)) << name;

    const struct stat before = StatusOf(In("Drovik.ini"));
    ::usleep(20'000);  // past the coarsest clock tick of a file system's times
    {
        std::fstream file(In("Drovik.ini"), std::ios::binary | std::ios::in | std::ios::out);
        file << "new";
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, In("Drovik.ini").c_str(), times, 0), 0);
    ASSERT_EQ(StatusOf(In("Drovik.ini")).st_size, before.st_size);
    const FileLookup changed = native.identifyFile(U16(In("Drovik.ini")), LinkUse::Follow);
    EXPECT_TRUE(IsSameFile(changed.identity, first.identity));
    EXPECT_FALSE(IsSameVersion(changed.identity, first.identity)) << "a change with its write time set back is missed";

    // An editor's save: a new file under the old name.
    WriteBytes(In("edited.ini"), "new");
    fs::rename(In("edited.ini"), In("Drovik.ini"));
    EXPECT_FALSE(IsSameFile(native.identifyFile(U16(In("Drovik.ini")), LinkUse::Follow).identity, first.identity));
    EXPECT_TRUE(IsSameFile(native.identifyFile(U16(In("hard.ini")), LinkUse::Follow).identity, first.identity));
}

// Saving: a new file beside the old one, put in place by a rename

class LinuxSavePermissions : public LinuxFiles, public testing::WithParamInterface<mode_t> {};

// The new file and the backup both get the mode of the file they stand
// for, set-ID bits included.
TEST_P(LinuxSavePermissions, AreThoseOfTheFileSaved) {
    WriteBytes(In("Drovik.ini"), "old", GetParam());
    ASSERT_EQ(PermissionsOf(In("Drovik.ini")), GetParam());
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini.v012")), {"old"}, nullptr, U16(In("Drovik.ini"))));
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini")), {"new content"}));
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), "new content");
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "old");
    EXPECT_EQ(PermissionsOf(In("Drovik.ini")), GetParam());
    EXPECT_EQ(PermissionsOf(In("Drovik.ini.v012")), GetParam());
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, LinuxSavePermissions,
                         testing::Values(0600, 0640, 0664, 0604, 0755, 0700, 0444, 02755, 04750));

TEST_F(LinuxFiles, TheSaveKeepsTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    WriteBytes(In("Drovik.ini"), "old");
    ASSERT_EQ(::chown(In("Drovik.ini").c_str(), NobodyId, NobodyId), 0);
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini.v012")), {"old"}, nullptr, U16(In("Drovik.ini"))));
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini")), {"new"}));
    for (const char* name : {"Drovik.ini", "Drovik.ini.v012"}) {
        SCOPED_TRACE(name);
        const struct stat info = StatusOf(In(name));
        EXPECT_EQ(info.st_uid, NobodyId);
        EXPECT_EQ(info.st_gid, NobodyId);
    }
}

// Only root can give a new file to another user, and a user only to a
// group of theirs. A file that would change hands when saved (another
// user's, or one of a group not among the saver's) is refused by the check
// before writing, naming who can save it, and a save made without the check
// fails when the owner and group cannot be given, leaving everything as it
// was.
// Stands for the group "users" in the cases below, whose number differs from one system to another.
constexpr gid_t UsersGroup = static_cast<gid_t>(-2);

struct OwnershipCase {
    const char* name;
    uid_t owner;
    gid_t group;
    bool inSharedGroup;  // the saver, "nobody", is also a member of "users"
    const char* reason;  // why the check refuses; empty when the save keeps both
};

void PrintTo(const OwnershipCase& ownership, std::ostream* out) { *out << ownership.name; }

class LinuxOwnership : public LinuxFiles, public testing::WithParamInterface<OwnershipCase> {};

TEST_P(LinuxOwnership, IsKeptOrTheSaveIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can set up a file of another user";
    const std::optional<gid_t> shared = SharedGroupId();
    if (!shared) GTEST_SKIP() << "no \"users\" group";
    const OwnershipCase& ownership = GetParam();
    const gid_t group = ownership.group == UsersGroup ? *shared : ownership.group;
    ::chmod(folder.c_str(), 0777);
    WriteBytes(In("Drovik.ini"), "old", 0666);
    ASSERT_EQ(::chown(In("Drovik.ini").c_str(), ownership.owner, group), 0);
    WriteBytes(In("Drovik.ini.v012"), "earlier backup", 0666);

    const std::vector<gid_t> groups = ownership.inSharedGroup ? std::vector<gid_t>{*shared} : std::vector<gid_t>{};
    const bool keeps = *ownership.reason == '\0';
    EXPECT_TRUE(RunAsNobody(groups, [&] {
        const FileOutcome check = native.checkReplaceable(U16(In("Drovik.ini")), LinkUse::Follow, {});
        if (U8(check.reason) != ownership.reason) return false;
        const FileOutcome backup =
            SaveWhole(U16(In("Drovik.ini.v012")), {"old"}, nullptr, U16(In("Drovik.ini")), LinkUse::NameItself);
        const FileOutcome saved = SaveWhole(U16(In("Drovik.ini")), {"new"});
        if (keeps) return backup.done && saved.done;
        const std::u16string notKept = u"its owner and group cannot be kept: Operation not permitted";
        return backup.reason == notKept && saved.reason == notKept;
    }));
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), keeps ? "new" : "old");
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), keeps ? "old" : "earlier backup");
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
    for (const char* name : {"Drovik.ini", "Drovik.ini.v012"}) {
        if (!keeps) continue;
        SCOPED_TRACE(name);
        const struct stat info = StatusOf(In(name));
        EXPECT_EQ(info.st_uid, ownership.owner);
        EXPECT_EQ(info.st_gid, group);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, LinuxOwnership,
    testing::Values(
        OwnershipCase{"OwnFileOfOwnGroup", NobodyId, NobodyId, false, ""},
        OwnershipCase{"OwnFileSharedWithAGroupOfTheSavers", NobodyId, UsersGroup, true, ""},
        OwnershipCase{"AnotherUsersFileSharedWithAGroupOfTheSavers", 0, UsersGroup, true,
                      "it belongs to the user root, and the new files would belong to you instead; start the updater "
                      "as the user root."},
        OwnershipCase{"FileOfAUserWithoutAName", 4242, NobodyId, false,
                      "it belongs to the user 4242, and the new files would belong to you instead; start the updater "
                      "as the user 4242."},
        OwnershipCase{"OwnFileOfAGroupNotTheSavers", NobodyId, 0, false,
                      "its group is the group root, which you are not a member of, and the new files could not keep "
                      "it; start the updater as root, or once you are a member of the group root."},
        OwnershipCase{"OwnFileOfAGroupWithoutAName", NobodyId, 4243, false,
                      "its group is the group 4243, which you are not a member of, and the new files could not keep "
                      "it; start the updater as root, or once you are a member of the group 4243."}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The access list and the user's extended attributes go with the new file
// and with the backup, so that nobody gains or loses access: without the
// list, the group would get the mask's write permission in the group bits.
TEST_F(LinuxFiles, TheAccessListAndExtendedAttributesAreKept) {
    WriteBytes(In("Drovik.ini"), "old", 0644);
    if (const std::string whyNot = GiveAccessListAndUserAttribute(In("Drovik.ini")); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    const std::map<std::string, std::string> attributes = ExtendedAttributesOf(In("Drovik.ini"));
    ASSERT_TRUE(attributes.contains("system.posix_acl_access"));
    ASSERT_EQ(attributes.at("user.test"), "x");
    ASSERT_EQ(PermissionsOf(In("Drovik.ini")), 0664u) << "the mask stands in the group bits";

    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini.v012")), {"old"}, nullptr, U16(In("Drovik.ini"))));
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini")), {"new"}));
    for (const char* name : {"Drovik.ini", "Drovik.ini.v012"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ExtendedAttributesOf(In(name)), attributes);
        EXPECT_EQ(PermissionsOf(In(name)), 0664u);
    }
    EXPECT_TRUE(RunAsNobody({}, [&] { return ::access(In("Drovik.ini").c_str(), R_OK | W_OK) == 0; }))
        << "the user of the access list lost access";
}

TEST_F(LinuxFiles, TheSaveWritesThroughSymbolicLinksToTheirTarget) {
    fs::create_directory(In("real"));
    WriteBytes(In("real/Drovik.ini"), "old", 0640);
    fs::create_symlink("real/Drovik.ini", In("middle.ini"));
    fs::create_symlink("middle.ini", In("Drovik.ini"));

    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini")), {"new"}));
    EXPECT_TRUE(fs::is_symlink(In("Drovik.ini")));
    EXPECT_EQ(fs::read_symlink(In("Drovik.ini")), "middle.ini");
    EXPECT_EQ(fs::read_symlink(In("middle.ini")), "real/Drovik.ini");
    EXPECT_EQ(ReadBytes(In("real/Drovik.ini")), "new");
    EXPECT_EQ(PermissionsOf(In("real/Drovik.ini")), 0640u);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "middle.ini", "real"}));
    EXPECT_EQ(NamesIn(In("real")), std::set<std::string>{"Drovik.ini"});
}

// A name taken as itself: a link there, whatever it leads to (a read-only
// file, a file in another folder, nothing), is looked at, checked and
// replaced as the link it is; nothing is made or changed where it leads,
// and leftovers are looked for beside the name.
TEST_F(LinuxFiles, ANameTakenAsItselfReplacesTheLinkThereAndNotWhatItLeadsTo) {
    fs::create_directory(In("elsewhere"));
    WriteBytes(In("Drovik.ini"), "old", 0640);
    WriteBytes(In("elsewhere/kept.txt"), "kept", 0444);
    WriteBytes(In("elsewhere/.kept.txt.~update-Ab12Cd"), "not ours to remove");
    const std::set<std::string> elsewhere = NamesIn(In("elsewhere"));
    for (const std::string& leadsTo : {In("elsewhere/kept.txt"), std::string("nowhere")}) {
        SCOPED_TRACE(leadsTo);
        fs::remove(In("Drovik.ini.v012"));
        fs::create_symlink(leadsTo, In("Drovik.ini.v012"));
        WriteBytes(In(".Drovik.ini.v012.~update-K1lled"), "partial");
        const std::u16string backup = U16(In("Drovik.ini.v012"));

        const FileLookup link = native.identifyFile(backup, LinkUse::NameItself);
        EXPECT_EQ(link.status, FileReadStatus::Read);
        EXPECT_FALSE(
            IsSameFile(link.identity, native.identifyFile(U16(In("elsewhere/kept.txt")), LinkUse::Follow).identity));
        EXPECT_TRUE(native.checkReplaceable(backup, LinkUse::NameItself, {}));
        EXPECT_EQ(native.listLeftoverNewFiles(backup, LinkUse::NameItself),
                  std::vector<std::u16string>{U16(In(".Drovik.ini.v012.~update-K1lled"))});
        EXPECT_TRUE(SaveWhole(backup, {"old"}, nullptr, U16(In("Drovik.ini")), LinkUse::NameItself));

        EXPECT_FALSE(fs::is_symlink(In("Drovik.ini.v012")));
        EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "old");
        EXPECT_EQ(PermissionsOf(In("Drovik.ini.v012")), 0640u);
        EXPECT_EQ(ReadBytes(In("elsewhere/kept.txt")), "kept");
        EXPECT_EQ(PermissionsOf(In("elsewhere/kept.txt")), 0444u);
        EXPECT_EQ(NamesIn(In("elsewhere")), elsewhere);
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012", "elsewhere"}));
    }
}

// What stands at the place of Drovik.ini and must not be replaced: the
// check says why before anything is written, and a save made without it
// fails where the system refuses, leaving nothing.
struct UnreplaceableCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;      // as the check gives it
    const char* saveReason;  // as a save gives it, or null where the system lets a save through
};

void PrintTo(const UnreplaceableCase& unreplaceable, std::ostream* out) { *out << unreplaceable.name; }

class LinuxUnreplaceable : public LinuxFiles, public testing::WithParamInterface<UnreplaceableCase> {};

TEST_P(LinuxUnreplaceable, IsToldBeforeAnythingIsWritten) {
    const std::string path = In("Drovik.ini");
    GetParam().make(path);
    const std::set<std::string> namesBefore = NamesIn(folder);
    const FileOutcome replaceable = native.checkReplaceable(U16(path), LinkUse::Follow, {});
    EXPECT_FALSE(replaceable);
    EXPECT_EQ(U8(replaceable.reason), GetParam().reason);
    EXPECT_EQ(NamesIn(folder), namesBefore);
    if (!GetParam().saveReason) return;
    const FileOutcome saved = SaveWhole(U16(path), {"new"});
    EXPECT_FALSE(saved);
    EXPECT_EQ(U8(saved.reason), GetParam().saveReason);
    EXPECT_EQ(NamesIn(folder), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinuxUnreplaceable,
    testing::Values(
        UnreplaceableCase{"Folder", [](const std::string& path) { fs::create_directory(path); }, "Not a regular file",
                          "Is a directory"},
        UnreplaceableCase{"DanglingLink", [](const std::string& path) { fs::create_symlink("nowhere.ini", path); },
                          "No such file or directory", "No such file or directory"},
        UnreplaceableCase{"Fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); }, "Not a regular file",
                          nullptr},
        // Refused even for root, who could write it.
        UnreplaceableCase{"ReadOnlyFile", [](const std::string& path) { WriteBytes(path, "old", 0444); },
                          "it is read-only (nobody may write it); let its owner write it (chmod u+w), then start the updater again.",
                          nullptr},
        UnreplaceableCase{"LinkToReadOnlyFile",
                          [](const std::string& path) {
                              WriteBytes(path + ".real", "old", 0444);
                              fs::create_symlink("Drovik.ini.real", path);
                          },
                          "it is read-only (nobody may write it); let its owner write it (chmod u+w), then start the updater again.",
                          nullptr}),
    [](const auto& tested) { return std::string(tested.param.name); });

// What the system tells of a file and its folder, as the check before
// writing asks it through the system-call table: the attributes chattr
// sets, a sticky folder and its owners, this process's CAP_FOWNER, a mount
// on the file. Each case pretends some of it; the rest is the real system.
struct Pretence {
    std::string folder, file;
    int fileAttributes = 0, folderAttributes = 0;
    int attributesError = 0;  // the ioctl's failure, for both
    bool sticky = false;
    uid_t folderOwner = 0, fileOwner = 0;  // with `sticky`
    bool mayRenameOthersFiles = true;
    int statxError = 0;
    bool mountRoot = false, mountRootKnown = true;
};
Pretence pretence;
const LinuxSystemCalls realLinuxCalls = RealLinuxSystemCalls();

std::string PathOfDescriptor(int fd) {
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

void PretendOwners(const char* path, struct stat* info) {
    if (!pretence.sticky) return;
    if (path == pretence.folder) {
        info->st_mode |= S_ISVTX;
        info->st_uid = pretence.folderOwner;
    } else if (path == pretence.file) {
        info->st_uid = pretence.fileOwner;
    }
}

LinuxSystemCalls PretendingCalls() {
    LinuxSystemCalls calls = RealLinuxSystemCalls();
    calls.ioctl = [](int fd, unsigned long request, void* argument) {
        if (request != FS_IOC_GETFLAGS) return realLinuxCalls.ioctl(fd, request, argument);
        if (pretence.attributesError != 0) {
            errno = pretence.attributesError;
            return -1;
        }
        const std::string path = PathOfDescriptor(fd);
        *static_cast<int*>(argument) = path == pretence.file ? pretence.fileAttributes
                                       : path == pretence.folder ? pretence.folderAttributes
                                                                 : 0;
        return 0;
    };
    calls.stat = [](const char* path, struct stat* info) {
        const int done = realLinuxCalls.stat(path, info);
        if (done == 0) PretendOwners(path, info);
        return done;
    };
    calls.lstat = [](const char* path, struct stat* info) {
        const int done = realLinuxCalls.lstat(path, info);
        if (done == 0) PretendOwners(path, info);
        return done;
    };
    calls.capget = [](cap_user_header_t, cap_user_data_t data) {
        data[0] = {};
        data[1] = {};
        if (pretence.mayRenameOthersFiles) data[0].effective = 1u << CAP_FOWNER;
        return 0;
    };
    calls.statx = [](int folder, const char* path, int flags, unsigned int mask, struct statx* info) {
        if (pretence.statxError != 0) {
            errno = pretence.statxError;
            return -1;
        }
        const int done = realLinuxCalls.statx(folder, path, flags, mask, info);
        if (done == 0 && path == pretence.file) {
            if (pretence.mountRootKnown) info->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
            else info->stx_attributes_mask &= ~static_cast<std::uint64_t>(STATX_ATTR_MOUNT_ROOT);
            if (pretence.mountRoot) info->stx_attributes |= STATX_ATTR_MOUNT_ROOT;
        }
        return done;
    };
    return calls;
}

// Whatever the system says of these, the check before writing refuses what
// the rename would refuse, naming the obstacle and what to do, and lets the
// rest through: a file system that keeps no attributes has none.
TEST_F(LinuxFiles, WhatTheRenameIsBoundToRefuseIsRefusedBeforeWriting) {
    struct Case {
        const char* name;
        std::function<void(Pretence&)> pretend;
        std::string reason;  // empty: replaceable
    };
    const std::string folderShown = folder;
    const std::vector<Case> cases = {
        {"no attributes", [](Pretence&) {}, ""},
        {"a file system without attributes", [](Pretence& p) { p.attributesError = ENOTTY; }, ""},
        {"a file system that does not support them", [](Pretence& p) { p.attributesError = EOPNOTSUPP; }, ""},
        {"attributes that cannot be read", [](Pretence& p) { p.attributesError = EIO; },
         "Input/output error; check the disk, then start the updater again."},
        {"an append-only file", [](Pretence& p) { p.fileAttributes = FS_APPEND_FL; },
         "it has the append-only attribute, so it can only be added to, never replaced; remove the attribute with "
         "chattr -a (as root), then start the updater again."},
        {"an immutable file", [](Pretence& p) { p.fileAttributes = FS_IMMUTABLE_FL | FS_NOATIME_FL; },
         "it has the immutable attribute, so no program may change or replace it; remove the attribute with chattr "
         "-i (as root), then start the updater again."},
        {"other attributes of the file", [](Pretence& p) { p.fileAttributes = FS_NOATIME_FL | FS_NODUMP_FL; }, ""},
        {"an append-only folder", [](Pretence& p) { p.folderAttributes = FS_APPEND_FL; },
         "its folder, " + folderShown +
             ", has the append-only attribute, so no file in it can be renamed or removed; remove the attribute "
             "with chattr -a on that folder (as root), then start the updater again."},
        {"an immutable folder", [](Pretence& p) { p.folderAttributes = FS_IMMUTABLE_FL; },
         "its folder, " + folderShown +
             ", has the immutable attribute, so no file in it can be made or replaced; remove the attribute with "
             "chattr -i on that folder (as root), then start the updater again."},
        {"a sticky folder, a file of another, without CAP_FOWNER",
         [](Pretence& p) {
             p.sticky = true;
             p.folderOwner = 4242;
             p.fileOwner = 4343;
             p.mayRenameOthersFiles = false;
         },
         "its folder lets only a file's owner or the folder's owner replace a file (it is sticky), and it belongs to "
         "the user 4343; start the updater as the user 4343, or ask the user 4242, who owns the folder."},
        {"a sticky folder, a file of another, with CAP_FOWNER",
         [](Pretence& p) {
             p.sticky = true;
             p.folderOwner = 4242;
             p.fileOwner = 4343;
         },
         ""},
        {"a sticky folder, a file of ours",
         [](Pretence& p) {
             p.sticky = true;
             p.folderOwner = 4242;
             p.fileOwner = ::geteuid();
             p.mayRenameOthersFiles = false;
         },
         ""},
        {"a sticky folder of ours, a file of another",
         [](Pretence& p) {
             p.sticky = true;
             p.folderOwner = ::geteuid();
             p.fileOwner = 4343;
             p.mayRenameOthersFiles = false;
         },
         ""},
        {"a file mounted on the name", [](Pretence& p) { p.mountRoot = true; },
         "another file is mounted on its name (a bind mount, as containers make), so it cannot be replaced; update "
         "the file where it is mounted from, or unmount it, then start the updater again."},
        {"a kernel that cannot tell a mount", [](Pretence& p) { p.statxError = ENOSYS; }, ""},
        {"a kernel that does not say whether it is mounted",
         [](Pretence& p) {
             p.mountRoot = true;
             p.mountRootKnown = false;
         },
         ""},
    };
    const std::string path = In("Drovik.ini");
    WriteBytes(path, "old");
    for (const Case& pretended : cases) {
        SCOPED_TRACE(pretended.name);
        pretence = Pretence{folder, path};
        pretended.pretend(pretence);
        ActiveLinuxSystemCalls() = PretendingCalls();
        const FileOutcome replaceable = native.checkReplaceable(U16(path), LinkUse::Follow, U16(path));
        ActiveLinuxSystemCalls() = RealLinuxSystemCalls();
        EXPECT_EQ(replaceable.done, pretended.reason.empty());
        EXPECT_EQ(U8(replaceable.reason), pretended.reason);
        EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini"});
        EXPECT_EQ(ReadBytes(path), "old");
    }
}

// A killed run's new files are removed by the next save of the same file;
// hidden copies that the user named much like them, and a folder or a link
// of our names, are not.
TEST_F(LinuxFiles, SavingRemovesOurLeftoversAndNothingOfTheUsers) {
    WriteBytes(In("Drovik.ini"), "old");
    const std::set<std::string> users = {".Drovik.ini.old123", ".Drovik.ini.v012.old123", ".Drovik.ini.ab12CD",
                                         ".Drovik.ini.~update-Ab12C", ".Drovik.ini.~update-Ab-2Cd"};
    for (const std::string& name : users) WriteBytes(In(name), "user's " + name);
    fs::create_directory(In(".Drovik.ini.~update-Dir123"));
    fs::create_symlink("Drovik.ini", In(".Drovik.ini.~update-Lnk123"));
    WriteBytes(In(".Drovik.ini.~update-Ab12Cd"), "partial");
    WriteBytes(In(".Drovik.ini.v012.~update-zz99ZZ"), "partial");

    EXPECT_EQ(native.listLeftoverNewFiles(U16(In("Drovik.ini")), LinkUse::Follow),
              std::vector<std::u16string>{U16(In(".Drovik.ini.~update-Ab12Cd"))});
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini.v012")), {"old"}, nullptr, U16(In("Drovik.ini"))));
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini")), {"new"}));

    std::set<std::string> expected = users;
    expected.insert({"Drovik.ini", "Drovik.ini.v012", ".Drovik.ini.~update-Dir123", ".Drovik.ini.~update-Lnk123"});
    EXPECT_EQ(NamesIn(folder), expected);
    for (const std::string& name : users) EXPECT_EQ(ReadBytes(In(name)), "user's " + name) << name;
}

// Reached through a link, the leftovers are looked for beside the file the
// link leads to, where the new files are made.
TEST_F(LinuxFiles, LeftoversAreLookedForBesideTheFileALinkLeadsTo) {
    fs::create_directory(In("real"));
    WriteBytes(In("real/Drovik.ini"), "old");
    fs::create_symlink("real/Drovik.ini", In("Drovik.ini"));
    WriteBytes(In("real/.Drovik.ini.~update-Ab12Cd"), "partial");
    WriteBytes(In(".Drovik.ini.~update-Ab12Cd"), "not for this file");
    EXPECT_EQ(native.listLeftoverNewFiles(U16(In("Drovik.ini")), LinkUse::Follow),
              std::vector<std::u16string>{U16(fs::canonical(In("real")).string() + "/.Drovik.ini.~update-Ab12Cd")});
}

TEST_F(LinuxFiles, ASaveInAMissingFolderFailsAndMakesNoFolder) {
    const FileOutcome saved = SaveWhole(U16(In("absent/Drovik.ini")), {"new"});
    EXPECT_FALSE(saved);
    EXPECT_EQ(U8(saved.reason), "No such file or directory");
    EXPECT_FALSE(native.checkReplaceable(U16(In("absent/Drovik.ini")), LinkUse::Follow, {}));
    EXPECT_TRUE(NamesIn(folder).empty());
}

TEST_F(LinuxFiles, ASaveInAReadOnlyFolderFailsAndChangesNothing) {
    fs::create_directory(In("locked"));
    WriteBytes(In("locked/Drovik.ini"), "old", 0666);
    WriteBytes(In("locked/Drovik.ini.v012"), "earlier backup", 0666);
    ::chmod(In("locked").c_str(), 0555);
    EXPECT_TRUE(RunUnprivileged([&] {
        const std::u16string file = U16(In("locked/Drovik.ini"));
        const std::u16string backup = U16(In("locked/Drovik.ini.v012"));
        // The folder is what refuses, and the reason names it.
        const std::u16string folderRefuses =
            u"its folder, " + U16(In("locked")) + u", does not let this user make files in it (Permission denied); "
            u"give this user the right to change that folder, or start the updater as a user who has it, then start "
            u"the updater again.";
        return native.checkReplaceable(file, LinkUse::Follow, {}).reason == folderRefuses &&
               native.checkReplaceable(backup, LinkUse::Follow, {}).reason == folderRefuses &&
               SaveWhole(backup, {"old"}, nullptr, file).reason == u"Permission denied" &&
               SaveWhole(file, {"new"}).reason == u"Permission denied";
    }));
    EXPECT_EQ(ReadBytes(In("locked/Drovik.ini")), "old");
    EXPECT_EQ(ReadBytes(In("locked/Drovik.ini.v012")), "earlier backup");
    EXPECT_EQ(NamesIn(In("locked")), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
}

// A file size limit stands in for a full disk: writes beyond it fail. Both
// the backup and the new file fail whole, and the earlier files stay.
TEST_F(LinuxFiles, ASaveBeyondAFileSizeLimitFailsAndLeavesTheEarlierFiles) {
    WriteBytes(In("Drovik.ini"), "old");
    WriteBytes(In("Drovik.ini.v012"), "earlier backup");
    const std::string large(64 * 1024, 'x');
    const bool failed = RunInChild(
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] {
            return SaveWhole(U16(In("Drovik.ini.v012")), {large}, nullptr, U16(In("Drovik.ini"))).reason ==
                       u"File too large" &&
                   SaveWhole(U16(In("Drovik.ini")), {large}).reason == u"File too large";
        });
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadBytes(In("Drovik.ini")), "old");
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "earlier backup");
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
}

// The backup: the bytes read, saved under the backup's name

// Over an earlier, longer backup and where there was none: every byte value,
// read back from the disk as written, nothing of the earlier backup's tail.
TEST_F(LinuxFiles, TheBackupHoldsExactlyTheBytesGivenOverAnEarlierOneOrNone) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    WriteBytes(In("Drovik.ini"), bytes);
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "over an earlier backup" : "the first backup");
        if (earlier) WriteBytes(In("Drovik.ini.v012"), "an earlier, longer backup " + std::string(300, '.'));
        else fs::remove(In("Drovik.ini.v012"));
        std::string readBack;
        EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini.v012")), {bytes.substr(0, 100), bytes.substr(100)}, &readBack,
                              U16(In("Drovik.ini"))));
        EXPECT_EQ(readBack, bytes);
        EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), bytes);
        EXPECT_EQ(ReadBytes(In("Drovik.ini")), bytes);
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
    }
}

// The permissions come from Drovik.ini: when it is gone, the backup is not
// put in place and the earlier one stays.
TEST_F(LinuxFiles, ABackupWhoseFileIsGoneFailsAndLeavesTheEarlierOne) {
    WriteBytes(In("Drovik.ini.v012"), "earlier backup");
    const FileOutcome saved = SaveWhole(U16(In("Drovik.ini.v012")), {"old"}, nullptr, U16(In("Drovik.ini")));
    EXPECT_FALSE(saved);
    EXPECT_EQ(U8(saved.reason), "No such file or directory");
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "earlier backup");
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"Drovik.ini.v012"});
}

// Names without a folder resolve against the current directory, as the run
// hands over "Drovik.ini" and "Drovik.ini.v012".
TEST_F(LinuxFiles, BareNamesResolveAgainstTheCurrentDirectory) {
    WriteBytes(In("Drovik.ini"), "here");
    WriteBytes(In(".Drovik.ini.v012.~update-K1lled"), "partial");
    const FileIdentity identity = native.identifyFile(U16(In("Drovik.ini")), LinkUse::Follow).identity;
    const bool saved = RunInChild([&] { (void)!::chdir(folder.c_str()); },
                                  [&] {
                                      return IsSameVersion(native.identifyFile(u"Drovik.ini", LinkUse::Follow).identity,
                                                           identity) &&
                                             native.checkReplaceable(u"Drovik.ini.v012", LinkUse::Follow, {}).done &&
                                             SaveWhole(u"Drovik.ini.v012", {"here"}, nullptr, u"Drovik.ini").done;
                                  });
    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadBytes(In("Drovik.ini.v012")), "here");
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
    ConfigurationLock lock = native.lockConfiguration(U16(In("Drovik.ini")), WaitForever);
    ASSERT_TRUE(lock.held) << U8(lock.reason);
    EXPECT_FALSE(FolderLockIsFree(folder));
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini.v012")), {"old"}, nullptr, U16(In("Drovik.ini"))));
    EXPECT_TRUE(SaveWhole(U16(In("Drovik.ini")), {"new"}));
    EXPECT_FALSE(FolderLockIsFree(folder)) << "the save released the lock";
    native.unlockConfiguration(lock);
    EXPECT_FALSE(lock.held);
    EXPECT_TRUE(FolderLockIsFree(folder));
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
}

TEST_F(LinuxFiles, ALockThatCannotBeTakenSaysWhy) {
    const ConfigurationLock lock = native.lockConfiguration(U16(In("absent/Drovik.ini")), WaitForever);
    EXPECT_FALSE(lock.held);
    EXPECT_EQ(U8(lock.reason), "No such file or directory");
}

}  // namespace
