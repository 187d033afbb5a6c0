#include "run/escaped_for_showing.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Characters that move, hide or reorder the text shown after them.
bool IsShownEscaped(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL and C1 controls
    switch (c) {
        case 0x061C:  // Arabic letter mark
        case 0x200E:  // left-to-right mark
        case 0x200F:  // right-to-left mark
        case 0x2028:  // line separator
        case 0x2029:  // paragraph separator
            return true;
        default: break;
    }
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);  // embeddings, overrides, isolates
}

void AppendEscape(std::u16string& shown, char16_t prefix, unsigned value, int digits) {
    constexpr char16_t Hex[] = u"0123456789ABCDEF";
    shown += u'\\';
    shown += prefix;
    for (int digit = digits - 1; digit >= 0; --digit) shown += Hex[(value >> (4 * digit)) & 0xF];
}

}  // namespace

std::u16string EscapedForShowing(std::u16string_view text) {
    std::u16string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool lone = IsLowSurrogate(c) && (i == 0 || !IsHighSurrogate(text[i - 1]));
        if (lone && c >= 0xDC80 && c <= 0xDC9F) AppendEscape(shown, u'x', c - 0xDC00u, 2);
        else if (!IsShownEscaped(c)) shown += c;
        else if (c < 0x100) AppendEscape(shown, u'x', c, 2);
        else AppendEscape(shown, u'u', c, 4);
    }
    return shown;
}
