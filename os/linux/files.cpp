#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (info.st_size > 0) result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = Calls().read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.bytes.clear();
            result.status = StatusFromErrno(errno);
            result.reason = ReasonOf(errno);
            if (result.status == FileReadStatus::Missing) result.status = FileReadStatus::Failed;
            return result;
        }
        if (got == 0) break;
        result.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    result.status = FileReadStatus::Read;
    return result;
}

// Reads the whole of an open file from its start.
bool ReadBack(int fd, std::string& bytes) {
    struct stat info {};
    if (Calls().fstat(fd, &info) != 0) return false;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::vector<char> chunk(1 << 16);
    off_t at = 0;
    for (;;) {
        const ssize_t got = Calls().pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        at += got;
    }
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

// A run killed between creating its temporary file and renaming it leaves a
// hidden, possibly partial copy behind. The next run removes such leftovers
// before it makes its own; only regular files with our marker whose name
// mkostemp could have chosen for this very target. (Runs from one folder
// hold its lock in turn; a run from another folder that took a backup in the
// same place at that moment would lose its temporary file and report that it
// could not save, with the file untouched.) Best effort: a leftover that
// cannot be removed does not stop the run.
void RemoveLeftoverTemporaries(const std::string& directory, const std::string& prefix) {
    DIR* folder = Calls().opendir(directory.c_str());
    if (!folder) return;
    std::vector<std::string> leftovers;
    while (const struct dirent* entry = Calls().readdir(folder))
        if (IsTemporaryName(entry->d_name, prefix)) leftovers.emplace_back(directory + "/" + entry->d_name);
    Calls().closedir(folder);
    for (const std::string& leftover : leftovers) {
        struct stat info {};
        if (Calls().lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode)) Calls().unlink(leftover.c_str());
    }
}

// A failed call's outcome, in the system's words.
FileOutcome FailedCall() { return Failed(errno != 0 ? errno : EIO); }

// Fills a new file, or proves it right once it is on disk.
using NewFileStep = std::function<FileOutcome(int fd)>;

// Fills a new file beside `target`, flushes it to disk, proves it right and
// renames it over `target`: a reader sees the old file or the new one, never
// a mix.
FileOutcome WriteFileAtomically(const std::string& target, const NewFileStep& fill, const NewFileStep& prove,
                                mode_t mode, uid_t owner, gid_t group) {
    const std::string directory = DirectoryOf(target);
    RemoveLeftoverTemporaries(directory, TemporaryPrefix(target));
    std::string temporary = directory + "/" + TemporaryPrefix(target) + "XXXXXX";
    const int fd = Calls().mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Failed(errno);
    // The owner can be carried over only by a privileged user; a member of
    // the file's group who saves it keeps at least the group, so that the
    // owner and the other members keep their access. Failing both, the new
    // file is ours. The permissions always are carried over, after the
    // change of owner, which would clear the set-ID bits.
    if (Calls().fchown(fd, owner, group) != 0) Calls().fchown(fd, static_cast<uid_t>(-1), group);
    FileOutcome outcome = Calls().fchmod(fd, mode & 07777) == 0 ? fill(fd) : FailedCall();
    if (outcome && Calls().fsync(fd) != 0) outcome = FailedCall();
    if (outcome) outcome = prove(fd);
    if (Calls().close(fd) != 0 && outcome) outcome = FailedCall();
    if (outcome && Calls().rename(temporary.c_str(), target.c_str()) != 0) outcome = FailedCall();
    if (!outcome) {
        Calls().unlink(temporary.c_str());
        return outcome;
    }
    SyncDirectory(directory);
    return outcome;
}

// Reads from `fd` (at `at`, or from its current position when `at` is
// negative) until `buffer` is full or the file ends, going on after a read
// that was interrupted or gave fewer bytes; how many it read, or -1 with
// errno set.
ssize_t ReadPiece(int fd, char* buffer, std::size_t size, off_t at) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = at < 0 ? Calls().read(fd, buffer + filled, size - filled)
                                   : Calls().pread(fd, buffer + filled, size - filled, at + static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

// Copies the open source, which held `size` bytes when it was opened, into
// the new file a piece at a time.
FileOutcome CopyPieces(int source, off_t size, int copy) {
    std::vector<char> piece(FileCopyPieceSize);
    off_t copied = 0;
    for (;;) {
        const ssize_t got = ReadPiece(source, piece.data(), piece.size(), -1);
        if (got < 0) return FailedCall();
        if (got == 0) break;
        copied += got;
        // A file that grows while it is copied is not followed further.
        if (copied > size) return {false, std::u16string(CopySourceChangedReason)};
        if (!WriteAll(copy, std::string_view(piece.data(), static_cast<std::size_t>(got)))) return FailedCall();
    }
    if (copied != size) return {false, std::u16string(CopySourceChangedReason)};
    return {true, {}};
}

// Reads the copy back from the disk and the source anew, piece by piece, and
// compares them: the copy counts only when both hold the same `size` bytes.
FileOutcome ProveCopy(int source, off_t size, int copy) {
    std::vector<char> fromSource(FileCopyPieceSize);
    std::vector<char> fromCopy(FileCopyPieceSize);
    off_t at = 0;
    for (;;) {
        const ssize_t sourceGot = ReadPiece(source, fromSource.data(), fromSource.size(), at);
        if (sourceGot < 0) return FailedCall();
        const ssize_t copyGot = ReadPiece(copy, fromCopy.data(), fromCopy.size(), at);
        if (copyGot < 0) return FailedCall();
        if (sourceGot != copyGot) {
            const bool sourceKeptItsSize = at + sourceGot == size && sourceGot < static_cast<ssize_t>(fromSource.size());
            return {false, std::u16string(sourceKeptItsSize ? CopyDiffersReason : CopySourceChangedReason)};
        }
        if (std::memcmp(fromSource.data(), fromCopy.data(), static_cast<std::size_t>(sourceGot)) != 0)
            return {false, std::u16string(CopyDiffersReason)};
        at += sourceGot;
        if (sourceGot < static_cast<ssize_t>(fromSource.size())) break;  // both ended here
    }
    // Still the size it had: a file cut short or grown since its last piece
    // was compared is not the file that was copied.
    struct stat info {};
    if (Calls().fstat(source, &info) != 0) return FailedCall();
    if (at != size || info.st_size != size) return {false, std::u16string(CopySourceChangedReason)};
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

FileOutcome CopyFileReplacing(const std::u16string& from, const std::u16string& to) {
    const int source = OpenForReading(NativePath(from));
    if (source < 0) return Failed(errno);
    FileOutcome outcome;
    struct stat info {};
    if (Calls().fstat(source, &info) != 0) {
        outcome = FailedCall();
    } else if (!S_ISREG(info.st_mode)) {
        outcome = {false, u"Not a regular file"};
    } else if (const ResolvedPath target = ResolveTarget(NativePath(to)); target.path.empty()) {
        outcome = Failed(target.error);
    } else {
        outcome = WriteFileAtomically(
            target.path, [&](int copy) { return CopyPieces(source, info.st_size, copy); },
            [&](int copy) { return ProveCopy(source, info.st_size, copy); }, info.st_mode | S_IWUSR, info.st_uid,
            info.st_gid);
    }
    Calls().close(source);
    return outcome;
}

FileOutcome ReplaceFileContent(const std::u16string& path, const ContentProducer& produce, const ContentCheck& check) {
    const ResolvedPath target = ResolveTarget(NativePath(path));
    if (target.path.empty()) return Failed(target.error);
    struct stat info {};
    if (Calls().stat(target.path.c_str(), &info) != 0) return Failed(errno);
    if (!S_ISREG(info.st_mode)) return {false, u"Not a regular file"};
    const NewFileStep fill = [&produce](int fd) {
        int error = 0;
        const ContentWriter write = [fd, &error](std::string_view piece) {
            if (WriteAll(fd, piece)) return true;
            if (error == 0) error = errno != 0 ? errno : EIO;
            return false;
        };
        if (produce(write)) return FileOutcome{true, {}};
        return Failed(error != 0 ? error : EIO);
    };
    // The check is handed the one copy of the new file held in memory, which
    // goes as soon as it has been judged.
    const NewFileStep prove = [&check](int fd) {
        std::string onDisk;
        if (!ReadBack(fd, onDisk)) return FailedCall();
        std::u16string rejected = check(onDisk);
        if (!rejected.empty()) return FileOutcome{false, std::move(rejected)};
        return FileOutcome{true, {}};
    };
    return WriteFileAtomically(target.path, fill, prove, info.st_mode, info.st_uid, info.st_gid);
}
