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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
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
// program is also a member of `nobodyGroups`.
inline StartedProgram StartProgram(const std::string& program, const std::string& folder, const std::string& input,
                                   const std::vector<std::string>& arguments = {}, bool asNobody = false,
                                   const std::vector<gid_t>& nobodyGroups = {}) {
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
            ::chdir(folder.c_str()) != 0)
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
