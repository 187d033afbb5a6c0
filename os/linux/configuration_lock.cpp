// Runs one at a time on Linux: an advisory lock on the configuration file's
// folder, through the table of system_calls.h so that a test can make it fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ini/text_encoding.h"
#include "os/linux/system_calls.h"
#include "os/system_table.h"

namespace {

const LinuxSystemCalls& Calls() { return ActiveLinuxSystemCalls(); }

std::u16string ReasonOf(int error) { return DecodeUtf8Lossless(std::strerror(error)); }

// Cuts a blocking wait short: a timer's signal, taken without restarting
// the call, makes flock return with EINTR once the time is up. The timer
// repeats, so that a signal that came just before flock began is not the
// last.
volatile sig_atomic_t timeIsUp = 0;
void TimeIsUp(int) { timeIsUp = 1; }

class WaitTimer {
public:
    explicit WaitTimer(std::uint32_t milliseconds) : armed_(milliseconds != WaitForever) {
        if (!armed_) return;
        struct sigaction action {};
        action.sa_handler = TimeIsUp;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait is to be cut short
        timeIsUp = 0;
        ::sigaction(SIGALRM, &action, &previous_);
        itimerval timer{};
        timer.it_interval.tv_usec = 20000;
        timer.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
        timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000 * 1000 + (milliseconds == 0));
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~WaitTimer() {
        if (!armed_) return;
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    bool Ran() const { return armed_ && timeIsUp; }
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;

private:
    bool armed_;
    struct sigaction previous_ {};
};

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The lock is on the folder of the configuration file, which the save does
// not replace (the file itself is replaced by a new one, which a second run
// would open and lock apart from the first).
// The wait is a blocking flock, so that the system sees who waits (as
// /proc/locks shows); a timer cuts it short where a limit is given.
ConfigurationLock LockConfiguration(const std::u16string& configurationPath, std::uint32_t milliseconds) {
    ConfigurationLock lock;
    const std::string folder = DirectoryOf(EncodeUtf8Lossless(configurationPath));
    const int fd = Calls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        lock.reason = ReasonOf(errno);
        return lock;
    }
    int locked = 0;
    {
        const WaitTimer timer(milliseconds);
        while ((locked = Calls().flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            if (timer.Ran()) {
                lock.busy = true;
                Calls().close(fd);
                return lock;
            }
        }
    }
    if (locked != 0) {
        lock.reason = ReasonOf(errno);
        Calls().close(fd);
        return lock;
    }
    lock.held = true;
    lock.handle = fd;
    return lock;
}

// Closing the folder releases the lock.
void UnlockConfiguration(ConfigurationLock& lock) {
    if (lock.handle >= 0) Calls().close(static_cast<int>(lock.handle));
    lock.handle = -1;
    lock.held = false;
}

}  // namespace

void AddConfigurationLockTo(UpdateRunPlatform& platform) {
    platform.lockConfiguration = LockConfiguration;
    platform.unlockConfiguration = UnlockConfiguration;
}
