// On Windows a box is the system's own modal message box, with no owner
// window: the updater has no window of its own. A quiet run writes to the
// standard output its starter gave it instead.
#include <windows.h>

#include <algorithm>
#include <string>

#include "ini/text_encoding.h"
#include "os/os.h"

MessageAnswer ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned style) {
    // The views are not terminated; the box needs terminated strings.
    const std::u16string terminatedText(text);
    const std::u16string terminatedCaption(caption);
    const int answer = ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(terminatedText.c_str()),
                                     reinterpret_cast<const wchar_t*>(terminatedCaption.c_str()), style);
    // Only OK goes on. Any other answer is Cancel: closing the box, and a box
    // that could not be shown at all (0, in a session with no desktop or
    // with its heap exhausted), which nobody has agreed to.
    return answer == IDOK ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

// A GUI program has a standard output only when its starter gave it one (an
// installer's pipe, a redirection to a log file); a console it writes to in
// its own characters, anything else takes UTF-8 with Windows' line ends.
void WriteStandardOutput(std::u16string_view text) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    std::u16string lines;
    for (const char16_t c : text) {
        if (c == u'\n') lines += u'\r';
        lines += c;
    }
    DWORD mode = 0;
    if (::GetFileType(output) == FILE_TYPE_CHAR && ::GetConsoleMode(output, &mode)) {
        DWORD written = 0;
        ::WriteConsoleW(output, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
        return;
    }
    const std::string bytes = EncodeUtf8Lossless(lines);
    for (std::size_t at = 0; at < bytes.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
        if (!::WriteFile(output, bytes.data() + at, piece, &written, nullptr) || written == 0) return;
        at += written;
    }
}
