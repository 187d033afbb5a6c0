// The updater from start to exit: ask, check, back up, convert, save, tell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/os.h"
#include "run/command_line.h"

inline constexpr std::u16string_view ConfigurationFileName = u"Drovik.ini";
inline constexpr std::u16string_view BackupFileName = u"Drovik.ini.v012";
// Drovik's own program, beside its settings.
inline constexpr std::u16string_view ProgramFileName = u"Drovik.exe";
inline constexpr std::u16string_view MessageCaption = u"Drovik Ini updater";

// The texts of the boxes, one name each.
inline constexpr std::u16string_view ConfirmText = u"Update Drovik ini version from v0.12 to v0.13\n";
inline constexpr std::u16string_view CancelledText = u"Cancelled!\n";
inline constexpr std::u16string_view NotFoundText = u"Cannot found Drovik.ini in current directory!\n";
inline constexpr std::u16string_view AlreadyUpdatedText = u"Drovik.ini already updated!\n";
inline constexpr std::u16string_view CompletedText = u"Update complete!\nBackup obsolete INI to Drovik.ini.v012\n";
// Followed by one line that says which file and why.
inline constexpr std::u16string_view UpdateFailedText = u"Cannot update Drovik.ini!\n";
// Said when another run has held the file for a while; the OS adds how to
// stop waiting.
inline constexpr std::u16string_view WaitingText = u"Waiting for another run of the updater to finish\u2026";


// The whole run on the given platform, with boxes or quiet; the exit status
// (ExitStatusOf: 0 on every path of a run with boxes).
int RunUpdateOn(const UpdateRunPlatform& platform, RunMode mode = RunMode::AskAndTell);

// The whole run on this system.
int RunUpdate(RunMode mode = RunMode::AskAndTell);
