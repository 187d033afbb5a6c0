/*
 * Converts between the bytes of a file and UTF-16 text so that edited text can go back in the
 * encoding it came from. DetectTextEncoding picks the encoding from the first bytes, and
 * DecodeText and EncodeText switch on it, so a caller passes the same value both ways. Text
 * without a mark goes through the pair of functions held in eightBitCodePage, which
 * UseEightBitCodePage replaces for later calls. The decoders don't skip a byte order mark: the
 * caller cuts off bomSize bytes first, or the mark decodes as U+FEFF.
 */
#include "ini/text_encoding.h"

namespace {

constexpr char16_t EscapeBase = 0xDC00;  // byte b (>= 0x80) escapes to U+DC00 + b

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of bytes, or 0 when the
// first byte does not start one (overlong forms, surrogates and values above
// U+10FFFF are not valid).
std::size_t ValidUtf8SequenceLength(std::string_view bytes, char32_t& codePoint) {
    // Reads the first byte unchecked, so bytes must not be empty. After a result of 0, codePoint
    // may hold a partial value and must not be used.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are left out because they could only start overlong forms.
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and its bytes are escaped one by one.
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuationByte(byte)) return 0;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    // E0 80 80 gives 0, below the minimum 0x800, and F4 90 80 80 gives 0x110000, so both are
    // refused.
    if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
    // Keeps the escapes unambiguous: if ED B2 80 decoded to U+DC80, it would be written back as
    // the single byte 80.
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

// Doesn't refuse surrogates, because EncodeUtf8Lossless relies on getting their three-byte form.
void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Copies code units without checking surrogate pairs, so EncodeUtf16 restores even unpaired ones.
// An odd last byte is not decoded; a caller that needs it must keep it.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        text += bigEndian ? static_cast<char16_t>((first << 8) | second)
                          : static_cast<char16_t>((second << 8) | first);
    }
    return text;
}

std::string EncodeUtf16(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Set before the program starts (constant initialisation), so that no
// static object can read a file before it is.
constinit EightBitCodePage eightBitCodePage = Utf8CodePage;

}  // namespace

// Decoding and encoding change together, so text decoded before a switch may not encode back to
// its old bytes after it.
void UseEightBitCodePage(const EightBitCodePage& codePage) {
    eightBitCodePage = codePage;
}

DetectedEncoding DetectTextEncoding(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return {TextEncoding::Utf8WithBom, 3};
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return {TextEncoding::Utf16LeWithBom, 2};
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return {TextEncoding::Utf16BeWithBom, 2};
    return {TextEncoding::EightBit, 0};
}

std::u16string DecodeText(std::string_view bytes, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8WithBom: return DecodeUtf8Lossless(bytes);
        case TextEncoding::Utf16LeWithBom: return DecodeUtf16(bytes, false);
        case TextEncoding::Utf16BeWithBom: return DecodeUtf16(bytes, true);
        case TextEncoding::EightBit: break;
    }
    return eightBitCodePage.decode(bytes);
}

std::string EncodeText(std::u16string_view text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8WithBom: return EncodeUtf8Lossless(text);
        case TextEncoding::Utf16LeWithBom: return EncodeUtf16(text, false);
        case TextEncoding::Utf16BeWithBom: return EncodeUtf16(text, true);
        case TextEncoding::EightBit: break;
    }
    return eightBitCodePage.encode(text);
}

std::u16string DecodeUtf8Lossless(std::string_view bytes) {
    std::u16string text;
    // Enough for any input: no sequence yields more units than it has bytes.
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {  // the common case, kept short
            text += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = ValidUtf8SequenceLength(bytes.substr(i), codePoint);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes right after it: E2 82 41 becomes
            // U+DCE2, U+DC82 and 'A'.
            text += static_cast<char16_t>(EscapeBase + lead);
            ++i;
        } else if (codePoint >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            codePoint -= 0x10000;
            text += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            text += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
            i += length;
        } else {
            text += static_cast<char16_t>(codePoint);
            i += length;
        }
    }
    return text;
}

std::string EncodeUtf8Lossless(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Pairs must be tested before escapes, since a low half can lie in the escape range:
        // U+1F480 is D83D DC80, and its DC80 must not become the byte 80.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(bytes, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
            bytes += static_cast<char>(unit - EscapeBase);
        } else {
            // Any other lone surrogate is written as its three-byte form so
            // that nothing is dropped; a decoder reads it back as escapes.
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}
