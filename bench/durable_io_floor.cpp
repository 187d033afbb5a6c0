// The disk work a conversion cannot do without, on its own, to time the
// whole program against:
//   durable_io_floor <file> <folder> [--least-conversion]
// reads the file; writes a copy into the folder and flushes it; writes a
// temporary file there, flushes it, reads it back and renames it over a
// target, then flushes the folder.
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
    return ::close(fd) == 0 && flushed;
}

// Gathers small pieces into some tens of KiB before they are written.
template <typename Write>
struct Pieces {
    Write& write;
    std::string buffer;
    bool ok = true;
    void Add(std::string_view piece) {
        if (buffer.size() + piece.size() > (64 << 10)) Flush();
        buffer += piece;
    }
    void Flush() {
        ok = ok && write(buffer);
        buffer.clear();
    }
};

constexpr std::string_view OldKeys[] = {"Name", "Editor", "Param", "Mode", "Type"};
constexpr std::string_view NewKeys[] = {"Name", "Path", "Param", "Mode", "Type"};

// The least conversion of `bytes` (see the top of this file).
template <typename Write>
bool LeastConversion(std::string_view bytes, Write& write) {
    Pieces<Write> out{write, {}};
    std::vector<std::string_view> values;  // by entry, then by key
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
    const bool leastConversion = argc == 4 && std::string_view(argv[3]) == "--least-conversion";
    if (argc != 3 && !leastConversion) {
        std::fprintf(stderr, "usage: %s <file> <folder> [--least-conversion]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    std::string bytes, readBack;
    std::size_t converted = 0;  // bytes the least conversion wrote
    const auto copy = [&](auto write) { return write(bytes); };
    const auto convert = [&](auto write) {
        const auto counted = [&](std::string_view piece) {
            converted += piece.size();
            return write(piece);
        };
        return LeastConversion(bytes, counted);
    };
    const std::string temporary = folder + "/.temporary.ini";
    const bool done = ReadAll(argv[1], bytes) && WriteFlushed(folder + "/copy.ini", copy) &&
                      (leastConversion ? WriteFlushed(temporary, convert) : WriteFlushed(temporary, copy)) &&
                      ReadAll(temporary, readBack) &&
                      ::rename(temporary.c_str(), (folder + "/target.ini").c_str()) == 0;
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = directory >= 0 && ::fsync(directory) == 0;
    if (directory >= 0) ::close(directory);
    if (!done || !synced || (leastConversion ? readBack.size() != converted : readBack != bytes)) {
        std::fprintf(stderr, "durable_io_floor: the disk work failed\n");
        return 1;
    }
    return 0;
}
