// The Linux file primitives of os/os.h: thin calls through the system-call
// table of system_calls.h, so that a test can make any one fail. The policy
// that makes a save safe is written once above them (run/file_save,
// run/settings_replacement). In the divisions below:
//
//   1. The call table     the system's calls, real or a test's
//   2. Names and paths    paths as the system takes them, links resolved,
//                         the hidden names of new files, reasons
//   3. Before writing     what a rename is bound to refuse: attributes,
//                         sticky folders, mounts, the folder
//   4. Pieces and access  a piece read at an offset; extended attributes and
//                         access lists copied exactly onto a new file; owner
//                         and group kept, or refused before writing
//   5. Operations         the primitives of os/os.h, in the order a save
//                         uses them: look, read, check, make, write, flush,
//                         read back, give permissions, rename or exchange,
//                         remove, watch for writers, list leftovers; then
//                         this file's share of the native table

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ini/text_encoding.h"
#include "os/linux/system_calls.h"
#include "os/system_table.h"

// --- 1. The call table -------------------------------------------------------

LinuxSystemCalls RealLinuxSystemCalls() {
    LinuxSystemCalls calls{};
    calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    calls.read = ::read;
    calls.pread = ::pread;
    calls.write = ::write;
    calls.fsync = ::fsync;
    calls.syncFileRange = ::sync_file_range;
    calls.close = ::close;
    calls.fstat = ::fstat;
    calls.stat = ::stat;
    calls.lstat = ::lstat;
    calls.access = ::access;
    calls.realpath = ::realpath;
    calls.readlink = ::readlink;
    calls.mkostemp = ::mkostemp;
    calls.fchmod = ::fchmod;
    calls.fchown = ::fchown;
    calls.listxattr = ::listxattr;
    calls.flistxattr = ::flistxattr;
    calls.getxattr = ::getxattr;
    calls.fsetxattr = ::fsetxattr;
    calls.fremovexattr = ::fremovexattr;
    calls.getgroups = ::getgroups;
    calls.rename = ::rename;
    calls.renameat2 = ::renameat2;
    calls.unlink = ::unlink;
    calls.opendir = ::opendir;
    calls.readdir = ::readdir;
    calls.closedir = ::closedir;
    calls.flock = ::flock;
    calls.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
    calls.statx = ::statx;
    calls.capget = [](cap_user_header_t header, cap_user_data_t data) {
        return static_cast<int>(::syscall(SYS_capget, header, data));
    };
    calls.posixFadvise = [](int fd, off_t offset, off_t size, int advice) {
        // It gives its error back instead of setting errno.
        const int error = ::posix_fadvise(fd, offset, size, advice);
        if (error == 0) return 0;
        errno = error;
        return -1;
    };
    calls.fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); };
    return calls;
}

LinuxSystemCalls& ActiveLinuxSystemCalls() {
    static LinuxSystemCalls active = RealLinuxSystemCalls();
    return active;
}

// --- 2. Names and paths -------------------------------------------------------

namespace {

const LinuxSystemCalls& Calls() { return ActiveLinuxSystemCalls(); }

std::string NativePath(const std::u16string& path) { return EncodeUtf8Lossless(path); }

// Opens without blocking, so that a FIFO or device in the file's place cannot
// stall the run; only regular files are accepted by the callers.
int OpenForReading(const std::string& path) { return Calls().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0); }

// The system's own words for an error number.
std::u16string ReasonOf(int error) { return DecodeUtf8Lossless(std::strerror(error)); }

FileOutcome Failed(int error) { return {false, ReasonOf(error)}; }

FileReadStatus StatusFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return FileReadStatus::Missing;
        case EACCES:
        case EPERM: return FileReadStatus::Denied;
        case EISDIR: return FileReadStatus::NotAFile;
        default: return FileReadStatus::Failed;
    }
}

FileIdentity IdentityOf(const struct stat& info) {
    // The status change time, which no program can set back, stands for the
    // last write: every write changes it.
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
            static_cast<std::uint32_t>(info.st_nlink)};
}

FileReadResult ReadOpenFile(int fd) {
    FileReadResult result;
    struct stat info {};
    if (Calls().fstat(fd, &info) != 0) {
        result.reason = ReasonOf(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = FileReadStatus::NotAFile;
        result.reason = u"Not a regular file";
        return result;
    }
    const FileIdentity before = IdentityOf(info);
    // Read straight into memory of the file's size; a byte past it means the
    // file grew meanwhile, which the second look below reports.
    const auto expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    result.bytes.resize(expected);
    std::size_t total = 0;
    char beyond[1];
    for (;;) {
        const bool within = total < expected;
        const ssize_t got = Calls().read(fd, within ? result.bytes.data() + total : beyond,
                                         within ? expected - total : sizeof beyond);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.bytes.clear();
            result.status = StatusFromErrno(errno);
            result.reason = ReasonOf(errno);
            if (result.status == FileReadStatus::Missing) result.status = FileReadStatus::Failed;
            return result;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
        if (!within) break;
    }
    result.bytes.resize(std::min(total, expected));
    // A writer meanwhile may have left a mix of its bytes and the old ones.
    if (Calls().fstat(fd, &info) != 0) {
        result.bytes.clear();
        result.reason = ReasonOf(errno);
        return result;
    }
    if (!IsSameVersion(IdentityOf(info), before) || total != static_cast<std::size_t>(info.st_size)) {
        result.bytes.clear();
        result.reason = FileChangedWhileReadReason;
        return result;
    }
    result.identity = before;
    result.status = FileReadStatus::Read;
    return result;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = Calls().write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

struct ResolvedPath {
    std::string path;  // empty when it cannot be resolved
    int error = 0;     // why not
};

// The file a path names, with symbolic links followed; the path itself when
// nothing exists there yet, or when its name is taken as itself. None when a
// link leads nowhere.
ResolvedPath ResolveTarget(const std::string& path, LinkUse links) {
    if (links == LinkUse::NameItself) return {path, 0};
    struct stat info {};
    if (Calls().lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {path, 0};
        return {{}, errno};
    }
    if (!S_ISLNK(info.st_mode)) return {path, 0};
    char* resolved = Calls().realpath(path.c_str(), nullptr);
    if (!resolved) return {{}, errno};
    std::string target(resolved);
    std::free(resolved);
    return {target, 0};
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the rename itself durable. Its failure is not reported: by then the
// new file has taken the old one's place for every reader and cannot be
// taken back, so the run has done what it says; only a power cut in the next
// moments could still bring the old file back, which is the old file whole.
void SyncDirectory(const std::string& directory) {
    const int fd = Calls().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    Calls().fsync(fd);
    Calls().close(fd);
}

// The temporary file for a target "name" is ".name.~update-" followed by the
// six letters or digits that mkostemp puts in place of its XXXXXX: a name no
// person would choose, so that removing leftovers never takes a user's file.
std::string TemporaryPrefix(const std::string& target) {
    // Built by appending: GCC 12 at -O3 takes "literal" + string for an overlapping copy.
    std::string prefix(".");
    prefix += NameOf(target);
    prefix += ".~update-";
    return prefix;
}

bool IsTemporaryName(std::string_view entry, std::string_view prefix) {
    if (entry.size() != prefix.size() + 6 || entry.substr(0, prefix.size()) != prefix) return false;
    for (const char c : entry.substr(prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// What the user can do about a failure of the disk itself, after the
// system's words; nothing where the words say all there is.
std::u16string_view NextStepFor(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT: return u"; free some space on that disk, then start the updater again.";
        case EROFS: return u"; the disk is mounted read-only: mount it for writing, then start the updater again.";
        case EIO: return u"; check the disk, then start the updater again.";
        default: return {};
    }
}

// A failed call's outcome, in the system's words, and what to do.
FileOutcome FailedCall() {
    const int error = errno != 0 ? errno : EIO;
    return {false, ReasonOf(error) + std::u16string(NextStepFor(error))};
}

// --- 3. Before writing --------------------------------------------------------

// The attributes that chattr sets and a rename is bound to refuse.
struct RenameFlags {
    bool known = false;  // false, with errno set, when they could not be asked
    bool immutable = false;
    bool appendOnly = false;
};

// The attributes of what `path` names (a folder, or a file, never followed
// through a link); none where the file system keeps none, or where this
// user may not open it to ask (the rename then fails on its own).
RenameFlags RenameFlagsOf(const std::string& path, bool folder) {
    const int fd = Calls().open(path.c_str(),
                                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0), 0);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return {true, false, false};
        return {};
    }
    int flags = 0;
    const int asked = Calls().ioctl(fd, FS_IOC_GETFLAGS, &flags);
    const int error = errno;
    Calls().close(fd);
    if (asked != 0) {
        // A file system without these attributes.
        if (error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS) return {true, false, false};
        errno = error;
        return {};
    }
    return {true, (flags & FS_IMMUTABLE_FL) != 0, (flags & FS_APPEND_FL) != 0};
}

// Whether this process holds CAP_FOWNER, which lets it rename another's
// file in a sticky folder.
bool MayRenameOthersFiles() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (Calls().capget(&header, data) != 0) return ::geteuid() == 0;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The new file is made beside the old one, and the old name replaced: a
// folder that forbids either is named, with the attribute to remove.
FileOutcome CheckFolderTakesNewFiles(const std::string& target) {
    const std::string folder = DirectoryOf(target);
    const RenameFlags flags = RenameFlagsOf(folder, true);
    if (!flags.known) return FailedCall();
    const std::u16string shown = DecodeUtf8Lossless(folder);
    if (flags.immutable)
        return {false, u"its folder, " + shown + u", has the immutable attribute, so no file in it can be made or "
                       u"replaced; remove the attribute with chattr -i on that folder (as root), then start the "
                       u"updater again."};
    if (flags.appendOnly)
        return {false, u"its folder, " + shown + u", has the append-only attribute, so no file in it can be "
                       u"renamed or removed; remove the attribute with chattr -a on that folder (as root), then "
                       u"start the updater again."};
    if (Calls().access(folder.c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return {false, u"its folder, " + shown + u", does not let this user make files in it (" + ReasonOf(error) +
                           u"); give this user the right to change that folder, or start the updater as a user "
                           u"who has it, then start the updater again."};
        if (error == EROFS)
            return {false, u"its folder, " + shown + u", is on a disk that is mounted read-only (" +
                           ReasonOf(error) + u"); mount it for writing, then start the updater again."};
        return Failed(error);
    }
    return {true, {}};
}

std::u16string UserNamed(uid_t user);

// What makes the rename over an existing file, or link, refuse: its own
// attributes, a sticky folder where it belongs to another, a mount on it.
FileOutcome CheckRenameOver(const std::string& target, const struct stat& info) {
    if (!S_ISLNK(info.st_mode)) {
        const RenameFlags flags = RenameFlagsOf(target, false);
        if (!flags.known) return FailedCall();
        if (flags.immutable)
            return {false, u"it has the immutable attribute, so no program may change or replace it; remove the "
                           u"attribute with chattr -i (as root), then start the updater again."};
        if (flags.appendOnly)
            return {false, u"it has the append-only attribute, so it can only be added to, never replaced; remove "
                           u"the attribute with chattr -a (as root), then start the updater again."};
    }
    // In a sticky folder only the file's owner, the folder's owner or a
    // process with CAP_FOWNER may rename over a file.
    struct stat folder {};
    if (Calls().stat(DirectoryOf(target).c_str(), &folder) != 0) return FailedCall();
    const uid_t us = ::geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && info.st_uid != us && folder.st_uid != us && !MayRenameOthersFiles()) {
        const std::u16string owner = UserNamed(info.st_uid);
        return {false, u"its folder lets only a file's owner or the folder's owner replace a file (it is sticky), "
                       u"and it belongs to " + owner + u"; start the updater as " + owner + u", or ask " +
                       UserNamed(folder.st_uid) + u", who owns the folder."};
    }
    // A file mounted on its name (a bind mount, as containers make) cannot
    // be renamed over.
    struct statx mount {};
    if (Calls().statx(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &mount) != 0) {
        if (errno == ENOSYS || errno == EINVAL) return {true, {}};  // a kernel that cannot tell
        return FailedCall();
    }
    if ((mount.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (mount.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return {false, u"another file is mounted on its name (a bind mount, as containers make), so it cannot be "
                       u"replaced; update the file where it is mounted from, or unmount it, then start the updater "
                       u"again."};
    return {true, {}};
}

// --- 4. Pieces and access ----------------------------------------------------

// Reads from `fd` at `at` until `buffer` is full or the file ends, going on
// after a read that was interrupted or gave fewer bytes; how many it read,
// or -1 with errno set.
ssize_t ReadPiece(int fd, char* buffer, std::size_t size, off_t at) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = Calls().pread(fd, buffer + filled, size - filled, at + static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

// Extended attributes that only a privileged process may set: a copy
// without them is what any editor's save would make.
bool IsPrivilegedAttribute(std::string_view name) {
    return name.starts_with("security.") || name.starts_with("trusted.");
}

// The names of the extended attributes that `list` gives (listxattr on a
// path, flistxattr on an open file), its buffer grown until they fit; none
// on a file system that keeps none. False, with errno set, when they cannot
// be listed.
template <typename List>
bool ListAttributeNames(const List& list, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> buffer(1024);
    ssize_t length = 0;
    for (;;) {
        length = list(buffer.data(), buffer.size());
        if (length >= 0) break;
        if (errno == ENOTSUP) return true;  // a file system without them
        if (errno != ERANGE) return false;
        const ssize_t needed = list(nullptr, 0);
        if (needed < 0) return false;
        buffer.resize(static_cast<std::size_t>(needed) + 1);
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
        names.emplace_back(buffer.data() + at);
        at += names.back().size() + 1;
    }
    return true;
}

// Removes from the open new file every extended attribute that the old file
// lacks: what the folder gave it as it was made (its default access list
// becomes the new file's access list) would grant access the old file never
// gave. The access list goes first, before the mode is set, which would
// otherwise make its entries count.
FileOutcome RemoveAttributesNotAmong(int fd, const std::vector<std::string>& kept) {
    std::vector<std::string> present;
    if (!ListAttributeNames([fd](char* names, std::size_t size) { return Calls().flistxattr(fd, names, size); },
                            present))
        return FailedCall();
    std::stable_partition(present.begin(), present.end(),
                          [](const std::string& name) { return name == "system.posix_acl_access"; });
    for (const std::string& name : present) {
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        if (Calls().fremovexattr(fd, name.c_str()) == 0) continue;
        const int error = errno;
        if (error == ENODATA) continue;  // gone meanwhile
        if (IsPrivilegedAttribute(name) && (error == EPERM || error == EACCES || error == ENOTSUP)) continue;
        std::u16string reason = u"the extended attribute ";
        reason += DecodeUtf8Lossless(name);
        reason += u" that the folder gives new files cannot be removed: ";
        reason += ReasonOf(error);
        return {false, reason};
    }
    return {true, {}};
}

// The old file's extended attributes named in `names`, the access list
// among them, given to the open new file.
FileOutcome CopyExtendedAttributes(const std::string& from, const std::vector<std::string>& names, int to) {
    std::vector<char> value(256);
    for (const std::string& name : names) {
        ssize_t size = 0;
        for (;;) {
            size = Calls().getxattr(from.c_str(), name.c_str(), value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
            const ssize_t needed = Calls().getxattr(from.c_str(), name.c_str(), nullptr, 0);
            if (needed < 0) break;
            value.resize(static_cast<std::size_t>(needed) + 1);
        }
        if (size < 0 && errno == ENODATA) continue;  // gone meanwhile
        int error = 0;
        if (size < 0) error = errno;
        else if (Calls().fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
            error = errno;
        if (error == 0) continue;
        if (IsPrivilegedAttribute(name) && (error == EPERM || error == EACCES || error == ENOTSUP)) continue;
        std::u16string reason = u"the extended attribute ";
        reason += DecodeUtf8Lossless(name);
        reason += u" cannot be kept: ";
        reason += ReasonOf(error);
        return {false, reason};
    }
    return {true, {}};
}

// A user's name for showing, or the number where the user has none.
std::u16string UserNamed(uid_t user) {
    std::vector<char> buffer(1024);
    passwd entry {};
    passwd* found = nullptr;
    while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    return u"the user " + DecodeUtf8Lossless(found ? std::string(found->pw_name) : std::to_string(user));
}

std::u16string GroupNamed(gid_t group) {
    std::vector<char> buffer(1024);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    return u"the group " + DecodeUtf8Lossless(found ? std::string(found->gr_name) : std::to_string(group));
}

// Whether this process may give a file of its own to `group`: its own
// group or one of its other groups.
bool IsAmongOurGroups(gid_t group, int& error) {
    if (group == ::getegid()) return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        const int count = Calls().getgroups(static_cast<int>(groups.size()), groups.data());
        if (count >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            break;
        }
        if (errno != EINVAL) {
            error = errno;
            return false;
        }
        groups.resize(groups.size() * 2);
    }
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// A file saved anew is made by this process, so it is ours, and only a
// group of ours can be given to it; only root gives any owner and group.
// Saved by another user, the file would change hands, and with a group not
// among ours, its group's members would lose their access: refused before
// anything is written, naming who can save it. (The user and group ids are
// the process's own, which no file operation can fail.)
FileOutcome CheckOwnerAndGroupCanBeKept(const struct stat& info) {
    const uid_t us = ::geteuid();
    if (us == 0) return {true, {}};
    if (info.st_uid != us) {
        const std::u16string owner = UserNamed(info.st_uid);
        return {false, u"it belongs to " + owner + u", and the new files would belong to you instead; start the "
                       u"updater as " + owner + u"."};
    }
    int error = 0;
    if (IsAmongOurGroups(info.st_gid, error)) return {true, {}};
    if (error != 0) return Failed(error);
    const std::u16string group = GroupNamed(info.st_gid);
    return {false, u"its group is " + group + u", which you are not a member of, and the new files could not keep "
                   u"it; start the updater as root, or once you are a member of " + group + u"."};
}

// --- 5. Operations ------------------------------------------------------------

PathResult GetExecutableDirectory() {
    PathResult result;
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = Calls().readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return result;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) return result;
            result.found = true;
            result.path = DecodeUtf8Lossless(path.substr(0, slash + 1));
            return result;
        }
        buffer.resize(buffer.size() * 2);  // the path may have been cut: try again with more room
    }
}

FileLookup IdentifyFile(const std::u16string& path, LinkUse links) {
    FileLookup lookup;
    struct stat info {};
    const std::string name = NativePath(path);
    if ((links == LinkUse::Follow ? Calls().stat(name.c_str(), &info) : Calls().lstat(name.c_str(), &info)) != 0) {
        const int error = errno;
        lookup.status = StatusFromErrno(error);
        lookup.reason = ReasonOf(error);
        // A name that is there, but as a link that leads nowhere.
        if (links == LinkUse::Follow && error == ENOENT && Calls().lstat(name.c_str(), &info) == 0 &&
            S_ISLNK(info.st_mode))
            lookup.status = FileReadStatus::BrokenLink;
        return lookup;
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        lookup.status = FileReadStatus::NotAFile;
        lookup.reason = u"Not a regular file";
        return lookup;
    }
    lookup.status = FileReadStatus::Read;
    lookup.identity = IdentityOf(info);
    return lookup;
}

FileReadResult ReadWholeFile(const std::u16string& path) {
    const int fd = OpenForReading(NativePath(path));
    if (fd < 0) {
        FileReadResult result;
        result.status = StatusFromErrno(errno);
        result.reason = ReasonOf(errno);
        return result;
    }
    FileReadResult result = ReadOpenFile(fd);
    Calls().close(fd);
    return result;
}

FileLookup ReadFileInPieces(const std::u16string& path, char* buffer, std::size_t size, const TakePiece& take) {
    FileLookup lookup;
    const int fd = OpenForReading(NativePath(path));
    if (fd < 0) {
        lookup.status = StatusFromErrno(errno);
        lookup.reason = ReasonOf(errno);
        return lookup;
    }
    struct stat info {};
    if (Calls().fstat(fd, &info) != 0) {
        lookup.reason = ReasonOf(errno);
    } else if (!S_ISREG(info.st_mode)) {
        lookup.status = FileReadStatus::NotAFile;
        lookup.reason = u"Not a regular file";
    } else {
        lookup.identity = IdentityOf(info);
        for (;;) {
            const ssize_t got = Calls().read(fd, buffer, size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                lookup.reason = ReasonOf(errno != 0 ? errno : EIO);
                break;
            }
            if (got == 0 || !take(std::string_view(buffer, static_cast<std::size_t>(got)))) {
                lookup.status = FileReadStatus::Read;
                break;
            }
        }
    }
    Calls().close(fd);
    return lookup;
}

FileOutcome CheckReplaceable(const std::u16string& path, LinkUse links, const std::u16string&) {
    const ResolvedPath resolved = ResolveTarget(NativePath(path), links);
    if (resolved.path.empty()) return Failed(resolved.error);
    const std::string& target = resolved.path;
    struct stat info {};
    const bool itself = links == LinkUse::NameItself;
    if ((itself ? Calls().lstat(target.c_str(), &info) : Calls().stat(target.c_str(), &info)) == 0) {
        // A link taken as itself is replaced, whatever it leads to.
        if (itself && S_ISLNK(info.st_mode)) {
            if (FileOutcome folder = CheckFolderTakesNewFiles(target); !folder) return folder;
            return CheckRenameOver(target, info);
        }
        if (!S_ISREG(info.st_mode)) return {false, u"Not a regular file"};
        // A file that nobody may write is read-only, as Windows has it, even
        // for root, who could otherwise replace it unasked.
        if ((info.st_mode & 0222) == 0)
            return {false, u"it is read-only (nobody may write it); let its owner write it (chmod u+w), then start "
                           u"the updater again."};
        // What the rename is bound to refuse is refused now, before anything
        // is written, and named with what to do.
        if (FileOutcome folder = CheckFolderTakesNewFiles(target); !folder) return folder;
        if (FileOutcome renamed = CheckRenameOver(target, info); !renamed) return renamed;
        if (Calls().access(target.c_str(), W_OK) != 0) {
            const int error = errno;
            if (error != EACCES && error != EPERM) return Failed(error);
            return {false, u"this user may not change it (" + ReasonOf(error) +
                           u"); give this user the right to change it, or start the updater as " +
                           UserNamed(info.st_uid) + u", who owns it, then start the updater again."};
        }
        // A file followed is saved anew and keeps its owner and group; a name
        // taken as itself gets another file's.
        return itself ? FileOutcome{true, {}} : CheckOwnerAndGroupCanBeKept(info);
    }
    if (errno != ENOENT) return Failed(errno);
    return CheckFolderTakesNewFiles(target);
}

NewFile CreateNewFileBeside(const std::u16string& path, LinkUse links) {
    NewFile file;
    const ResolvedPath target = ResolveTarget(NativePath(path), links);
    if (target.path.empty()) {
        file.reason = ReasonOf(target.error);
        return file;
    }
    std::string temporary = DirectoryOf(target.path) + "/" + TemporaryPrefix(target.path) + "XXXXXX";
    const int fd = Calls().mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        file.reason = ReasonOf(errno);
        return file;
    }
    file.made = true;
    file.handle = fd;
    file.path = DecodeUtf8Lossless(temporary);
    file.targetPath = DecodeUtf8Lossless(target.path);
    return file;
}

FileOutcome WriteNewFile(const NewFile& file, std::string_view bytes) {
    if (!WriteAll(static_cast<int>(file.handle), bytes)) return FailedCall();
    // A new file is always flushed before it is used: its bytes start on
    // their way to the disk now, so that the flush waits for less while the
    // run goes on meanwhile. Only a hint: where it fails, the flush does it all.
    Calls().syncFileRange(static_cast<int>(file.handle), 0, 0, SYNC_FILE_RANGE_WRITE);
    return {true, {}};
}

FileOutcome FlushNewFile(const NewFile& file) {
    const int fd = static_cast<int>(file.handle);
    if (Calls().fsync(fd) != 0) return FailedCall();
    // Its pages, clean once flushed, leave the cache, so that the read-back
    // reads what the disk holds rather than what the system kept. Only
    // advice: where it is not taken, the read-back reads the cache.
    Calls().posixFadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return {true, {}};
}

PieceRead ReadNewFile(const NewFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
    const ssize_t got = ReadPiece(static_cast<int>(file.handle), buffer, size, static_cast<off_t>(offset));
    if (got < 0) return {false, 0, ReasonOf(errno != 0 ? errno : EIO)};
    return {true, static_cast<std::size_t>(got), {}};
}

FileOutcome GiveNewFilePermissions(const NewFile& file, const std::u16string& from) {
    const int fd = static_cast<int>(file.handle);
    const std::string source = NativePath(from);
    struct stat info {};
    if (Calls().stat(source.c_str(), &info) != 0) return FailedCall();
    // Exactly the old file's access, nothing more: its owner and group (the
    // check before writing has refused what this user cannot give), then
    // none of the attributes the folder gave the new file as it was made,
    // then the mode, after the change of owner, which would clear the set-ID
    // bits, and last the old file's attributes, its access list after the
    // mode, whose group bits it sets as its mask.
    if (Calls().fchown(fd, info.st_uid, info.st_gid) != 0)
        return {false, u"its owner and group cannot be kept: " + ReasonOf(errno)};
    std::vector<std::string> names;
    if (!ListAttributeNames(
            [&source](char* list, std::size_t size) { return Calls().listxattr(source.c_str(), list, size); }, names))
        return FailedCall();
    if (FileOutcome removed = RemoveAttributesNotAmong(fd, names); !removed) return removed;
    if (Calls().fchmod(fd, info.st_mode & 07777) != 0) return FailedCall();
    return CopyExtendedAttributes(source, names, fd);
}

FileOutcome CloseNewFile(NewFile& file) {
    const int fd = static_cast<int>(file.handle);
    file.handle = -1;
    if (fd >= 0 && Calls().close(fd) != 0) return FailedCall();
    return {true, {}};
}

FileOutcome RenameReplacing(const std::u16string& from, const std::u16string& to) {
    if (Calls().rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) return FailedCall();
    return {true, {}};
}

// Where no exchange exists: the content compared just before the one rename.
ReplaceOutcome ReplaceVersion(const std::u16string& from, const std::u16string& to, const FileIdentity& version,
                              std::string_view bytes) {
    const FileReadResult current = ReadWholeFile(to);
    if (current.status == FileReadStatus::Missing) return {ReplaceStatus::Changed, {}};
    if (current.status != FileReadStatus::Read) return {ReplaceStatus::Failed, current.reason};
    if (!IsSameVersion(current.identity, version) || std::string_view(current.bytes.data(), current.bytes.size()) != bytes)
        return {ReplaceStatus::Changed, {}};
    if (FileOutcome renamed = RenameReplacing(from, to); !renamed) return {ReplaceStatus::Failed, renamed.reason};
    return {ReplaceStatus::Done, {}};
}

SwapOutcome Renamed2(const std::u16string& from, const std::u16string& to, unsigned int flags) {
    if (Calls().renameat2(AT_FDCWD, NativePath(from).c_str(), AT_FDCWD, NativePath(to).c_str(), flags) == 0)
        return {SwapStatus::Done, {}};
    const int error = errno != 0 ? errno : EIO;
    switch (error) {
        // A file system without the flag (EINVAL), or a kernel without the call.
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP: return {SwapStatus::Unsupported, ReasonOf(error)};
        case ENOENT: return {SwapStatus::TargetMissing, ReasonOf(error)};
        case EEXIST: return {SwapStatus::TargetExists, ReasonOf(error)};
        default: return {SwapStatus::Failed, ReasonOf(error)};
    }
}

SwapOutcome ExchangeFiles(const std::u16string& a, const std::u16string& b) { return Renamed2(a, b, RENAME_EXCHANGE); }

SwapOutcome RenameWithoutReplacing(const std::u16string& from, const std::u16string& to) {
    return Renamed2(from, to, RENAME_NOREPLACE);
}

FileOutcome RemoveFile(const std::u16string& path) {
    if (Calls().unlink(NativePath(path).c_str()) != 0) return FailedCall();
    return {true, {}};
}

void FlushFolderOf(const std::u16string& path) { SyncDirectory(DirectoryOf(NativePath(path))); }

WriterWatch WatchForWriters(const std::u16string& path) {
    // The system tells a lease's holder that it is being broken by SIGIO,
    // which would end the process: the run asks instead, before each step
    // that counts.
    static const bool signalIgnored = [] {
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        sigemptyset(&ignored.sa_mask);
        return ::sigaction(SIGIO, &ignored, nullptr) == 0;
    }();
    WriterWatch watch;
    const int fd = OpenForReading(NativePath(path));
    if (fd < 0) return watch;
    struct stat info {};
    if (Calls().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Calls().close(fd);
        return watch;
    }
    watch.identity = IdentityOf(info);
    // A read lease is refused while any program holds the file open for
    // writing, and broken as soon as one opens it so. Refused otherwise
    // (EACCES: only the file's owner, or a user with CAP_LEASE, may take one;
    // EINVAL: a file system without leases), there is no watch.
    if (!signalIgnored || Calls().fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        if (signalIgnored && errno == EAGAIN) watch.status = WriterWatchStatus::InUse;
        Calls().close(fd);
        return watch;
    }
    watch.status = WriterWatchStatus::Watching;
    watch.handle = fd;
    return watch;
}

bool WriterCameMeanwhile(const WriterWatch& watch) {
    if (watch.status != WriterWatchStatus::Watching) return false;
    // A lease being broken reads as the lease it is to become: none.
    return Calls().fcntl(static_cast<int>(watch.handle), F_GETLEASE, 0) != F_RDLCK;
}

void EndWriterWatch(WriterWatch& watch) {
    if (watch.handle >= 0) {
        const int fd = static_cast<int>(watch.handle);
        Calls().fcntl(fd, F_SETLEASE, F_UNLCK);
        Calls().close(fd);  // which lets the lease go in any case
    }
    watch.handle = -1;
    watch.status = WriterWatchStatus::Unsupported;
}

std::vector<std::u16string> ListLeftoverNewFiles(const std::u16string& path, LinkUse links) {
    std::vector<std::u16string> leftovers;
    const ResolvedPath target = ResolveTarget(NativePath(path), links);
    if (target.path.empty()) return leftovers;
    const std::string directory = DirectoryOf(target.path);
    const std::string prefix = TemporaryPrefix(target.path);
    DIR* folder = Calls().opendir(directory.c_str());
    if (!folder) return leftovers;
    std::vector<std::string> found;
    while (const struct dirent* entry = Calls().readdir(folder))
        if (IsTemporaryName(entry->d_name, prefix)) found.emplace_back(directory + "/" + entry->d_name);
    Calls().closedir(folder);
    for (const std::string& leftover : found) {
        struct stat info {};
        if (Calls().lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            leftovers.push_back(DecodeUtf8Lossless(leftover));
    }
    return leftovers;
}

}  // namespace

bool IsReadableFile(const std::u16string& path) {
    const int fd = OpenForReading(NativePath(path));
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = Calls().fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Calls().close(fd);
    return regular;
}

void AddFileOperationsTo(UpdateRunPlatform& platform) {
    platform.getExecutableDirectory = GetExecutableDirectory;
    platform.identifyFile = IdentifyFile;
    platform.readWholeFile = ReadWholeFile;
    platform.readFileInPieces = ReadFileInPieces;
    platform.checkReplaceable = CheckReplaceable;
    platform.createNewFileBeside = CreateNewFileBeside;
    platform.writeNewFile = WriteNewFile;
    platform.flushNewFile = FlushNewFile;
    platform.readNewFile = ReadNewFile;
    platform.giveNewFilePermissions = GiveNewFilePermissions;
    platform.closeNewFile = CloseNewFile;
    platform.renameReplacing = RenameReplacing;
    platform.replaceVersion = ReplaceVersion;
    platform.exchangeFiles = ExchangeFiles;
    platform.renameWithoutReplacing = RenameWithoutReplacing;
    platform.removeFile = RemoveFile;
    platform.flushFolderOf = FlushFolderOf;
    platform.watchForWriters = WatchForWriters;
    platform.writerCameMeanwhile = WriterCameMeanwhile;
    platform.endWriterWatch = EndWriterWatch;
    platform.listLeftoverNewFiles = ListLeftoverNewFiles;
}
