// On Windows a box is the system's own modal message box, with no owner
// window: the updater has no window of its own. A quiet run writes to the
// standard output its starter gave it instead.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "ini/text_encoding.h"
#include "os/system_table.h"

namespace {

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

// The notice is a message box of its own thread, so that the run goes on
// waiting while it is shown; the run closes it when the wait ends, and the
// box's thread ending before then means the user answered it.
struct NoticeBox {
    std::u16string text, caption;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    std::atomic<bool> closing{false};
    std::atomic<int> answer{0};  // IDOK once the user answered it; anything else when it could not be shown
};

DWORD WINAPI ShowNoticeBox(LPVOID parameter) {
    auto* box = static_cast<NoticeBox*>(parameter);
    box->answer = ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(box->text.c_str()),
                                reinterpret_cast<const wchar_t*>(box->caption.c_str()), MB_OK | MB_ICONINFORMATION);
    return 0;
}

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

WaitingNotice ShowWaitingNotice(std::u16string_view text, std::u16string_view caption) {
    auto box = std::make_unique<NoticeBox>();
    box->text = std::u16string(text) +
                u"\n\nThis box closes by itself when the other run has finished. Click OK to stop waiting; nothing "
                u"has been changed.";
    box->caption = caption;
    box->thread = ::CreateThread(nullptr, 0, ShowNoticeBox, box.get(), 0, &box->threadId);
    // Without its box the run still waits, as it did before it had one.
    if (box->thread == nullptr) return {};
    return {reinterpret_cast<std::intptr_t>(box.release())};
}

bool WaitingNoticeAnswered(const WaitingNotice& notice) {
    if (notice.handle == -1) return false;
    // A box that could not be shown (no desktop) was answered by nobody:
    // the run waits on, as it would without a notice.
    const auto* box = reinterpret_cast<const NoticeBox*>(notice.handle);
    return !box->closing && ::WaitForSingleObject(box->thread, 0) == WAIT_OBJECT_0 && box->answer == IDOK;
}

void CloseWaitingNotice(WaitingNotice& notice) {
    if (notice.handle == -1) return;
    std::unique_ptr<NoticeBox> box(reinterpret_cast<NoticeBox*>(notice.handle));
    notice = {};
    box->closing = true;
    // The box may not be made yet: ask again until its thread has ended, for
    // at most a few seconds; a box that stays goes with the process.
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::EnumThreadWindows(box->threadId, CloseWindowOf, 0);
        if (::WaitForSingleObject(box->thread, 50) == WAIT_OBJECT_0) {
            ::CloseHandle(box->thread);
            return;
        }
    }
    ::CloseHandle(box->thread);
    box.release();  // its thread may still read it
}

}  // namespace

void AddDialogueTo(UpdateRunPlatform& platform) {
    platform.showMessageBox = ShowMessageBox;
    platform.writeStandardOutput = WriteStandardOutput;
    platform.showWaitingNotice = ShowWaitingNotice;
    platform.waitingNoticeAnswered = WaitingNoticeAnswered;
    platform.closeWaitingNotice = CloseWaitingNotice;
}
