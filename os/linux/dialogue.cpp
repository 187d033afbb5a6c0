// On Linux the terminal stands in for message boxes: a box is its caption,
// its text and a prompt on standard output, and the user's answer is one
// line of standard input.
#include <cstdio>
#include <iostream>
#include <string>

#include "ini/text_encoding.h"
#include "os/system_table.h"

namespace {

const char* IconWord(unsigned style) {
    switch (style & 0xF0) {
        case MessageIconError: return " (error)";
        case MessageIconQuestion: return " (question)";
        case MessageIconWarning: return " (warning)";
        case MessageIconInformation: return " (information)";
        default: return "";
    }
}

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string Trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

MessageAnswer ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned style) {
    const bool canCancel = (style & 0x0F) == MessageOkCancel;
    Print(EncodeUtf8Lossless(caption) + IconWord(style) + "\n" + EncodeUtf8Lossless(text));
    const char* prompt = canCancel ? "[OK/Cancel] > " : "[OK] > ";
    for (;;) {
        Print(prompt);
        std::string line;
        if (!std::getline(std::cin, line)) {
            Print("\n");  // end of input: the box is closed, which cancels
            return canCancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
        }
        if (!canCancel) return MessageAnswer::Ok;
        const std::string answer = Lowered(Trimmed(line));
        if (answer.empty() || answer == "o" || answer == "ok") return MessageAnswer::Ok;
        if (answer == "c" || answer == "cancel") return MessageAnswer::Cancel;
        Print("Please answer OK or Cancel.\n");
    }
}

void WriteStandardOutput(std::u16string_view text) { Print(EncodeUtf8Lossless(text)); }

// The terminal shows the notice as one line; Ctrl-C ends the program while
// it waits, before it has read or written anything.
WaitingNotice ShowWaitingNotice(std::u16string_view text, std::u16string_view) {
    Print(EncodeUtf8Lossless(text) + " Press Ctrl-C to stop waiting; nothing has been changed.\n");
    return {};
}

bool WaitingNoticeAnswered(const WaitingNotice&) { return false; }

void CloseWaitingNotice(WaitingNotice& notice) { notice = {}; }

}  // namespace

void AddDialogueTo(UpdateRunPlatform& platform) {
    platform.showMessageBox = ShowMessageBox;
    platform.writeStandardOutput = WriteStandardOutput;
    platform.showWaitingNotice = ShowWaitingNotice;
    platform.waitingNoticeAnswered = WaitingNoticeAnswered;
    platform.closeWaitingNotice = CloseWaitingNotice;
}
