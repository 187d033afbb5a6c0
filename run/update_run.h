// The updater from start to exit: ask, check, back up, convert, save, tell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/os.h"

inline constexpr std::u16string_view ConfigurationFileName = u"Drovik.ini";
inline constexpr std::u16string_view BackupFileName = u"Drovik.ini.v012";
inline constexpr std::u16string_view MessageCaption = u"Drovik Ini updater";

// The texts of the boxes, one name each.
inline constexpr std::u16string_view ConfirmText = u"Update Drovik ini version from v0.12 to v0.13\n";
inline constexpr std::u16string_view CancelledText = u"Cancelled!\n";
inline constexpr std::u16string_view NotFoundText = u"Cannot found Drovik.ini in current directory!\n";
inline constexpr std::u16string_view AlreadyUpdatedText = u"Drovik.ini already updated!\n";
inline constexpr std::u16string_view CompletedText = u"Update complete!\nBackup obsolete INI to Drovik.ini.v012\n";
// Followed by one line that says which file and why.
inline constexpr std::u16string_view UpdateFailedText = u"Cannot update Drovik.ini!\n";

// What the run needs of its OS; tests put stand-ins in its place.
struct UpdateRunPlatform {
    std::function<MessageAnswer(std::u16string_view text, std::u16string_view caption, unsigned style)> showMessageBox;
    std::function<PathResult()> getExecutableDirectory;
    std::function<bool(const std::u16string& path)> isReadableFile;
    std::function<FileReadResult(const std::u16string& path)> readWholeFile;
    std::function<FileOutcome(const std::u16string& path)> checkReplaceable;
    std::function<FileOutcome(const std::u16string& from, const std::u16string& to)> copyFileReplacing;
    std::function<FileOutcome(const std::u16string& path, const ContentProducer& produce, const ContentCheck& check)>
        replaceFileContent;
    std::function<ConfigurationLock(const std::u16string& configurationPath)> lockConfiguration;
    std::function<void(ConfigurationLock& lock)> unlockConfiguration;
};

UpdateRunPlatform NativeUpdateRunPlatform();

// The whole run on the given platform; the exit status, 0 on every path.
int RunUpdateOn(const UpdateRunPlatform& platform);

// The whole run on this system.
int RunUpdate();
