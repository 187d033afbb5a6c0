#include "run/update_run.h"

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"

namespace {

int Finish(const UpdateRunPlatform& platform, std::u16string_view text, unsigned style) {
    platform.showMessageBox(text, MessageCaption, style);
    return 0;
}

}  // namespace

UpdateRunPlatform NativeUpdateRunPlatform() {
    return {ShowMessageBox, GetExecutableDirectory, IsReadableFile, ReadWholeFile, CopyFileReplacing,
            ReplaceFileContent};
}

int RunUpdateOn(const UpdateRunPlatform& platform) {
    const unsigned ErrorBox = MessageOk | MessageIconError;
    if (platform.showMessageBox(ConfirmText, MessageCaption, MessageOkCancel | MessageIconQuestion) ==
        MessageAnswer::Cancel)
        return Finish(platform, CancelledText, MessageOk);

    // The backup is taken of the current directory's file: without it there
    // is nothing to fall back on, so nothing else is done.
    const std::u16string localFile(ConfigurationFileName);
    if (!platform.isReadableFile(localFile)) return Finish(platform, BackupFailedText, ErrorBox);

    const PathResult directory = platform.getExecutableDirectory();
    if (!directory.found) return Finish(platform, UpdateFailedText, ErrorBox);
    const std::u16string configurationPath = directory.path + std::u16string(ConfigurationFileName);
    FileReadResult read = platform.readWholeFile(configurationPath);
    if (read.status != FileReadStatus::Read) return Finish(platform, UpdateFailedText, ErrorBox);
    IniFile configuration = ParseIniFile(std::move(read.bytes));

    const FoundLayout layout = FindLayout(configuration);
    if (layout == FoundLayout::DamagedCount) return Finish(platform, UpdateFailedText, ErrorBox);
    // A file already in the new layout is not copied, so that a backup left
    // by an earlier run keeps the true old file.
    // A backup that cannot be written (a read-only folder, a full disk) is no
    // reason to tell the user that a file which is there was not found.
    if (layout == FoundLayout::OldLayout && !platform.copyFileReplacing(localFile, std::u16string(BackupFileName)))
        return Finish(platform, platform.isReadableFile(localFile) ? UpdateFailedText : BackupFailedText, ErrorBox);

    const LayoutOutcome outcome = ConvertLayout(configuration);
    if (outcome == LayoutOutcome::Refused) return Finish(platform, UpdateFailedText, ErrorBox);
    if (configuration.isChanged &&
        !platform.replaceFileContent(configurationPath, SerializeIniFile(configuration)))
        return Finish(platform, UpdateFailedText, ErrorBox);

    if (outcome == LayoutOutcome::AlreadyUpdated)
        return Finish(platform, AlreadyUpdatedText, MessageOk | MessageIconWarning);
    return Finish(platform, CompletedText, MessageOk | MessageIconInformation);
}

int RunUpdate() { return RunUpdateOn(NativeUpdateRunPlatform()); }
