// Whole runs of the updater on the real file system in which one system call
// goes wrong: it fails with an error, is interrupted, or moves fewer bytes
// than asked. Every call that a clean run makes is spoiled in turn. The run
// writes both new files and proves them before it exchanges the backup into
// place, then the new "Drovik.ini", proving each again where it stands; so,
// whatever goes wrong:
//   - a run that fails leaves "Drovik.ini" old and the earlier
//     "Drovik.ini.v012" as it was, byte for byte (or still absent): what an
//     exchange moved out is exchanged back;
//   - a run that succeeds leaves "Drovik.ini" new and the backup the old bytes;
// no temporary file is left (but for one that a failing removal of the
// replaced file's bytes keeps, for the next run to remove), and the box tells
// what really happened.
//
// The same runs are also disturbed by another program that edits
// "Drovik.ini" while the run is at work: the edit must never be lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "os/os.h"
#include "os/linux/system_calls.h"
#include "run/update_run.h"
#include "linux_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

enum class Fault { None, Error, Interrupted, ShortTransfer };

// Which call of the run goes wrong, and how; what the run called.
struct FaultPlan {
    long callToSpoil = 0;  // counted from 1; 0 spoils none
    Fault fault = Fault::None;
    int error = 0;
    long callsMade = 0;
    std::vector<std::string> callNames;
    long callToDisturb = 0;         // counted from 1; 0 disturbs none
    std::function<void()> disturb;  // done just before that call, outside the layer
    int renamesCarriedOut = 0;      // renames the system carried out
    // Stand in for the system's exchange and rename, to harm what they put in place.
    std::function<int(int, const char*, int, const char*, unsigned int)> renameat2;
    std::function<int(const char*, const char*)> rename;
};

FaultPlan plan;
const LinuxSystemCalls realCalls = RealLinuxSystemCalls();

Fault CountCall(const char* name) {
    ++plan.callsMade;
    plan.callNames.emplace_back(name);
    if (plan.callsMade == plan.callToDisturb && plan.disturb) plan.disturb();
    return plan.callsMade == plan.callToSpoil ? plan.fault : Fault::None;
}

// What a spoiled call gives back: its failure value, with errno set.
template <typename Result>
Result Failed(Result failure) {
    errno = plan.fault == Fault::Interrupted ? EINTR : plan.error;
    return failure;
}

size_t Shortened(size_t size) { return size > 1 ? size / 2 : size; }

int SpoiledOpen(const char* path, int flags, mode_t mode) {
    if (CountCall("open") != Fault::None) return Failed(-1);
    return realCalls.open(path, flags, mode);
}
ssize_t SpoiledRead(int fd, void* buffer, size_t size) {
    const Fault fault = CountCall("read");
    if (fault == Fault::ShortTransfer) return realCalls.read(fd, buffer, Shortened(size));
    if (fault != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.read(fd, buffer, size);
}
ssize_t SpoiledPread(int fd, void* buffer, size_t size, off_t offset) {
    const Fault fault = CountCall("pread");
    if (fault == Fault::ShortTransfer) return realCalls.pread(fd, buffer, Shortened(size), offset);
    if (fault != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.pread(fd, buffer, size, offset);
}
ssize_t SpoiledWrite(int fd, const void* buffer, size_t size) {
    const Fault fault = CountCall("write");
    if (fault == Fault::ShortTransfer) return realCalls.write(fd, buffer, Shortened(size));
    if (fault != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.write(fd, buffer, size);
}
int SpoiledFsync(int fd) {
    if (CountCall("fsync") != Fault::None) return Failed(-1);
    return realCalls.fsync(fd);
}
int SpoiledClose(int fd) {
    // Linux releases the descriptor even when close reports an error.
    if (CountCall("close") != Fault::None) {
        realCalls.close(fd);
        return Failed(-1);
    }
    return realCalls.close(fd);
}
int SpoiledFstat(int fd, struct stat* info) {
    if (CountCall("fstat") != Fault::None) return Failed(-1);
    return realCalls.fstat(fd, info);
}
int SpoiledStat(const char* path, struct stat* info) {
    if (CountCall("stat") != Fault::None) return Failed(-1);
    return realCalls.stat(path, info);
}
int SpoiledLstat(const char* path, struct stat* info) {
    if (CountCall("lstat") != Fault::None) return Failed(-1);
    return realCalls.lstat(path, info);
}
int SpoiledAccess(const char* path, int mode) {
    if (CountCall("access") != Fault::None) return Failed(-1);
    return realCalls.access(path, mode);
}
char* SpoiledRealpath(const char* path, char* resolved) {
    if (CountCall("realpath") != Fault::None) return Failed<char*>(nullptr);
    return realCalls.realpath(path, resolved);
}
ssize_t SpoiledReadlink(const char* path, char* buffer, size_t size) {
    if (CountCall("readlink") != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.readlink(path, buffer, size);
}
int SpoiledMkostemp(char* pattern, int flags) {
    if (CountCall("mkostemp") != Fault::None) return Failed(-1);
    return realCalls.mkostemp(pattern, flags);
}
int SpoiledFchmod(int fd, mode_t mode) {
    if (CountCall("fchmod") != Fault::None) return Failed(-1);
    return realCalls.fchmod(fd, mode);
}
int SpoiledFchown(int fd, uid_t owner, gid_t group) {
    if (CountCall("fchown") != Fault::None) return Failed(-1);
    return realCalls.fchown(fd, owner, group);
}
ssize_t SpoiledListxattr(const char* path, char* names, size_t size) {
    if (CountCall("listxattr") != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.listxattr(path, names, size);
}
ssize_t SpoiledGetxattr(const char* path, const char* name, void* value, size_t size) {
    if (CountCall("getxattr") != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.getxattr(path, name, value, size);
}
int SpoiledFsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (CountCall("fsetxattr") != Fault::None) return Failed(-1);
    return realCalls.fsetxattr(fd, name, value, size, flags);
}
ssize_t SpoiledFlistxattr(int fd, char* names, size_t size) {
    if (CountCall("flistxattr") != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.flistxattr(fd, names, size);
}
int SpoiledFremovexattr(int fd, const char* name) {
    if (CountCall("fremovexattr") != Fault::None) return Failed(-1);
    return realCalls.fremovexattr(fd, name);
}
int SpoiledGetgroups(int size, gid_t groups[]) {
    if (CountCall("getgroups") != Fault::None) return Failed(-1);
    return realCalls.getgroups(size, groups);
}
int SpoiledRename(const char* from, const char* to) {
    if (CountCall("rename") != Fault::None) return Failed(-1);
    const int renamed = plan.rename ? plan.rename(from, to) : realCalls.rename(from, to);
    if (renamed == 0) ++plan.renamesCarriedOut;
    return renamed;
}
int SpoiledRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    if (CountCall("renameat2") != Fault::None) return Failed(-1);
    const int renamed = plan.renameat2 ? plan.renameat2(fromFolder, from, toFolder, to, flags)
                                       : realCalls.renameat2(fromFolder, from, toFolder, to, flags);
    if (renamed == 0) ++plan.renamesCarriedOut;
    return renamed;
}
int SpoiledUnlink(const char* path) {
    if (CountCall("unlink") != Fault::None) return Failed(-1);
    return realCalls.unlink(path);
}
DIR* SpoiledOpendir(const char* path) {
    if (CountCall("opendir") != Fault::None) return Failed<DIR*>(nullptr);
    return realCalls.opendir(path);
}
struct dirent* SpoiledReaddir(DIR* directory) {
    if (CountCall("readdir") != Fault::None) return Failed<struct dirent*>(nullptr);
    return realCalls.readdir(directory);
}
int SpoiledClosedir(DIR* directory) {
    if (CountCall("closedir") != Fault::None) {
        realCalls.closedir(directory);
        return Failed(-1);
    }
    return realCalls.closedir(directory);
}
int SpoiledSyncFileRange(int fd, off_t offset, off_t size, unsigned int flags) {
    if (CountCall("sync_file_range") != Fault::None) return Failed(-1);
    return realCalls.syncFileRange(fd, offset, size, flags);
}
int SpoiledFlock(int fd, int operation) {
    if (CountCall("flock") != Fault::None) return Failed(-1);
    return realCalls.flock(fd, operation);
}

int SpoiledIoctl(int fd, unsigned long request, void* argument) {
    if (CountCall("ioctl") != Fault::None) return Failed(-1);
    return realCalls.ioctl(fd, request, argument);
}
int SpoiledStatx(int folder, const char* path, int flags, unsigned int mask, struct statx* info) {
    if (CountCall("statx") != Fault::None) return Failed(-1);
    return realCalls.statx(folder, path, flags, mask, info);
}
int SpoiledCapget(cap_user_header_t header, cap_user_data_t data) {
    if (CountCall("capget") != Fault::None) return Failed(-1);
    return realCalls.capget(header, data);
}
int SpoiledPosixFadvise(int fd, off_t offset, off_t size, int advice) {
    if (CountCall("posix_fadvise") != Fault::None) return Failed(-1);
    return realCalls.posixFadvise(fd, offset, size, advice);
}
// The lease is taken, asked after and let go: three calls, told apart.
int SpoiledFcntl(int fd, int command, int argument) {
    const char* name = command == F_GETLEASE ? "fcntl F_GETLEASE"
                       : argument == F_UNLCK ? "fcntl F_SETLEASE F_UNLCK"
                                             : "fcntl F_SETLEASE";
    if (CountCall(name) != Fault::None) return Failed(-1);
    return realCalls.fcntl(fd, command, argument);
}

LinuxSystemCalls SpoilingCalls() {
    return {.open = SpoiledOpen,
            .read = SpoiledRead,
            .pread = SpoiledPread,
            .write = SpoiledWrite,
            .fsync = SpoiledFsync,
            .syncFileRange = SpoiledSyncFileRange,
            .close = SpoiledClose,
            .fstat = SpoiledFstat,
            .stat = SpoiledStat,
            .lstat = SpoiledLstat,
            .access = SpoiledAccess,
            .realpath = SpoiledRealpath,
            .readlink = SpoiledReadlink,
            .mkostemp = SpoiledMkostemp,
            .fchmod = SpoiledFchmod,
            .fchown = SpoiledFchown,
            .listxattr = SpoiledListxattr,
            .flistxattr = SpoiledFlistxattr,
            .getxattr = SpoiledGetxattr,
            .fsetxattr = SpoiledFsetxattr,
            .fremovexattr = SpoiledFremovexattr,
            .getgroups = SpoiledGetgroups,
            .rename = SpoiledRename,
            .renameat2 = SpoiledRenameat2,
            .unlink = SpoiledUnlink,
            .opendir = SpoiledOpendir,
            .readdir = SpoiledReaddir,
            .closedir = SpoiledClosedir,
            .flock = SpoiledFlock,
            .ioctl = SpoiledIoctl,
            .statx = SpoiledStatx,
            .capget = SpoiledCapget,
            .posixFadvise = SpoiledPosixFadvise,
            .fcntl = SpoiledFcntl};
}

// The errors each call may plausibly meet, and whether it can be
// interrupted by a signal or move fewer bytes than asked.
struct CallFaults {
    std::string call;
    std::vector<int> errors;
    bool canBeInterrupted = false;
    bool canFallShort = false;
};

const std::vector<CallFaults>& FaultsOfEachCall() {
    static const std::vector<CallFaults> table = {
        {"open", {EACCES, EIO, EMFILE}, true, false},
        {"read", {EIO}, true, true},
        {"pread", {EIO}, true, true},
        {"write", {ENOSPC, EIO, EDQUOT}, true, true},
        {"fsync", {EIO, ENOSPC}, true, false},
        // Starting the writeback early is a hint, which the flush after it makes good.
        {"sync_file_range", {EIO, ENOSPC}, true, false},
        {"close", {EIO}, true, false},
        {"fstat", {EIO}, false, false},
        {"stat", {EACCES, EIO}, false, false},
        {"lstat", {EACCES, EIO}, false, false},
        {"access", {EACCES, EROFS, ETXTBSY}, false, false},
        {"realpath", {EACCES, EIO}, false, false},
        {"readlink", {EACCES}, false, false},
        {"mkostemp", {EACCES, ENOSPC, EROFS}, true, false},
        {"fchmod", {EPERM, EROFS}, false, false},
        {"fchown", {EPERM}, false, false},
        // ERANGE: the list or the value grew between asking its size and reading it.
        {"listxattr", {EACCES, EIO, ENOTSUP, ERANGE}, false, false},
        {"getxattr", {EIO, ENODATA, ERANGE}, false, false},
        {"fsetxattr", {EPERM, ENOSPC, EDQUOT, ENOTSUP}, false, false},
        {"flistxattr", {EIO, ENOTSUP, ERANGE}, false, false},
        {"fremovexattr", {EPERM, EIO, ENODATA}, false, false},
        {"getgroups", {EINVAL}, false, false},
        {"rename", {EACCES, EIO, ENOSPC}, false, false},
        // EINVAL: a file system without the exchange, which the run then does without.
        {"renameat2", {EACCES, EPERM, EIO, ENOSPC, EINVAL}, false, false},
        {"unlink", {EACCES, EIO}, false, false},
        {"opendir", {EACCES, EMFILE}, false, false},
        {"readdir", {EIO}, false, false},
        {"closedir", {EIO}, false, false},
        {"flock", {ENOLCK}, true, false},
        // ENOTTY: a file system without attributes, which counts as none.
        {"ioctl", {ENOTTY, EIO}, false, false},
        // ENOSYS: a kernel that cannot tell a mount on the file.
        {"statx", {ENOSYS, EIO}, false, false},
        {"capget", {EPERM}, false, false},
        // Dropping cached pages is advice: where it is not taken, the read-back reads the cache.
        {"posix_fadvise", {EINVAL, ESPIPE}, false, false},
        // The watch for writers: EAGAIN, a program holds the file open for
        // writing (refused, saying so); EACCES or EINVAL, no lease to be had
        // (done without). A watch that cannot be asked counts as broken; one
        // let go goes with its descriptor all the same.
        {"fcntl F_SETLEASE", {EAGAIN, EACCES, EINVAL}, false, false},
        {"fcntl F_GETLEASE", {EBADF}, false, false},
        {"fcntl F_SETLEASE F_UNLCK", {EBADF}, false, false},
    };
    return table;
}

// The words of the reason a failing call gives: the system's own, but where
// the run tells what the failure means.
std::u16string ReasonOf(const std::string& call, int error) {
    if (call == "fcntl F_SETLEASE" && error == EAGAIN) return u"in use by another program";
    if (call == "fcntl F_GETLEASE") return u"the file changed while it was being updated";
    return U16(std::strerror(error));
}

struct PlannedFault {
    Fault fault;
    int error;
};

std::vector<PlannedFault> FaultsFor(const std::string& call) {
    std::vector<PlannedFault> faults;
    for (const CallFaults& entry : FaultsOfEachCall()) {
        if (entry.call != call) continue;
        for (const int error : entry.errors) faults.push_back({Fault::Error, error});
        if (entry.canBeInterrupted) faults.push_back({Fault::Interrupted, EINTR});
        if (entry.canFallShort) faults.push_back({Fault::ShortTransfer, 0});
    }
    return faults;
}

std::string Describe(Fault fault, int error) {
    switch (fault) {
        case Fault::Error: return std::string("error ") + strerrorname_np(error);
        case Fault::Interrupted: return "interrupted (EINTR)";
        case Fault::ShortTransfer: return "short transfer";
        default: return "none";
    }
}

struct Box {
    std::u16string text;
    unsigned style = 0;
};

struct RunResult {
    int status = -1;
    std::vector<Box> boxes;
    std::optional<std::string> configuration;  // Drovik.ini as read through a link
    bool configurationIsLink = false;
    std::optional<std::string> backup;
    bool backupIsLink = false;
    std::set<std::string> names;  // everything in the folder, subfolders included
    std::string spoiledCall;      // the call that went wrong, if one did
    std::map<std::string, std::string> configurationAttributes;
    std::map<std::string, std::string> backupAttributes;
    mode_t configurationMode = 0;
};

struct Scenario {
    const char* name;
    const char* fixture;           // becomes Drovik.ini
    const char* earlierBackup;     // an existing Drovik.ini.v012, or null
    bool throughSymbolicLink;      // Drovik.ini links to store/Drovik.ini
    bool leftovers;                // new files left by a killed run
    bool accessList;               // Drovik.ini has an access list and a user attribute
    bool backupIsLinkToFile;       // Drovik.ini.v012 is a link to Drovik.ini, which the backup replaces
    bool folderGivesAccessList;    // the folder's default access list grants another user access, which Drovik.ini lacks
    std::u16string_view cleanText;  // the box of a run that nothing disturbs
    bool oneSecondTimes;            // on ext4 with 128-byte inodes, whose times count whole seconds
};

// Names the scenario in test output instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const char* const Leftovers[] = {".Drovik.ini.~update-K1lled", ".Drovik.ini.v012.~update-K1lled"};

// Faults after which the run, as the system allows, carries on as if
// nothing had happened.
bool IsResumable(const std::string& call, Fault fault, int error) {
    if (fault == Fault::ShortTransfer) return true;
    if (fault == Fault::Interrupted) return call == "read" || call == "pread" || call == "write";
    return fault == Fault::Error && error == ERANGE &&
           (call == "listxattr" || call == "flistxattr" || call == "getxattr");
}

// Faults by which the system says a file has no extended attributes after
// all: the new file then has none, which the run cannot know to be wrong.
bool SaysTheAttributesAreGone(const std::string& call, Fault fault, int error) {
    return fault == Fault::Error && ((call == "listxattr" && error == ENOTSUP) || (call == "getxattr" && error == ENODATA) ||
                                     (call == "flistxattr" && error == ENOTSUP) ||
                                     (call == "fremovexattr" && error == ENODATA));
}

struct FaultInjection : testing::TestWithParam<Scenario> {
    fs::path folder;
    std::string original;
    std::string converted;
    std::map<std::string, std::string> originalAttributes;
    mode_t originalMode = 0;

    void SetUp() override {
        folder = MakeScratchFolder("faults");
        ASSERT_FALSE(folder.empty());
        if (GetParam().oneSecondTimes) {
            const std::string whyNot = MountDiskWithOneSecondTimes();
            if (!whyNot.empty()) GTEST_SKIP() << whyNot;
        }
        original = ReadFixture(std::string("faults/") + GetParam().fixture);
        ASSERT_FALSE(original.empty());
        converted = ConvertWholeFile(original).bytes;
        // Only a file in the new layout is left as it is.
        ASSERT_EQ(converted == original, GetParam().cleanText == AlreadyUpdatedText);
        if (GetParam().accessList || GetParam().folderGivesAccessList) {
            PrepareFolder();
            if (!whyNoAccessList.empty()) GTEST_SKIP() << whyNoAccessList;
        }
    }

    void TearDown() override {
        if (!diskBase.empty()) {
            ::umount2(folder.c_str(), MNT_DETACH);
            folder = diskBase;
        }
        RemoveScratchFolder(folder);
    }

    // A small ext4 made with 128-byte inodes, whose times count whole
    // seconds, mounted from an image in the scratch folder, which the runs
    // then use; why it cannot be, where it cannot (only root mounts).
    std::string MountDiskWithOneSecondTimes() {
        if (::geteuid() != 0) return "only root can mount a file system with one-second times";
        const fs::path image = folder / "one-second-times.img";
        const fs::path mounted = folder / "disk";
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, 32 << 20);
        fs::create_directory(mounted);
        const std::string paths = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
        if (std::system((paths + "mkfs.ext4 -q -F -I 128 " + image.string() + " >/dev/null 2>&1").c_str()) != 0)
            return "mkfs.ext4 -I 128 cannot make a file system here";
        if (std::system((paths + "mount -o loop " + image.string() + " " + mounted.string() + " 2>/dev/null").c_str()) != 0)
            return "a file system image cannot be mounted here (no loop devices?)";
        diskBase = folder;
        folder = mounted;
        ::chmod(folder.c_str(), 0755);
        // Its times must indeed count whole seconds.
        WriteFile(folder / "probe", "probe");
        struct stat info {};
        ::stat((folder / "probe").c_str(), &info);
        fs::remove(folder / "probe");
        if (info.st_ctim.tv_nsec != 0) return "this ext4 keeps times finer than a second even with 128-byte inodes";
        return {};
    }
    fs::path diskBase;  // the scratch folder, where the runs use a disk mounted in it

    // The file that Drovik.ini is, links followed.
    fs::path Target() const {
        return GetParam().throughSymbolicLink ? folder / "store" / "Drovik.ini" : folder / "Drovik.ini";
    }
    std::u16string ConfigurationPath() const { return U16((folder / "Drovik.ini").string()); }

    void PrepareFolder() {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        const Scenario& scenario = GetParam();
        if (scenario.throughSymbolicLink) {
            fs::create_directory(folder / "store");
            fs::create_symlink("store/Drovik.ini", folder / "Drovik.ini");
        }
        if (scenario.folderGivesAccessList) {
            const std::string list = AccessListGranting(NobodyUserId);
            if (::setxattr(folder.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) != 0)
                whyNoAccessList = std::string("this file system keeps no access lists: ") + std::strerror(errno);
        }
        WriteFile(Target(), original);
        ::chmod(Target().c_str(), 0640);
        // What the folder gave Drovik.ini as it was made is not its own.
        if (scenario.folderGivesAccessList) ::removexattr(Target().c_str(), "system.posix_acl_access");
        if (scenario.accessList) whyNoAccessList = GiveAccessListAndUserAttribute(Target().string());
        originalAttributes = ExtendedAttributesOf(Target().string());
        struct stat info {};
        ::stat(Target().c_str(), &info);
        originalMode = info.st_mode & 07777;
        if (scenario.earlierBackup) WriteFile(folder / "Drovik.ini.v012", scenario.earlierBackup);
        if (scenario.backupIsLinkToFile) fs::create_symlink("Drovik.ini", folder / "Drovik.ini.v012");
        if (scenario.leftovers)
            for (const char* leftover : Leftovers) WriteFile(folder / leftover, "partial copy");
    }

    // One whole run in the folder, answering OK, with `fault` at call k and
    // `disturb` done just before call `disturbAt`.
    RunResult Run(long k, Fault fault, int error, long disturbAt = 0, std::function<void()> disturb = {}) {
        PrepareFolder();
        RunResult result;
        UpdateRunPlatform platform = NativeUpdateRunPlatform();
        platform.showMessageBox = [&](std::u16string_view text, std::u16string_view, unsigned style) {
            result.boxes.push_back({std::u16string(text), style});
            return MessageAnswer::Ok;
        };
        const std::u16string directory = U16(folder.string() + "/");
        platform.getExecutableDirectory = [directory] { return PathResult{true, directory}; };

        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        plan = FaultPlan{k, fault, error, 0, {}, disturbAt, std::move(disturb), 0, renameat2Standing, renameStanding};
        ActiveLinuxSystemCalls() = SpoilingCalls();
        result.status = RunUpdateOn(platform);
        ActiveLinuxSystemCalls() = RealLinuxSystemCalls();
        fs::current_path(previous);

        result.configuration = ReadIfPresent(folder / "Drovik.ini");
        result.configurationIsLink = fs::is_symlink(folder / "Drovik.ini");
        result.backup = ReadIfPresent(folder / "Drovik.ini.v012");
        result.backupIsLink = fs::is_symlink(folder / "Drovik.ini.v012");
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            result.names.insert(entry.path().lexically_relative(folder).string());
        if (k > 0 && static_cast<std::size_t>(k) <= plan.callNames.size())
            result.spoiledCall = plan.callNames[static_cast<std::size_t>(k - 1)];
        result.configurationAttributes = ExtendedAttributesOf(Target().string());
        result.backupAttributes = ExtendedAttributesOf((folder / "Drovik.ini.v012").string());
        struct stat info {};
        ::stat(Target().c_str(), &info);
        result.configurationMode = info.st_mode & 07777;
        return result;
    }

    // A refusal is "Cannot update Drovik.ini!" and one more line: the file
    // that stood in the way, and why, in the system's words; holding those
    // of the injected error when one was injected.
    void CheckRefusalSaysWhy(const std::u16string& text, const std::u16string& injectedReason) {
        ASSERT_TRUE(text.starts_with(UpdateFailedText));
        const std::u16string line = text.substr(UpdateFailedText.size());
        ASSERT_TRUE(line.ends_with(u'\n') && line.find(u'\n') == line.size() - 1)
            << "not exactly one more line: " << U8(text);
        const std::size_t colon = line.find(u": ");
        ASSERT_NE(colon, std::u16string::npos) << "no file named: " << U8(line);
        const std::u16string file = line.substr(0, colon);
        const std::u16string reason = line.substr(colon + 2, line.size() - colon - 3);
        EXPECT_TRUE(file == ConfigurationPath() || file == BackupFileName || file == ConfigurationFileName)
            << "names another file: " << U8(file);
        EXPECT_FALSE(reason.empty() || reason == u"unknown error") << "no reason given: " << U8(line);
        if (!injectedReason.empty()) {
            EXPECT_NE(reason.find(injectedReason), std::u16string::npos)
                << "the reason is not the failing call's: " << U8(reason) << " instead of " << U8(injectedReason);
        }
    }

    // The names a run may leave: the files the user had, and a leftover
    // of a killed run where the run did not get to remove it.
    std::set<std::string> ExpectedNames(const RunResult& result) const {
        std::set<std::string> names = {"Drovik.ini"};
        if (result.backup || result.backupIsLink) names.insert("Drovik.ini.v012");
        if (GetParam().throughSymbolicLink) names.insert({"store", "store/Drovik.ini"});
        if (GetParam().leftovers)
            for (const char* leftover : Leftovers)
                if (result.names.contains(leftover)) names.insert(leftover);
        // A replaced file whose removal failed stays hidden for the next run.
        if (result.spoiledCall == "unlink")
            for (const std::string& name : result.names)
                if (const std::string file = fs::path(name).filename().string();
                    file.starts_with(".Drovik.ini.~update-") || file.starts_with(".Drovik.ini.v012.~update-"))
                    names.insert(name);
        return names;
    }

    // Everything that must hold after a run, whatever went wrong in it; the
    // system's words for the error injected into it, if any.
    void CheckNothingLost(const RunResult& result, const std::u16string& injectedReason = {},
                          bool attributesMayBeGone = false) {
        const Scenario& scenario = GetParam();
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(result.boxes.size(), 2u);
        EXPECT_EQ(result.boxes[0].text, ConfirmText);
        const Box& outcome = result.boxes[1];

        ASSERT_TRUE(result.configuration) << "Drovik.ini is gone";
        const bool isOld = *result.configuration == original;
        const bool isNew = *result.configuration == converted;
        EXPECT_TRUE(isOld || isNew) << "Drovik.ini is neither the old nor the new content:\n" << *result.configuration;
        EXPECT_EQ(result.configurationIsLink, scenario.throughSymbolicLink);
        EXPECT_EQ(result.names, ExpectedNames(result)) << "a file was left behind or taken away";

        // What the files hold: the old file with the earlier backup, or the
        // new file with the old bytes as its backup.
        const std::optional<std::string> earlier =
            scenario.earlierBackup ? std::optional<std::string>(scenario.earlierBackup) : std::nullopt;
        if (scenario.backupIsLinkToFile && !(isNew && !isOld)) {
            EXPECT_TRUE(result.backupIsLink) << "the link in the backup's place changed, the file was not replaced";
        } else if (isNew && !isOld) {
            EXPECT_TRUE(result.backup == original) << "the backup put in place is not the old file";
            EXPECT_FALSE(result.backupIsLink);
            if (!attributesMayBeGone) {
                EXPECT_EQ(result.backupAttributes, originalAttributes) << "the backup lost the file's attributes";
            }
        } else {
            EXPECT_TRUE(result.backup == earlier) << "a run that did not replace the file changed the earlier backup";
        }
        if (isNew) {
            EXPECT_EQ(result.configurationMode, originalMode);
            if (!attributesMayBeGone) {
                EXPECT_EQ(result.configurationAttributes, originalAttributes)
                    << "the new file lost the old one's access list or attributes";
            }
        }

        // The box tells what happened: success only with the new file in
        // place, and a failure with the old one, saying why.
        if (outcome.text == CompletedText) {
            EXPECT_EQ(outcome.style, MessageOk | MessageIconInformation);
            EXPECT_TRUE(isNew) << "success was reported but Drovik.ini is not new";
        } else if (outcome.text == AlreadyUpdatedText) {
            EXPECT_EQ(scenario.cleanText, AlreadyUpdatedText) << "an old file was reported as already updated";
        } else if (outcome.text == NotFoundText) {
            EXPECT_EQ(outcome.style, MessageOk | MessageIconError);
            EXPECT_TRUE(isOld);
        } else if (outcome.text.starts_with(UpdateFailedText)) {
            EXPECT_EQ(outcome.style, MessageOk | MessageIconError);
            EXPECT_TRUE(isOld) << "a failure was reported but Drovik.ini was changed";
            CheckRefusalSaysWhy(outcome.text, injectedReason);
        } else {
            ADD_FAILURE() << "unexpected box: " << U8(outcome.text);
        }
    }

    std::string whyNoAccessList;
    // What stands in for the exchange and the rename in the next run.
    std::function<int(int, const char*, int, const char*, unsigned int)> renameat2Standing;
    std::function<int(const char*, const char*)> renameStanding;
};

// A clean run through the spoiling table names every call the run makes;
// then each of them goes wrong in each plausible way, one run apiece.
TEST_P(FaultInjection, NoFailureOfAnyCallLosesAByteOrIsReportedAsSuccess) {
    const RunResult clean = Run(0, Fault::None, 0);
    CheckNothingLost(clean);
    ASSERT_EQ(clean.boxes.size(), 2u);
    ASSERT_TRUE(clean.boxes[1].text.starts_with(GetParam().cleanText)) << U8(clean.boxes[1].text);
    if (GetParam().leftovers) {
        for (const char* leftover : Leftovers) EXPECT_FALSE(clean.names.contains(leftover)) << leftover;
    }
    const std::vector<std::string> calls = plan.callNames;
    ASSERT_FALSE(calls.empty());

    for (long k = 1; k <= static_cast<long>(calls.size()); ++k) {
        const std::string& call = calls[static_cast<std::size_t>(k - 1)];
        const std::vector<PlannedFault> faults = FaultsFor(call);
        ASSERT_FALSE(faults.empty()) << "no faults listed for " << call;
        for (const PlannedFault& planned : faults) {
            SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls.size()) + " (" + call +
                         "): " + Describe(planned.fault, planned.error));
            const RunResult result = Run(k, planned.fault, planned.error);
            ASSERT_GE(plan.callNames.size(), static_cast<std::size_t>(k)) << "the run no longer reaches this call";
            ASSERT_EQ(plan.callNames[static_cast<std::size_t>(k - 1)], call) << "the run took another path";
            // A fault that changed the outcome is the one the box speaks of.
            const bool sameOutcome = result.boxes.size() == 2 && result.boxes[1].text == clean.boxes[1].text;
            CheckNothingLost(result,
                             planned.fault == Fault::ShortTransfer || sameOutcome ? std::u16string()
                                                                                  : ReasonOf(call, planned.error),
                             SaysTheAttributesAreGone(call, planned.fault, planned.error));
            if (IsResumable(call, planned.fault, planned.error) && result.boxes.size() == 2) {
                EXPECT_EQ(result.boxes[1].text, clean.boxes[1].text);
            }
        }
    }
}

// Once the new file has been renamed into place, a failing flush of the
// folder cannot bring the old file back: the file is new for every reader,
// and the run says so rather than claiming a failure it cannot undo.
// The runs that save a new file.
struct SavingRun : FaultInjection {};

// What no test of the bytes can see, the order of the calls shows: both new
// files reach the disk (one flush each, their permissions given first)
// before either takes its name, and the folder is flushed after each
// put-in-place, the backup's before the file is replaced.
TEST_P(SavingRun, EachNewFileReachesTheDiskBeforeItTakesItsName) {
    Run(0, Fault::None, 0);
    const std::vector<std::string> calls = plan.callNames;
    const long firstRename = FirstCall(calls, "renameat2");
    const long lastRename = LastCall(calls, "renameat2");
    ASSERT_GT(firstRename, 0);
    ASSERT_GT(lastRename, firstRename);
    std::vector<long> flushes;
    for (long k = FirstCall(calls, "fsync"); k > 0; k = FirstCall(calls, "fsync", k)) flushes.push_back(k);
    ASSERT_EQ(flushes.size(), 4u) << "one flush for each new file and one of the folder after each put-in-place";
    EXPECT_LT(flushes[1], firstRename) << "a new file takes its name before it is on the disk";
    EXPECT_GT(flushes[2], firstRename);
    EXPECT_LT(flushes[2], lastRename) << "the backup's put-in-place is not on the disk before the file is replaced";
    EXPECT_GT(flushes[3], lastRename);
    const long firstPermissions = FirstCall(calls, "fchmod");
    EXPECT_TRUE(firstPermissions > 0 && firstPermissions < flushes[0]) << "the first new file is flushed bare";
    EXPECT_EQ(FirstCall(calls, "fchmod", flushes[1]), 0) << "permissions are given after the flushes";
}

TEST_P(SavingRun, FailingFlushOfTheFolderAfterTheRenameReportsTheNewFile) {
    Run(0, Fault::None, 0);
    const std::vector<std::string> calls = plan.callNames;
    const long lastRename = LastCall(calls, "renameat2");
    ASSERT_NE(lastRename, 0);
    const long folderFlush = FirstCall(calls, "fsync", lastRename);
    ASSERT_NE(folderFlush, 0) << "the folder is not flushed after the rename";

    const RunResult result = Run(folderFlush, Fault::Error, EIO);
    CheckNothingLost(result);
    ASSERT_EQ(result.boxes.size(), 2u);
    EXPECT_EQ(result.boxes[1].text, CompletedText);
    EXPECT_EQ(result.configuration, converted);
}

// Another program changes Drovik.ini while the run is at work, just before
// each call of the run in turn, from the first read of the file to the last
// call: it appends a line, saves a new file under its name as an editor
// does, rewrites it whole at the same size, or changes one byte in place.
// The edit is never lost behind "Update complete!": a run that says so has
// put the new file in place before the edit, which then went into it; any
// other run keeps the edit and says the file changed. The one exception is an
// edit that lands on the new file in the moment between its exchange and its
// proof where it stands: the file read is put back, and the box says so.
// On a file system whose times count whole seconds, a rewrite of the same
// size in the second of the read changes neither size nor times: the bytes
// compared at the exchange keep it all the same.
TEST_P(SavingRun, AnEditMadeDuringTheRunIsKept) {
    Run(0, Fault::None, 0);
    const std::vector<std::string> calls = plan.callNames;
    const long firstRead = FirstCall(calls, "read");
    const long lastExchange = LastCall(calls, "renameat2");
    const long letGo = FirstCall(calls, "unlink", lastExchange);
    ASSERT_GT(firstRead, 0);
    ASSERT_GT(lastExchange, firstRead);
    ASSERT_GT(letGo, lastExchange) << "what the exchange moved out is not removed";

    const fs::path target = Target();
    const std::string line = "Name9=added meanwhile\r\n";
    constexpr std::size_t EditedByte = 3;
    const auto otherByte = [](char c) { return c == 'Z' ? 'Y' : 'Z'; };
    struct Edit {
        const char* name;
        std::function<std::string(std::string)> of;  // what the edit makes of the content it finds
        std::function<void()> made;
    };
    const std::vector<Edit> edits = {
        {"appended to", [&](std::string bytes) { return bytes + line; },
         [&] { std::ofstream(target, std::ios::binary | std::ios::app) << line; }},
        {"saved anew by an editor", [&](std::string) { return original + line; },
         [&] {
             const fs::path saved = target.string() + ".edit";
             WriteFile(saved, original + line);
             fs::rename(saved, target);
         }},
        {"rewritten whole at the same size",
         [&](std::string bytes) {
             bytes[EditedByte] = otherByte(bytes[EditedByte]);
             return bytes;
         },
         [&] {
             std::string bytes = ReadIfPresent(target).value_or("");
             bytes[EditedByte] = otherByte(bytes[EditedByte]);
             std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"changed in one byte in place",
         [&](std::string bytes) {
             bytes[EditedByte] = otherByte(bytes[EditedByte]);
             return bytes;
         },
         [&] {
             const std::string bytes = ReadIfPresent(target).value_or("");
             const char changed = otherByte(bytes[EditedByte]);
             const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::pwrite(fd, &changed, 1, EditedByte), 1);
             ::close(fd);
         }},
    };
    const std::u16string changedWhileUpdated =
        std::u16string(UpdateFailedText) + ConfigurationPath() +
        u": the file changed while it was being updated; close Drovik and start the updater again.\n";
    const std::u16string changedWhileRead = std::u16string(UpdateFailedText) + ConfigurationPath() + u": " +
                                            std::u16string(FileChangedWhileReadReason) + u"\n";
    const std::optional<std::string> earlier =
        GetParam().earlierBackup ? std::optional<std::string>(GetParam().earlierBackup) : std::nullopt;
    // Where the run can watch the file, an edit that opens it for writing
    // while the watch holds is kept waiting at some call.
    const bool watched = std::find(calls.begin(), calls.end(), "fcntl F_GETLEASE") != calls.end();
    for (const Edit& edit : edits) {
        bool someKeptWaiting = false;
        for (long k = firstRead; k <= static_cast<long>(calls.size()); ++k) {
            SCOPED_TRACE(std::string("Drovik.ini ") + edit.name + " before call " + std::to_string(k) + " (" +
                         calls[static_cast<std::size_t>(k - 1)] + ")");
            // The edit is another program's, made in a process of its own: one
            // that the run's watch kept waiting in its open writes once the
            // run let the file go, into the file then at its name.
            OtherProgramsEdit other;
            RunResult result = Run(0, Fault::None, 0, k, [&] { other = EditElsewhere(edit.made); });
            const bool keptWaiting = other.waiting;
            someKeptWaiting = someKeptWaiting || keptWaiting;
            FinishOtherProgramsEdit(other);
            if (keptWaiting) {
                result.configuration = ReadIfPresent(folder / "Drovik.ini");
                EXPECT_EQ(U8(result.boxes.at(1).text), U8(changedWhileUpdated)) << "a writer kept waiting was missed";
            }
            ASSERT_GE(plan.callsMade, k) << "the run ended before the edit";
            ASSERT_EQ(result.boxes.size(), 2u);
            const std::u16string& box = result.boxes[1].text;
            EXPECT_EQ(result.configurationIsLink, GetParam().throughSymbolicLink);
            EXPECT_EQ(result.names, ExpectedNames(result)) << "a file was left behind";
            // Made just before the bytes were read, where the clock is too
            // coarse to tell it, the edit is in the bytes read, and so in
            // both files.
            if (box == CompletedText && GetParam().oneSecondTimes && k == firstRead &&
                result.backup == edit.of(original)) {
                EXPECT_EQ(result.configuration, edit.of(converted)) << "the edit was lost";
                continue;
            }
            if (box == CompletedText) {
                EXPECT_GT(k, lastExchange) << "the run said it was done before the file was in place";
                EXPECT_EQ(result.configuration, edit.of(converted)) << "the edit was lost";
                EXPECT_EQ(result.backup, original);
                continue;
            }
            // Between the file's exchange and its proof, an editor's save
            // over the new file stands, and the backup keeps the bytes read.
            const bool inTheWindow = k > lastExchange && k < letGo;
            EXPECT_TRUE(result.backup == earlier || (inTheWindow && result.backup == original) ||
                        (GetParam().backupIsLinkToFile && result.backupIsLink))
                << "the earlier backup did not come back";
            if (inTheWindow && result.configuration == original) {
                EXPECT_TRUE(box.starts_with(UpdateFailedText)) << U8(box);
                continue;
            }
            EXPECT_EQ(result.configuration, edit.of(original)) << "the edit was lost";
            EXPECT_TRUE(box == changedWhileUpdated || box == changedWhileRead) << U8(box);
        }
        const bool opensTheFile = std::string(edit.name) != "saved anew by an editor";
        EXPECT_EQ(someKeptWaiting, watched && opensTheFile) << edit.name;
    }
}

// A faulty layer below the run harms a new file after its proof, as it
// takes its name: a byte is added to it or one is changed in place, its size
// kept (which only its bytes tell), the exchange or rename reports
// success and does nothing, or the two new files are swapped (each takes the
// other's name). Only the first put-in-place of a name is harmed, not a
// taking back. With the exchange, and where the file system has none (the
// rename with the content compared just before it), the run never says
// "Update complete!" and Drovik.ini is left as it was read; with the
// exchange, the earlier backup is too; nothing is left behind.
TEST_P(SavingRun, ANewFileHarmedAfterItsProofIsNeverReportedComplete) {
    enum class Harm { ByteAdded, ByteChanged, NothingDone, Swapped };
    struct HarmCase {
        const char* name;
        Harm harm;
        const char* target;  // the name whose put-in-place is harmed; both for a swap
    };
    const std::vector<HarmCase> harms = {
        {"a byte added to the backup", Harm::ByteAdded, "Drovik.ini.v012"},
        {"a byte added to the file", Harm::ByteAdded, "Drovik.ini"},
        {"a byte of the backup changed", Harm::ByteChanged, "Drovik.ini.v012"},
        {"a byte of the file changed", Harm::ByteChanged, "Drovik.ini"},
        {"the backup's put-in-place doing nothing", Harm::NothingDone, "Drovik.ini.v012"},
        {"the file's put-in-place doing nothing", Harm::NothingDone, "Drovik.ini"},
        {"the two new files swapped", Harm::Swapped, nullptr},
        {"the file's put-in-place taking the backup", Harm::Swapped, "Drovik.ini"},
    };
    const fs::path backupPath = folder / "Drovik.ini.v012";
    // The hidden new file made for a name, wherever it stands now.
    const auto hiddenFor = [](const fs::path& target) -> std::string {
        const std::string prefix = "." + target.filename().string() + ".~update-";
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) return entry.path().string();
        }
        return (target.parent_path() / (prefix + "gone00")).string();
    };
    const std::optional<std::string> earlier =
        GetParam().earlierBackup ? std::optional<std::string>(GetParam().earlierBackup) : std::nullopt;
    for (const HarmCase& harmCase : harms) {
        for (const bool exchange : {true, false}) {
            SCOPED_TRACE(std::string(harmCase.name) + (exchange ? ", exchanged" : ", renamed over"));
            std::set<std::string> harmed;
            // The target's name as the run gives it: Drovik.ini, or the file a link leads to.
            const auto nameOf = [&](const char* to) {
                return fs::path(to).filename() == "Drovik.ini" ? Target() : backupPath;
            };
            const auto isHarmed = [&](const char* to) {
                const std::string name = fs::path(to).filename().string();
                return (!harmCase.target || name == harmCase.target) && harmed.insert(name).second;
            };
            const auto sourceFor = [&](const char* from, const char* to) {
                if (harmCase.harm != Harm::Swapped) return std::string(from);
                return hiddenFor(nameOf(to) == backupPath ? Target() : backupPath);
            };
            const auto addByte = [&](const char* to) {
                if (harmCase.harm == Harm::ByteAdded) std::ofstream(to, std::ios::binary | std::ios::app) << '\n';
                if (harmCase.harm != Harm::ByteChanged) return;
                std::fstream file(to, std::ios::binary | std::ios::in | std::ios::out);
                file.seekg(0, std::ios::end);
                const std::streamoff middle = file.tellg() / 2;
                char byte = 0;
                file.seekg(middle).get(byte);
                file.seekp(middle).put(static_cast<char>(byte ^ 0x20));
            };
            renameat2Standing = [&](int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
                if (!exchange) {
                    errno = EINVAL;  // a file system without the exchange
                    return -1;
                }
                if (!isHarmed(to)) return realCalls.renameat2(fromFolder, from, toFolder, to, flags);
                if (harmCase.harm == Harm::NothingDone) return 0;
                const int done = realCalls.renameat2(fromFolder, sourceFor(from, to).c_str(), toFolder, to, flags);
                if (done == 0) addByte(to);
                return done;
            };
            renameStanding = [&](const char* from, const char* to) {
                if (!isHarmed(to)) return realCalls.rename(from, to);
                if (harmCase.harm == Harm::NothingDone) return 0;
                const int done = realCalls.rename(sourceFor(from, to).c_str(), to);
                if (done == 0) addByte(to);
                return done;
            };
            const RunResult result = Run(0, Fault::None, 0);
            renameat2Standing = {};
            renameStanding = {};
            EXPECT_FALSE(harmed.empty()) << "nothing was harmed";
            ASSERT_EQ(result.boxes.size(), 2u);
            const std::u16string& box = result.boxes[1].text;
            EXPECT_TRUE(box.starts_with(UpdateFailedText)) << U8(box);
            EXPECT_EQ(result.configuration, original) << "Drovik.ini is not as it was read";
            EXPECT_EQ(result.configurationIsLink, GetParam().throughSymbolicLink);
            if (exchange) {
                if (GetParam().backupIsLinkToFile) {
                    EXPECT_TRUE(result.backupIsLink) << "the link in the backup's place did not come back";
                } else {
                    EXPECT_EQ(result.backup, earlier) << "the earlier backup did not come back";
                }
            }
            EXPECT_EQ(result.names, ExpectedNames(result)) << "a file was left behind or taken away";
        }
    }
}

const Scenario scenarios[] = {
    {"OldLayout", "old-layout.ini", nullptr, false, false, false, false, false, CompletedText, false},
    {"OldLayoutWithEarlierBackup", "old-layout.ini", "; an earlier backup\n[General]\nCount=0\n", false, false, false,
     false, false, CompletedText, false},
    {"OldLayoutThroughSymbolicLink", "old-layout.ini", "; an earlier backup\n", true, false, false, false, false,
     CompletedText, false},
    {"OldLayoutWithLeftoversOfKilledRun", "old-layout.ini", "; an earlier backup\n", false, true, false, false, false,
     CompletedText, false},
    {"OldLayoutWithAccessListAndUserAttribute", "old-layout.ini", "; an earlier backup\n", false, false, true, false,
     false, CompletedText, false},
    // The backup's name is never followed: the backup replaces a link there.
    {"OldLayoutWithBackupNameLinkedToTheFile", "old-layout.ini", nullptr, false, false, false, true, false,
     CompletedText, false},
    // The new files get exactly the old file's attributes, not the folder's.
    {"OldLayoutInAFolderThatGivesAnAccessList", "old-layout.ini", "; an earlier backup\n", false, false, false, false,
     true, CompletedText, false},
    {"NewLayoutWithStaleColumn", "new-layout-stale-column.ini", "; the true old file\n[General]\nCount=1\n", false,
     false, false, false, false, AlreadyUpdatedText, false},
};

std::vector<Scenario> SavingScenarios() {
    std::vector<Scenario> saving;
    for (const Scenario& scenario : scenarios)
        if (scenario.cleanText == CompletedText) saving.push_back(scenario);
    // Where change times count whole seconds, an edit of the same size in
    // the second of the read leaves the file's size and times as they were.
    saving.push_back({"OldLayoutOnAFileSystemWithOneSecondTimes", "old-layout.ini", "; an earlier backup\n", false,
                      false, false, false, false, CompletedText, true});
    return saving;
}

std::string NameOf(const testing::TestParamInfo<Scenario>& run) { return run.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjection, testing::ValuesIn(scenarios), NameOf);
INSTANTIATE_TEST_SUITE_P(Runs, SavingRun, testing::ValuesIn(SavingScenarios()), NameOf);

}  // namespace
