// On Windows a box is the system's own modal message box, with no owner
// window: the updater has no window of its own.
#include <windows.h>

#include <string>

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
