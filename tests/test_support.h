// Small helpers shared by the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "ini/text_encoding.h"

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
