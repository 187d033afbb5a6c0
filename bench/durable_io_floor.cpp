// The disk work a conversion cannot do without, on its own, to time the
// whole program against:
//   durable_io_floor <file> <folder>
// reads the file; writes a copy into the folder and flushes it; writes a
// temporary file there, flushes it, reads it back and renames it over a
// target, then flushes the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool ReadAll(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) == 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return got == 0;
}

bool WriteFlushed(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    const bool flushed = done == bytes.size() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && flushed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    std::string bytes, readBack;
    const bool done = ReadAll(argv[1], bytes) && WriteFlushed(folder + "/copy.ini", bytes) &&
                      WriteFlushed(folder + "/.temporary.ini", bytes) && ReadAll(folder + "/.temporary.ini", readBack) &&
                      ::rename((folder + "/.temporary.ini").c_str(), (folder + "/target.ini").c_str()) == 0;
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = directory >= 0 && ::fsync(directory) == 0;
    if (directory >= 0) ::close(directory);
    if (!done || !synced || readBack != bytes) {
        std::fprintf(stderr, "durable_io_floor: the disk work failed\n");
        return 1;
    }
    return 0;
}
