// Runs one at a time on Linux: an advisory lock on the configuration file's
// folder, through the table of system_calls.h so that a test can make it fail.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ini/text_encoding.h"
#include "os/linux/system_calls.h"
#include "os/os.h"

namespace {

const LinuxSystemCalls& Calls() { return ActiveLinuxSystemCalls(); }

std::u16string ReasonOf(int error) { return DecodeUtf8Lossless(std::strerror(error)); }

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The lock is on the folder of the configuration file, which the save does
// not replace (the file itself is replaced by a new one, which a second run
// would open and lock apart from the first).
ConfigurationLock LockConfiguration(const std::u16string& configurationPath) {
    ConfigurationLock lock;
    const std::string folder = DirectoryOf(EncodeUtf8Lossless(configurationPath));
    const int fd = Calls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        lock.reason = ReasonOf(errno);
        return lock;
    }
    int locked = 0;
    while ((locked = Calls().flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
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
