/*
 * Turns a Win32 error number into one line of text, falling back to the number itself when no
 * message comes back, and joins two texts.
 */
#include "os/windows/system_error.h"

#include <iterator>

namespace {

bool IsBlank(char16_t c) { return c == u'\r' || c == u'\n' || c == u' ' || c == u'\t'; }

}  // namespace

std::u16string SystemErrorText(DWORD error) {
    if (error == 0) error = ERROR_GEN_FAILURE;
    wchar_t buffer[512] = {};
    // Without IGNORE_INSERTS, a message holding an insert such as %1 would look for arguments, and
    // none are passed.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                          0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    // On failure length is 0, so reason starts empty and reaches the numeric fallback.
    std::u16string reason(reinterpret_cast<const char16_t*>(buffer), length);
    while (!reason.empty() && IsBlank(reason.back())) reason.pop_back();
    // An inner CR LF pair becomes two spaces.
    for (char16_t& c : reason)
        if (c == u'\r' || c == u'\n') c = u' ';
    if (reason.empty()) {
        reason = u"Error ";
        for (const char c : std::to_string(error)) reason += static_cast<char16_t>(c);
    }
    return reason;
}

// Built by appending: GCC 12 at -O2 takes u"literal" + string for an
// overlapping copy (its bug 105329).
std::u16string Joined(std::u16string_view first, std::u16string_view second) {
    std::u16string joined;
    joined.reserve(first.size() + second.size());
    joined += first;
    joined += second;
    return joined;
}
