// Small helpers shared by the tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "platform/text_encoding.h"

// A fixture file's exact bytes.
inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(DROVIK_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::u16string U16(std::string_view utf8) { return DecodeUtf8Lossless(utf8); }
inline std::string U8(std::u16string_view text) { return EncodeUtf8Lossless(text); }
