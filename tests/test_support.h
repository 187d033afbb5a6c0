// Small helpers shared by the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "ini/text_encoding.h"
#include "os/os.h"

// A fixture file's exact bytes.
inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(DROVIK_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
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

// For the fault tests of the backup's copy, which copies in pieces.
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

inline constexpr std::size_t SeveralPiecesAndAPart = 2 * FileCopyPieceSize + FileCopyPieceSize / 2;
