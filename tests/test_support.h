// Small helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "ini/text_encoding.h"
#include "os/os.h"
#include "run/file_save.h"

// A fixture file's exact bytes.
inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(DROVIK_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Bytes as a line of printable ASCII, so that a difference shows where it is.
inline std::string EscapedBytes(std::string_view bytes) {
    std::string shown;
    for (const char piece : bytes) {
        const auto unit = static_cast<unsigned char>(piece);
        if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
            shown += piece;
        } else {
            constexpr char Hex[] = "0123456789ABCDEF";
            shown += {'\\', 'x', Hex[unit >> 4], Hex[unit & 0xF]};
        }
    }
    return shown;
}

inline std::u16string U16(std::string_view utf8) { return DecodeUtf8Lossless(utf8); }
inline std::string U8(std::u16string_view text) { return EncodeUtf8Lossless(text); }

// A file's bytes, or nothing when no regular file is there.
inline std::optional<std::string> ReadIfPresent(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What the conversion makes of a whole file, for the tests that compare
// what a run saved with it: the new file's bytes when it was converted, the
// bytes as they are otherwise.
struct ConvertedFile {
    LayoutOutcome outcome = LayoutOutcome::AlreadyUpdated;
    std::string bytes;
};
inline ConvertedFile ConvertWholeFile(std::string_view bytes) {
    const LayoutConversion conversion = ConvertLayout(bytes);
    return {conversion.outcome, ConvertedBytes(conversion)};
}

// A backup that an earlier run left, which a failed run must keep.
inline const std::string EarlierBackup = "; an earlier backup\r\n[General]\r\nCount=0\r\n";

// Text lines that differ from one another, so that a piece lost, repeated
// or moved shows, cut at `size` bytes.
inline std::string NumberedLines(std::size_t size) {
    std::string bytes;
    bytes.reserve(size + 32);
    for (long line = 0; bytes.size() < size; ++line) bytes += "Name" + std::to_string(line) + "=a\tb\xFF\r\n";
    bytes.resize(size);
    return bytes;
}

// More than the pieces of a megabyte in which the run reads its new files back.
inline constexpr std::size_t SeveralPiecesAndAPart = (std::size_t{5} << 20) / 2;

// Where a call comes in a run's list of the calls it made, counted from 1:
// its first time after call `after`, or its last time; 0 when it is not there.
inline long FirstCall(const std::vector<std::string>& calls, const std::string& name, long after = 0) {
    const auto found = std::find(calls.begin() + after, calls.end(), name);
    return found == calls.end() ? 0 : static_cast<long>(found - calls.begin()) + 1;
}
inline long LastCall(const std::vector<std::string>& calls, const std::string& name) {
    const auto found = std::find(calls.rbegin(), calls.rend(), name);
    return found == calls.rend() ? 0 : static_cast<long>(calls.rend() - found);
}

// A whole save as the run makes one, on this system's own primitives: the
// pieces written in order, flushed, read back (into `readBack`), given the
// permissions of `permissionsFrom` (the file itself when empty) and put in
// place, `path` taken as `links` says.
inline FileOutcome SaveWhole(const std::u16string& path, const std::vector<std::string>& pieces,
                             std::string* readBack = nullptr, std::u16string permissionsFrom = {},
                             LinkUse links = LinkUse::Follow) {
    const UpdateRunPlatform platform = NativeUpdateRunPlatform();
    FileSave save;
    FileOutcome outcome = BeginFileSave(platform, path, links, save);
    for (const std::string& piece : pieces)
        if (outcome) outcome = WriteFileSave(platform, save, piece);
    if (outcome) outcome = FlushFileSave(platform, save);
    if (outcome && readBack) {
        readBack->clear();
        // Memory of the kind the run reads back into, which Windows reads into past its cache.
        std::vector<char, LargeBufferAllocator<char>> piece(std::size_t{1} << 20);
        for (std::uint64_t offset = 0;;) {
            const PieceRead read = ReadBackFileSave(platform, save, offset, piece.data(), piece.size());
            if (!read.read) outcome = {false, read.reason};
            if (!read.read || read.size == 0) break;
            readBack->append(piece.data(), read.size);
            offset += read.size;
        }
    }
    if (outcome) outcome = SealFileSave(platform, save, permissionsFrom.empty() ? path : permissionsFrom);
    if (outcome) outcome = CommitFileSave(platform, save);
    RollBackFileSave(platform, save);
    return outcome;
}
