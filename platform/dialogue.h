// Message boxes: the only way the updater speaks to the user.
#pragma once

#include <string_view>

// Styles as the platform's message boxes take them.
inline constexpr unsigned MessageOk = 0x00;
inline constexpr unsigned MessageOkCancel = 0x01;
inline constexpr unsigned MessageIconError = 0x10;
inline constexpr unsigned MessageIconQuestion = 0x20;
inline constexpr unsigned MessageIconWarning = 0x30;
inline constexpr unsigned MessageIconInformation = 0x40;

enum class MessageAnswer { Ok, Cancel };

// Shows a modal box with no owner window and waits for the user's answer.
MessageAnswer ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned style);
