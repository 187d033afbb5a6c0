// Text encodings of an INI file and of the system's own strings.
//
// Every decoder here is lossless: encoding what it decoded gives back the
// very same bytes, even for bytes that are not valid in the encoding. That is
// what lets the updater rewrite a file without disturbing what it did not edit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class TextEncoding {
    EightBit,        // no byte order mark: the system's 8-bit text
    Utf8WithBom,     // EF BB BF
    Utf16LeWithBom,  // FF FE
    Utf16BeWithBom,  // FE FF
};

struct DetectedEncoding {
    TextEncoding encoding;
    std::size_t bomSize;  // bytes of the byte order mark at the start
};

// Looks only at the byte order mark, as the platform's profile reader does.
DetectedEncoding DetectTextEncoding(std::string_view bytes);

// Bytes of one code unit: 2 for UTF-16, 1 otherwise.
inline std::size_t CodeUnitSize(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LeWithBom || encoding == TextEncoding::Utf16BeWithBom ? 2 : 1;
}

// UTF-8 that survives any bytes: a byte that does not start a valid UTF-8
// sequence decodes to the lone surrogate U+DC80..U+DCFF, which encodes back
// to that byte. Valid UTF-8 never decodes to a lone surrogate, so the round
// trip is exact in both directions.
std::u16string DecodeUtf8Lossless(std::string_view bytes);
std::string EncodeUtf8Lossless(std::u16string_view text);

// The system's 8-bit text, as its own programs read and write it: the one
// thing about text that depends on the OS, which hands it in (os/os.h).
struct EightBitCodePage {
    std::u16string (*decode)(std::string_view bytes);
    std::string (*encode)(std::u16string_view text);
};

inline constexpr EightBitCodePage Utf8CodePage{DecodeUtf8Lossless, EncodeUtf8Lossless};

// Files without a byte order mark are read in this code page from now on.
// The run sets its system's before it reads a file; until then it is UTF-8.
void UseEightBitCodePage(const EightBitCodePage& codePage);

std::u16string DecodeText(std::string_view bytes, TextEncoding encoding);
std::string EncodeText(std::u16string_view text, TextEncoding encoding);

