#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "os/os.h"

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
    calls.getxattr = ::getxattr;
    calls.fsetxattr = ::fsetxattr;
    calls.rename = ::rename;
    calls.unlink = ::unlink;
    calls.opendir = ::opendir;
    calls.readdir = ::readdir;
    calls.closedir = ::closedir;
    calls.flock = ::flock;
    return calls;
}

LinuxSystemCalls& ActiveLinuxSystemCalls() {
    static LinuxSystemCalls active = RealLinuxSystemCalls();
    return active;
}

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
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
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
// nothing exists there yet. None when a link leads nowhere.
ResolvedPath ResolveTarget(const std::string& path) {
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

// A failed call's outcome, in the system's words.
FileOutcome FailedCall() { return Failed(errno != 0 ? errno : EIO); }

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

// Every extended attribute of the file at `from`, the access list among
// them, given to the open new file.
FileOutcome CopyExtendedAttributes(const std::string& from, int to) {
    std::vector<char> names(1024);
    ssize_t length = 0;
    for (;;) {
        length = Calls().listxattr(from.c_str(), names.data(), names.size());
        if (length >= 0) break;
        if (errno == ENOTSUP) return {true, {}};  // a file system without them
        if (errno != ERANGE) return FailedCall();
        const ssize_t needed = Calls().listxattr(from.c_str(), nullptr, 0);
        if (needed < 0) return FailedCall();
        names.resize(static_cast<std::size_t>(needed) + 1);
    }
    std::vector<char> value(256);
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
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

}  // namespace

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

bool IsReadableFile(const std::u16string& path) {
    const int fd = OpenForReading(NativePath(path));
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = Calls().fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Calls().close(fd);
    return regular;
}

FileLookup IdentifyFile(const std::u16string& path) {
    FileLookup lookup;
    struct stat info {};
    if (Calls().stat(NativePath(path).c_str(), &info) != 0) {
        lookup.status = StatusFromErrno(errno);
        lookup.reason = ReasonOf(errno);
        return lookup;
    }
    if (!S_ISREG(info.st_mode)) {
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

FileOutcome CheckReplaceable(const std::u16string& path) {
    const ResolvedPath resolved = ResolveTarget(NativePath(path));
    if (resolved.path.empty()) return Failed(resolved.error);
    const std::string& target = resolved.path;
    struct stat info {};
    if (Calls().stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return {false, u"Not a regular file"};
        // A file that nobody may write is read-only, as Windows has it, even
        // for root, who could otherwise replace it unasked.
        if ((info.st_mode & 0222) == 0) return {false, u"The file is read-only"};
        if (Calls().access(target.c_str(), W_OK) != 0) return Failed(errno);
    } else if (errno != ENOENT) {
        return Failed(errno);
    }
    // The new file is made beside the old one, and the old name replaced.
    if (Calls().access(DirectoryOf(target).c_str(), W_OK | X_OK) != 0) return Failed(errno);
    return {true, {}};
}

NewFile CreateNewFileBeside(const std::u16string& path) {
    NewFile file;
    const ResolvedPath target = ResolveTarget(NativePath(path));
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
    if (Calls().fsync(static_cast<int>(file.handle)) != 0) return FailedCall();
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
    // The owner can be carried over only by a privileged user; a member of
    // the file's group who saves it keeps at least the group, so that the
    // owner and the other members keep their access. Failing both, the new
    // file is ours. The mode is carried over after the change of owner,
    // which would clear the set-ID bits, and the access list after the mode,
    // whose group bits it sets as its mask.
    if (Calls().fchown(fd, info.st_uid, info.st_gid) != 0) Calls().fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    if (Calls().fchmod(fd, info.st_mode & 07777) != 0) return FailedCall();
    return CopyExtendedAttributes(source, fd);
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

FileOutcome RemoveFile(const std::u16string& path) {
    if (Calls().unlink(NativePath(path).c_str()) != 0) return FailedCall();
    return {true, {}};
}

void FlushFolderOf(const std::u16string& path) { SyncDirectory(DirectoryOf(NativePath(path))); }

std::vector<std::u16string> ListLeftoverNewFiles(const std::u16string& path) {
    std::vector<std::u16string> leftovers;
    const ResolvedPath target = ResolveTarget(NativePath(path));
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
