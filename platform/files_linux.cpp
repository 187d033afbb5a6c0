#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text_encoding.h"

namespace {

std::string NativePath(const std::u16string& path) { return EncodeUtf8Lossless(path); }

// Opens without blocking, so that a FIFO or device in the file's place cannot
// stall the run; only regular files are accepted by the callers.
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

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

FileReadResult ReadOpenFile(int fd) {
    FileReadResult result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return result;
    if (!S_ISREG(info.st_mode)) {
        result.status = FileReadStatus::NotAFile;
        return result;
    }
    if (info.st_size > 0) result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.bytes.clear();
            result.status = StatusFromErrno(errno);
            if (result.status == FileReadStatus::Missing) result.status = FileReadStatus::Failed;
            return result;
        }
        if (got == 0) break;
        result.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    result.status = FileReadStatus::Read;
    return result;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file a path names, with symbolic links followed; the path itself when
// nothing exists there yet. Empty when a link leads nowhere.
std::string ResolveTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? path : std::string();
    if (!S_ISLNK(info.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string target(resolved);
    std::free(resolved);
    return target;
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

void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // makes the rename itself durable; nothing to undo if it fails
    ::close(fd);
}

// Writes bytes to a new file beside `target`, flushes it to disk and renames
// it over `target`: a reader sees the old file or the new one, never a mix.
bool WriteFileAtomically(const std::string& target, std::string_view bytes, mode_t mode, uid_t owner,
                         gid_t group) {
    const std::string directory = DirectoryOf(target);
    std::string temporary = directory + "/." + NameOf(target) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The owner can be carried over only by a privileged user; the
    // permissions always are.
    if (::fchown(fd, owner, group) != 0) { /* keeps ours */ }
    bool written = ::fchmod(fd, mode & 07777) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    written = (::close(fd) == 0) && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(directory);
    return true;
}

}  // namespace

PathResult GetExecutableDirectory() {
    PathResult result;
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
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
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

FileReadResult ReadWholeFile(const std::u16string& path) {
    const int fd = OpenForReading(NativePath(path));
    if (fd < 0) {
        FileReadResult result;
        result.status = StatusFromErrno(errno);
        return result;
    }
    FileReadResult result = ReadOpenFile(fd);
    ::close(fd);
    return result;
}

bool CopyFileReplacing(const std::u16string& from, const std::u16string& to) {
    const int fd = OpenForReading(NativePath(from));
    if (fd < 0) return false;
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    const FileReadResult source = ReadOpenFile(fd);
    ::close(fd);
    if (!statted || source.status != FileReadStatus::Read) return false;
    const std::string target = ResolveTarget(NativePath(to));
    if (target.empty()) return false;
    return WriteFileAtomically(target, source.bytes, info.st_mode, info.st_uid, info.st_gid);
}

bool ReplaceFileContent(const std::u16string& path, std::string_view bytes) {
    const std::string target = ResolveTarget(NativePath(path));
    if (target.empty()) return false;
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return WriteFileAtomically(target, bytes, info.st_mode, info.st_uid, info.st_gid);
}
