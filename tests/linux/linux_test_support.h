// What the Linux tests share: scratch folders, file reads and writes, and
// runs of the built program as a user runs it: in a folder of our choosing,
// its answers waiting on standard input, its standard output captured. A run
// that does not end in time is killed, so that a hang fails the test instead
// of stalling it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct StartedProgram {
    pid_t pid = -1;
    int outputFd = -1;  // the read end of its standard output
};

struct ProgramRun {
    bool started = false;
    bool exited = false;    // ended by itself, with exitStatus
    int exitStatus = -1;
    int signal = 0;         // the signal that ended it, when it did not exit
    bool timedOut = false;  // killed because it did not end in time
    std::string output;
};

// The user "nobody": a test run by root runs the program as this ordinary
// user where permissions must mean something, since root may read and write
// anywhere.
inline constexpr uid_t NobodyUserId = 65534;
inline constexpr gid_t NobodyGroupId = 65534;

// A group that "nobody" can be given beside its own, for files shared by the
// members of a group; nothing when the system has no "users" group.
inline std::optional<gid_t> SharedGroupId() {
    const group* users = ::getgrnam("users");
    if (!users) return std::nullopt;
    return users->gr_gid;
}

// Starts `program` with `folder` as its current directory; `input` is all its
// standard input, which then ends. Arguments after the program's name are
// passed as given. The input must fit in a pipe (64 KiB). As "nobody" the
// program is also a member of `nobodyGroups`. With `withErrors`, what it
// writes to standard error joins its output.
inline StartedProgram StartProgram(const std::string& program, const std::string& folder, const std::string& input,
                                   const std::vector<std::string>& arguments = {}, bool asNobody = false,
                                   const std::vector<gid_t>& nobodyGroups = {}, bool withErrors = false) {
    StartedProgram started;
    int inputPipe[2];
    int outputPipe[2];
    if (::pipe2(inputPipe, O_CLOEXEC) != 0) return started;
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        ::close(inputPipe[0]);
        ::close(inputPipe[1]);
        return started;
    }
    // The answers are waiting before the program starts; a program that
    // closes its input early must not stop us with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(inputPipe[1], input.data(), input.size());
    ::close(inputPipe[1]);

    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec; 126 tells that
        // the program could not be started as asked, 127 that it could not run.
        if (::dup2(inputPipe[0], STDIN_FILENO) < 0 || ::dup2(outputPipe[1], STDOUT_FILENO) < 0 ||
            (withErrors && ::dup2(outputPipe[1], STDERR_FILENO) < 0) || ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        if (asNobody &&
            (::setgroups(nobodyGroups.size(), nobodyGroups.data()) != 0 || ::setgid(NobodyGroupId) != 0 ||
             ::setuid(NobodyUserId) != 0))
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(inputPipe[0]);
    ::close(outputPipe[1]);
    if (pid < 0) {
        ::close(outputPipe[0]);
        return started;
    }
    started.pid = pid;
    started.outputFd = outputPipe[0];
    return started;
}

// Reads what is left of the output, reaps the process and closes the pipe.
inline ProgramRun CollectProgram(const StartedProgram& started, ProgramRun finished) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(started.outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        finished.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(started.outputFd);
    int status = 0;
    while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    finished.exited = WIFEXITED(status);
    finished.exitStatus = finished.exited ? WEXITSTATUS(status) : -1;
    finished.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return finished;
}

// Waits for the program to end, gathering its output; kills it when it has
// not ended within `timeout`.
inline ProgramRun WaitForProgram(const StartedProgram& started, std::chrono::milliseconds timeout) {
    ProgramRun finished;
    if (started.pid < 0) return finished;
    finished.started = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(started.pid, SIGKILL);
            finished.timedOut = true;
            break;
        }
        pollfd output{started.outputFd, POLLIN, 0};
        const int ready = ::poll(&output, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t got = ::read(started.outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the program has closed its output
        finished.output.append(buffer, static_cast<std::size_t>(got));
    }
    // With its output closed the program may still not end; it gets the same
    // deadline. WNOWAIT leaves it to be reaped by CollectProgram.
    while (!finished.timedOut) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
            errno != EINTR)
            break;
        if (info.si_pid == started.pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(started.pid, SIGKILL);
            finished.timedOut = true;
            break;
        }
        ::usleep(1000);
    }
    return CollectProgram(started, finished);
}

// Kills the program with SIGKILL at once, wherever it is.
inline ProgramRun KillProgram(const StartedProgram& started) {
    ProgramRun finished;
    if (started.pid < 0) return finished;
    finished.started = true;
    ::kill(started.pid, SIGKILL);
    return CollectProgram(started, finished);
}

// Runs the program to its end, for `timeout` at most.
inline ProgramRun RunProgram(const std::string& program, const std::string& folder, const std::string& input,
                             const std::vector<std::string>& arguments = {}, bool asNobody = false,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30),
                             const std::vector<gid_t>& nobodyGroups = {}) {
    return WaitForProgram(StartProgram(program, folder, input, arguments, asNobody, nobodyGroups), timeout);
}

// Runs `operation` in a child process, after `prepare`, and tells whether it
// answered true; the child's limits and identity go with it.
inline bool RunInChild(const std::function<void()>& prepare, const std::function<bool()>& operation) {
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
inline bool RunAsNobody(const std::vector<gid_t>& groups, const std::function<bool()>& operation) {
    return RunInChild(
        [&] {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(NobodyGroupId) != 0 ||
                ::setuid(NobodyUserId) != 0)
                ::_exit(2);
        },
        operation);
}

// ---- Scratch folders and their files.

// A new, empty folder under the system's temporary folder, open to every user
// (so that tests run as "nobody" may look inside); empty when none can be made.
inline std::filesystem::path MakeScratchFolder(const std::string& purpose) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("drovik-" + purpose + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

// Removes the folder and all it holds, first giving back the permissions
// that a test may have taken from its subfolders and files.
inline void RemoveScratchFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
        if (!entry->is_symlink(error)) ::chmod(entry->path().c_str(), entry->is_directory(error) ? 0755 : 0644);
    std::filesystem::remove_all(folder, error);
}

// A file's bytes; nothing when it cannot be opened.
inline std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// The names in a folder, without its subfolders' contents.
inline std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// ---- Extended attributes and access lists.

// Every extended attribute of the file a path leads to, by name; the access
// list is among them as "system.posix_acl_access".
inline std::map<std::string, std::string> ExtendedAttributesOf(const std::string& path) {
    std::map<std::string, std::string> attributes;
    const ssize_t length = ::listxattr(path.c_str(), nullptr, 0);
    if (length <= 0) return attributes;
    std::string names(static_cast<std::size_t>(length), '\0');
    const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
    if (got < 0) return attributes;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        std::string value(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        if (size > 0 && ::getxattr(path.c_str(), name.c_str(), value.data(), value.size()) < 0) continue;
        attributes[name] = value;
    }
    return attributes;
}

// An access list in the form the kernel takes it in "system.posix_acl_access"
// and "system.posix_acl_default" (version 2, then entries of tag,
// permissions and id in little-endian order): what "setfacl -m u:<user>:rw"
// makes of a file of mode 0644: user::rw-, user:<user>:rw-, group::r--,
// mask::rw-, other::r-- (or other::--- for `others` 0).
inline std::string AccessListGranting(uid_t user, std::uint32_t others = 4) {
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    constexpr std::uint32_t Undefined = 0xFFFFFFFF;
    put(2, 4);
    const struct {
        std::uint32_t tag, permissions, id;
    } entries[] = {{0x01, 6, Undefined}, {0x02, 6, user}, {0x04, 4, Undefined}, {0x10, 6, Undefined},
                   {0x20, others, Undefined}};
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// Gives the file the access list above and the user attribute
// "user.test" = "x"; empty when done, otherwise why the file system at that
// place cannot hold them, for the test to say when it skips.
inline std::string GiveAccessListAndUserAttribute(const std::string& path) {
    const std::string list = AccessListGranting(NobodyUserId);
    if (::setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        return std::string("this file system keeps no access lists: ") + std::strerror(errno);
    if (::setxattr(path.c_str(), "user.test", "x", 1, 0) != 0)
        return std::string("this file system keeps no user extended attributes: ") + std::strerror(errno);
    return {};
}

// ---- A small disk of its own.

// A file system of `size` bytes (tmpfs) mounted on a new folder under
// `parent`, so that a disk can really fill up; `whyNot` says why none could
// be mounted (only root may mount).
struct SmallDisk {
    std::string folder;
    std::string whyNot;
};

inline SmallDisk MountSmallDisk(const std::string& parent, std::size_t size) {
    SmallDisk disk;
    const std::string folder = parent + "/small-disk";
    if (::mkdir(folder.c_str(), 0755) != 0) {
        disk.whyNot = std::string("no folder to mount on: ") + std::strerror(errno);
        return disk;
    }
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        disk.whyNot = std::string("a small disk cannot be mounted here: ") + std::strerror(errno);
        ::rmdir(folder.c_str());
        return disk;
    }
    disk.folder = folder;
    return disk;
}

inline void UnmountSmallDisk(SmallDisk& disk) {
    if (disk.folder.empty()) return;
    ::umount2(disk.folder.c_str(), MNT_DETACH);
    ::rmdir(disk.folder.c_str());
    disk.folder.clear();
}

// Fills the disk that holds `folder` with a file of its own until about
// `left` bytes are free.
inline void FillDiskLeaving(const std::string& folder, std::size_t left) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return;
    const std::size_t free = static_cast<std::size_t>(disk.f_bavail) * disk.f_frsize;
    if (free <= left) return;
    std::ofstream(folder + "/filler", std::ios::binary) << std::string(free - left, 'f');
}

// Another program's edit of a file, made in a process of its own, as Drovik
// or an editor makes it. A run that watches the file for writers keeps such
// a program waiting in its open until the watch ends: `waiting` tells that
// it was (its edit is then still to come), as against done.
struct OtherProgramsEdit {
    pid_t pid = -1;
    bool waiting = false;
};

inline bool WaitsOnALease(pid_t pid) {
    const std::optional<std::string> where = ReadBytes("/proc/" + std::to_string(pid) + "/wchan");
    return where && where->find("break_lease") != std::string::npos;
}

// Starts the edit and returns once it is done or waits on a lease.
inline OtherProgramsEdit EditElsewhere(const std::function<void()>& edit) {
    OtherProgramsEdit other;
    other.pid = ::fork();
    if (other.pid == 0) {
        edit();
        ::_exit(0);
    }
    for (int look = 0; look < 50'000; ++look) {
        int status = 0;
        if (::waitpid(other.pid, &status, WNOHANG) == other.pid) {
            other.pid = -1;
            return other;
        }
        if (WaitsOnALease(other.pid)) {
            other.waiting = true;
            return other;
        }
        ::usleep(200);
    }
    other.waiting = true;  // neither, in ten seconds: the caller waits for it
    return other;
}

// Waits for an edit that was kept waiting to be made.
inline void FinishOtherProgramsEdit(OtherProgramsEdit& other) {
    if (other.pid > 0) ::waitpid(other.pid, nullptr, 0);
    other.pid = -1;
}
