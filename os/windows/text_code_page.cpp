// On Windows, 8-bit text is in the ANSI code page. The platform's converters
// replace what they cannot decode; ours must not, so a character is taken
// from the code page only when it converts back to the very same bytes, and
// any other byte is carried as the lone surrogate U+DC80..U+DCFF, as the
// UTF-8 decoder does. No code page decodes to a lone surrogate, so the
// escapes cannot be confused with text.
#include <windows.h>

#include "os/os.h"

namespace {

constexpr char16_t EscapeBase = 0xDC00;  // byte b (>= 0x80) escapes to U+DC00 + b

bool IsEscapedByte(char16_t unit) { return unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF; }

// The code page's bytes for text; empty when the text is empty or fails.
std::string EncodeWithCodePage(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// The one character that `bytes` stand for, when they decode strictly and
// convert back to themselves; 0 otherwise.
char16_t DecodeCharacter(std::string_view bytes) {
    wchar_t character[2] = {};
    const int length = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                             character, 2);
    if (length != 1) return 0;
    const char16_t unit = static_cast<char16_t>(character[0]);
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0;
    return EncodeWithCodePage(std::u16string_view(&unit, 1)) == bytes ? unit : 0;
}

std::u16string DecodeAnsiText(std::string_view bytes) {
    // Windows may be set to use UTF-8 as its ANSI code page.
    if (::GetACP() == CP_UTF8) return DecodeUtf8Lossless(bytes);
    std::u16string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Every ANSI code page keeps ASCII as it is, and no ASCII byte leads a
        // double-byte character.
        if (lead < 0x80) {
            text += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        if (::IsDBCSLeadByteEx(CP_ACP, lead) && i + 1 < bytes.size()) {
            if (const char16_t character = DecodeCharacter(bytes.substr(i, 2))) {
                text += character;
                i += 2;
                continue;
            }
        } else if (const char16_t character = DecodeCharacter(bytes.substr(i, 1))) {
            text += character;
            ++i;
            continue;
        }
        text += static_cast<char16_t>(EscapeBase + lead);
        ++i;
    }
    return text;
}

std::string EncodeAnsiText(std::u16string_view text) {
    if (::GetACP() == CP_UTF8) return EncodeUtf8Lossless(text);
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t unit = text[i];
        if (unit < 0x80) {
            bytes += static_cast<char>(unit);
            ++i;
        } else if (IsEscapedByte(unit)) {
            bytes += static_cast<char>(unit - EscapeBase);
            ++i;
        } else {
            // A run of other characters goes to the code page in one call.
            std::size_t end = i + 1;
            while (end < text.size() && text[end] >= 0x80 && !IsEscapedByte(text[end])) ++end;
            bytes += EncodeWithCodePage(text.substr(i, end - i));
            i = end;
        }
    }
    return bytes;
}

}  // namespace

EightBitCodePage SystemEightBitCodePage() { return {DecodeAnsiText, EncodeAnsiText}; }
