#include "run/update_run.h"

#include <exception>
#include <new>
#include <string>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"

namespace {

constexpr unsigned ErrorBox = MessageOk | MessageIconError;

int Finish(const UpdateRunPlatform& platform, std::u16string_view text, unsigned style) {
    platform.showMessageBox(text, MessageCaption, style);
    return 0;
}

// "Cannot update Drovik.ini!" and, on a line of its own, what stood in the way.
int FinishFailed(const UpdateRunPlatform& platform, std::u16string_view file, std::u16string_view reason) {
    std::u16string text(UpdateFailedText);
    if (!file.empty()) {
        text += file;
        text += u": ";
    }
    text += reason.empty() ? std::u16string_view(u"unknown error") : reason;
    text += u'\n';
    return Finish(platform, text, ErrorBox);
}

// The run holds its configuration file while it works on it, so that another
// run started meanwhile reads the file only once this one has saved it.
struct HeldLock {
    const UpdateRunPlatform& platform;
    ConfigurationLock lock;
    void Release() {
        if (lock.held) platform.unlockConfiguration(lock);
        lock.held = false;
    }
};

int RunSteps(const UpdateRunPlatform& platform, HeldLock& held) {
    if (platform.showMessageBox(ConfirmText, MessageCaption, MessageOkCancel | MessageIconQuestion) ==
        MessageAnswer::Cancel)
        return Finish(platform, CancelledText, MessageOk);

    // The backup is taken of the current directory's file: without it there
    // is nothing to fall back on, so nothing else is done.
    const std::u16string localFile(ConfigurationFileName);
    const std::u16string backupFile(BackupFileName);
    if (!platform.isReadableFile(localFile)) return Finish(platform, NotFoundText, ErrorBox);

    const PathResult directory = platform.getExecutableDirectory();
    if (!directory.found) return FinishFailed(platform, {}, u"The folder of the program cannot be found.");
    const std::u16string configurationPath = directory.path + std::u16string(ConfigurationFileName);

    held.lock = platform.lockConfiguration(configurationPath);
    if (!held.lock.held) return FinishFailed(platform, configurationPath, held.lock.reason);

    FileReadResult read = platform.readWholeFile(configurationPath);
    if (read.status != FileReadStatus::Read) return FinishFailed(platform, configurationPath, read.reason);
    // The bytes as read stay until the new file is checked against them;
    // what the conversion gathered from them goes once the new file is written.
    const std::string oldBytes = std::move(read.bytes);

    // The old file is read through once before anything is written: the
    // file on disk changes only at the save, and only after the backup.
    UseEightBitCodePage(SystemEightBitCodePage());
    LayoutConversion conversion = ConvertLayout(oldBytes);
    const LayoutOutcome outcome = conversion.outcome;
    if (outcome == LayoutOutcome::Refused)
        return FinishFailed(platform, configurationPath,
                            u"Count is above 1,000,000, which no list of programs holds: the file is taken for a "
                            u"damaged one and left as it is.");
    // A file already in the new layout is never written and no backup is
    // taken, so that a backup left by an earlier run keeps the true old file.
    if (outcome == LayoutOutcome::AlreadyUpdated) {
        held.Release();
        return Finish(platform, AlreadyUpdatedText, MessageOk | MessageIconWarning);
    }

    // Everything that can be checked is checked before the backup, so that a
    // run that could not save leaves no new backup behind.
    if (const FileOutcome replaceable = platform.checkReplaceable(configurationPath); !replaceable)
        return FinishFailed(platform, configurationPath, replaceable.reason);
    if (const FileOutcome replaceable = platform.checkReplaceable(backupFile); !replaceable)
        return FinishFailed(platform, backupFile, replaceable.reason);

    if (const FileOutcome copied = platform.copyFileReplacing(localFile, backupFile); !copied) {
        // The file that was there may have gone meanwhile.
        if (!platform.isReadableFile(localFile)) return Finish(platform, NotFoundText, ErrorBox);
        return FinishFailed(platform, backupFile, copied.reason);
    }

    const ContentProducer produce = [&conversion](const ContentWriter& write) {
        try {
            const bool saved = WriteConvertedFile(conversion, write);
            // What the conversion gathered is of no more use once written:
            // it is let go before the new file is read back.
            conversion = LayoutConversion();
            return saved;
        } catch (const std::exception&) {
            return false;  // out of memory: nothing is put in place
        }
    };
    // The new file, as read back from the disk, must say what the old one
    // said; otherwise it does not take the old one's place.
    const ContentCheck check = [&oldBytes](std::string_view onDisk) {
        try {
            return FindReadBackDifference(oldBytes, onDisk);
        } catch (const std::exception&) {
            return std::u16string(u"there is not enough memory to check the new file");
        }
    };
    if (const FileOutcome saved = platform.replaceFileContent(configurationPath, produce, check); !saved)
        return FinishFailed(platform, configurationPath, saved.reason);
    held.Release();
    return Finish(platform, CompletedText, MessageOk | MessageIconInformation);
}

}  // namespace

UpdateRunPlatform NativeUpdateRunPlatform() {
    return {ShowMessageBox,   GetExecutableDirectory, IsReadableFile,       ReadWholeFile,
            CheckReplaceable, CopyFileReplacing,      [](const std::u16string& path, const ContentProducer& produce,
                                                         const ContentCheck& check) {
                                                          return ReplaceFileContent(path, produce, check);
                                                      },
            LockConfiguration, UnlockConfiguration};
}

int RunUpdateOn(const UpdateRunPlatform& platform) {
    HeldLock held{platform, {}};
    // No path ends without a box: whatever goes wrong inside (out of memory
    // on a huge damaged file, say), the file on disk is as it was, and the
    // user is told so.
    std::u16string reason;
    try {
        const int status = RunSteps(platform, held);
        held.Release();
        return status;
    } catch (const std::bad_alloc&) {
        reason = u"There is not enough memory to convert the file; it was left as it is.";
    } catch (const std::exception&) {
        reason = u"An internal error stopped the conversion; the file was left as it is.";
    }
    held.Release();
    try {
        return FinishFailed(platform, {}, reason);
    } catch (...) {
        return 0;
    }
}

int RunUpdate() { return RunUpdateOn(NativeUpdateRunPlatform()); }
