// The disk work a conversion cannot do without, on its own, to time the
// whole program against:
//   durable_io_floor <file> <folder> [--least-conversion] [--plain-buffers]
// reads the file; writes a copy into the folder and a temporary file there,
// flushes each and drops its pages from the cache; reads both back from the
// disk in pieces of 1 MiB; renames the copy to its name (backup.ini, which
// does not exist yet, as in the benchmark's runs of the program) and flushes
// the folder, so that the copy is on the disk before the file is replaced;
// then renames the temporary file over a target (in the benchmark, one as
// large as the file, as the program replaces Drovik.ini) and flushes the
// folder again. That is the disk work of the program's save: both new files
// read back from the disk, the backup in place before the file.
//
// Its large buffers come from memory advised for huge pages, as the
// updater's do, so that it times the disk rather than the first touch of
// fresh pages (some 17 to 19 us a page here). With --plain-buffers it reads
// into growing strings and writes in pieces of 64 KiB, as a plain program
// does: what the faults cost shows in the difference.
//
// With --least-conversion the temporary file holds, in place of the bytes
// read, what the least work that still converts a generated 0.12 file makes
// of them, written in pieces as it is made: lines split at line feeds alone;
// in [General], Count read and the lines "<old key><index>=<value>" left
// out; then a [Program<index>] section for each entry. No blanks, quotes,
// case, encodings or duplicates, and no check of the new file beyond its
// size: a bound that no real conversion can come under, to tell what part
// of a run's time is the work any conversion needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

namespace {

constexpr std::size_t ReadBackPiece = std::size_t{1} << 20;

// The old way: a string grown by reads of 64 KiB.
bool ReadAllPlain(const std::string& path, std::string& bytes) {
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

// A file's bytes read straight into a buffer of its size, in memory that
// costs little to touch.
struct ReadBuffer {
    LargeBuffer buffer;
    std::string_view bytes;
    ReadBuffer() = default;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ~ReadBuffer() { ReleaseLargeBuffer(buffer); }
};

bool ReadAll(const std::string& path, ReadBuffer& read) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    read.buffer = ReserveLargeBuffer(size + 1);
    std::size_t total = 0;
    ssize_t got = 0;
    while (read.buffer.data && total <= size &&
           (got = ::read(fd, read.buffer.data + total, size + 1 - total)) > 0)
        total += static_cast<std::size_t>(got);
    ::close(fd);
    read.bytes = std::string_view(read.buffer.data, total);
    return read.buffer.data && got == 0 && total == size;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the file with the bytes `produce` hands to its writer, and flushes it.
template <typename Produce>
bool WriteFlushed(const std::string& path, Produce produce) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = produce([fd](std::string_view piece) { return WriteAll(fd, piece); });
    const bool flushed = written && ::fsync(fd) == 0;
    // As the updater does, so that the read-back reads from the disk.
    if (flushed) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return ::close(fd) == 0 && flushed;
}

// Gathers small pieces before they are written: into 1 MiB of memory that
// costs little to touch, or, the old way, into a string of 64 KiB.
template <typename Write>
struct Pieces {
    Write& write;
    bool plain;
    std::string buffer;
    LargeBuffer large;
    std::size_t used = 0;
    bool ok = true;
    Pieces(Write& writeTo, bool plainBuffers)
        : write(writeTo), plain(plainBuffers), large(plain ? LargeBuffer{} : ReserveLargeBuffer(Capacity())) {}
    ~Pieces() { ReleaseLargeBuffer(large); }
    std::size_t Capacity() const { return plain ? std::size_t{64} << 10 : std::size_t{1} << 20; }
    void Add(std::string_view piece) {
        if ((plain ? buffer.size() : used) + piece.size() > Capacity()) Flush();
        if (plain) {
            buffer += piece;
        } else {
            std::memcpy(large.data + used, piece.data(), piece.size());
            used += piece.size();
        }
    }
    void Flush() {
        ok = ok && write(plain ? std::string_view(buffer) : std::string_view(large.data, used));
        buffer.clear();
        used = 0;
    }
};

constexpr std::string_view OldKeys[] = {"Name", "Editor", "Param", "Mode", "Type"};
constexpr std::string_view NewKeys[] = {"Name", "Path", "Param", "Mode", "Type"};

// The least conversion of `bytes` (see the top of this file).
template <typename Values, typename Write>
bool LeastConversion(std::string_view bytes, Write& write, bool plainBuffers) {
    Pieces<Write> out(write, plainBuffers);
    Values values;  // by entry, then by key
    std::size_t count = 0;
    bool inGeneral = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t feed = bytes.find('\n', at);
        const std::size_t next = feed == std::string_view::npos ? bytes.size() : feed + 1;
        std::string_view line = bytes.substr(at, next - at);
        const std::string_view whole = line;
        at = next;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with('[')) {
            inGeneral = line == "[General]";
        } else if (inGeneral && line.starts_with("Count=")) {
            std::from_chars(line.data() + 6, line.data() + line.size(), count);
            values.assign(count * std::size(OldKeys), {});
        } else if (inGeneral) {
            bool moved = false;
            for (std::size_t k = 0; k < std::size(OldKeys) && !moved; ++k) {
                if (!line.starts_with(OldKeys[k])) continue;
                std::size_t index = 0;
                const char* end = line.data() + line.size();
                const auto [digitsEnd, error] = std::from_chars(line.data() + OldKeys[k].size(), end, index);
                if (error != std::errc() || digitsEnd == end || *digitsEnd != '=' || index >= count) continue;
                values[index * std::size(OldKeys) + k] = std::string_view(digitsEnd + 1, end);
                moved = true;
            }
            if (moved) continue;
        }
        out.Add(whole);
    }
    char digits[16];
    for (std::size_t entry = 0; entry < count; ++entry) {
        out.Add("\r\n[Program");
        out.Add(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, entry).ptr));
        out.Add("]\r\n");
        for (std::size_t k = 0; k < std::size(NewKeys); ++k) {
            out.Add(NewKeys[k]);
            out.Add("=");
            out.Add(values[entry * std::size(NewKeys) + k]);
            out.Add("\r\n");
        }
    }
    out.Flush();
    return out.ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool leastConversion = false, plainBuffers = false, known = argc >= 3;
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        leastConversion = leastConversion || option == "--least-conversion";
        plainBuffers = plainBuffers || option == "--plain-buffers";
        known = known && (option == "--least-conversion" || option == "--plain-buffers");
    }
    if (!known) {
        std::fprintf(stderr, "usage: %s <file> <folder> [--least-conversion] [--plain-buffers]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    std::string plainBytes, plainReadBack;
    ReadBuffer read, readBackBuffer;
    std::string_view bytes;
    std::size_t readBackSize = 0;
    std::size_t converted = 0;  // bytes the least conversion wrote
    const auto readOld = [&] {
        const bool done = plainBuffers ? ReadAllPlain(argv[1], plainBytes) : ReadAll(argv[1], read);
        bytes = plainBuffers ? std::string_view(plainBytes) : read.bytes;
        return done;
    };
    // Read back as the program reads its new files back: in pieces into one
    // buffer (with --plain-buffers, whole into a growing string).
    const auto readBack = [&](const std::string& path, bool compared) {
        if (plainBuffers) {
            plainReadBack.clear();
            const bool done = ReadAllPlain(path, plainReadBack);
            readBackSize = plainReadBack.size();
            return done && (!compared || std::string_view(plainReadBack) == bytes);
        }
        if (!readBackBuffer.buffer.data) readBackBuffer.buffer = ReserveLargeBuffer(ReadBackPiece);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !readBackBuffer.buffer.data) return false;
        std::size_t total = 0;
        bool same = true;
        ssize_t got = 0;
        while ((got = ::read(fd, readBackBuffer.buffer.data, ReadBackPiece)) > 0) {
            const auto size = static_cast<std::size_t>(got);
            same = same && total + size <= bytes.size() &&
                   std::memcmp(readBackBuffer.buffer.data, bytes.data() + total, size) == 0;
            total += size;
        }
        ::close(fd);
        readBackSize = total;
        return got == 0 && (!compared || (same && total == bytes.size()));
    };
    const auto flushFolder = [&] {
        const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = directory >= 0 && ::fsync(directory) == 0;
        if (directory >= 0) ::close(directory);
        return synced;
    };
    const auto copy = [&](auto write) { return write(bytes); };
    const auto convert = [&](auto write) {
        const auto counted = [&](std::string_view piece) {
            converted += piece.size();
            return write(piece);
        };
        return plainBuffers ? LeastConversion<std::vector<std::string_view>>(bytes, counted, true)
                            : LeastConversion<std::vector<std::string_view, LargeBufferAllocator<std::string_view>>>(
                                  bytes, counted, false);
    };
    const std::string temporary = folder + "/.temporary.ini", copied = folder + "/.copy.ini";
    const bool done = readOld() && WriteFlushed(copied, copy) &&
                      (leastConversion ? WriteFlushed(temporary, convert) : WriteFlushed(temporary, copy)) &&
                      readBack(copied, true) && readBack(temporary, !leastConversion) &&
                      (!leastConversion || readBackSize == converted) &&
                      ::rename(copied.c_str(), (folder + "/backup.ini").c_str()) == 0 && flushFolder() &&
                      ::rename(temporary.c_str(), (folder + "/target.ini").c_str()) == 0 && flushFolder();
    if (!done) {
        std::fprintf(stderr, "durable_io_floor: the disk work failed\n");
        return 1;
    }
    return 0;
}
