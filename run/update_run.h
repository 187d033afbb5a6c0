// The updater from start to exit: ask, check, back up, convert, tell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/os.h"

inline constexpr std::u16string_view ConfigurationFileName = u"Drovik.ini";
inline constexpr std::u16string_view BackupFileName = u"Drovik.ini.v012";
inline constexpr std::u16string_view MessageCaption = u"Drovik Ini updater";

inline constexpr std::u16string_view ConfirmText = u"Update Drovik ini version from v0.12 to v0.13\n";
inline constexpr std::u16string_view CancelledText = u"Cancelled!\n";
inline constexpr std::u16string_view BackupFailedText = u"Cannot found Drovik.ini in current directory!\n";
inline constexpr std::u16string_view AlreadyUpdatedText = u"Drovik.ini already updated!\n";
inline constexpr std::u16string_view CompletedText = u"Update complete!\nBackup obsolete INI to Drovik.ini.v012\n";
inline constexpr std::u16string_view UpdateFailedText = u"Cannot update Drovik.ini!\n";

// What the run needs of the platform; tests put stand-ins in its place.
struct UpdateRunPlatform {
    std::function<MessageAnswer(std::u16string_view text, std::u16string_view caption, unsigned style)> showMessageBox;
    std::function<PathResult()> getExecutableDirectory;
    std::function<bool(const std::u16string& path)> isReadableFile;
    std::function<FileReadResult(const std::u16string& path)> readWholeFile;
    std::function<bool(const std::u16string& from, const std::u16string& to)> copyFileReplacing;
    std::function<bool(const std::u16string& path, std::string_view bytes)> replaceFileContent;
};

UpdateRunPlatform NativeUpdateRunPlatform();

// The whole run on the given platform; the exit status, 0 on every path.
int RunUpdateOn(const UpdateRunPlatform& platform);

// The whole run on this system.
int RunUpdate();
