#include "run/update_run.h"

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "run/escaped_for_showing.h"
#include "run/file_save.h"
#include "run/settings_replacement.h"

namespace {

constexpr unsigned ErrorBox = MessageOk | MessageIconError;

// The box that ends a run, shown once the run has let go of everything.
struct Ending {
    std::u16string text;
    unsigned style = MessageOk;
};

Ending Ends(std::u16string_view text, unsigned style) { return {std::u16string(text), style}; }

// "Cannot update Drovik.ini!" and, on a line of its own, what stood in the
// way. The file's path, and the names that reasons hold, are shown escaped:
// nothing in them can break that line or hide it.
Ending Failed(std::u16string_view file, std::u16string_view reason) {
    std::u16string text(UpdateFailedText);
    if (!file.empty()) {
        text += EscapedForShowing(file);
        text += u": ";
    }
    text += reason.empty() ? std::u16string(u"unknown error") : EscapedForShowing(reason);
    text += u'\n';
    return {text, ErrorBox};
}

constexpr std::u16string_view RunWithoutAdministrator =
    u"this is the copy of the settings that Drovik reads; start the updater without \"Run as administrator\" "
    u"so that it converts this copy.";

// The folder of a path, with its separator.
std::u16string FolderOf(const std::u16string& path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator + 1);
}

// What a run holds until it ends: the lock on its file and the replacement
// under way. All of it goes before the last box is shown, so that a box
// waiting for the user holds nothing up.
struct Holdings {
    const UpdateRunPlatform& platform;
    ConfigurationLock lock;
    std::optional<SettingsReplacement> replacement;

    void Release() {
        if (replacement) replacement->Abandon();
        if (lock.held) platform.unlockConfiguration(lock);
        lock.held = false;
    }
    ~Holdings() {
        try {
            Release();
        } catch (...) {
        }
    }
};

Ending RunSteps(const UpdateRunPlatform& platform, Holdings& held) {
    if (platform.showMessageBox(ConfirmText, MessageCaption, MessageOkCancel | MessageIconQuestion) !=
        MessageAnswer::Ok)
        return Ends(CancelledText, MessageOk);

    // The backup is taken of the current directory's file: without it there
    // is nothing to fall back on, so nothing else is done. Under Program
    // Files, Drovik reads the copy Windows keeps for this user, which stands
    // for the file.
    std::u16string localFile(ConfigurationFileName);
    const VirtualStoreCopy localCopy = platform.findVirtualStoreCopy(localFile);
    if (localCopy.exists && localCopy.elevated) return Failed(localCopy.path, RunWithoutAdministrator);
    if (localCopy.exists) localFile = localCopy.path;
    if (!platform.isReadableFile(localFile)) return Ends(NotFoundText, ErrorBox);

    const PathResult directory = platform.getExecutableDirectory();
    if (!directory.found) return Failed({}, u"The folder of the program cannot be found.");
    std::u16string configurationPath = directory.path + std::u16string(ConfigurationFileName);
    std::u16string backupFile(BackupFileName);
    const VirtualStoreCopy virtualCopy = platform.findVirtualStoreCopy(configurationPath);
    if (virtualCopy.exists && virtualCopy.elevated) return Failed(virtualCopy.path, RunWithoutAdministrator);
    if (virtualCopy.exists) {
        configurationPath = virtualCopy.path;
        backupFile = FolderOf(virtualCopy.path) + std::u16string(BackupFileName);
    }

    // Another run on the same file finishes first: what it leaves is looked
    // at afresh.
    held.lock = platform.lockConfiguration(configurationPath);
    if (!held.lock.held) return Failed(configurationPath, held.lock.reason);

    // The file converted must be the one backed up: started from another
    // folder, the run would back up one file and convert another.
    const FileLookup local = platform.identifyFile(localFile, LinkUse::Follow);
    if (local.status != FileReadStatus::Read) return Ends(NotFoundText, ErrorBox);
    const FileLookup beside = platform.identifyFile(configurationPath, LinkUse::Follow);
    if (beside.status != FileReadStatus::Read) return Failed(configurationPath, beside.reason);
    if (!IsSameFile(local.identity, beside.identity))
        return Failed(configurationPath,
                      u"it is not the Drovik.ini of the current folder, which would be backed up instead; start the "
                      u"updater from the folder that holds it.");

    // Drovik writes its old keys back when it closes: converted under it,
    // the file would end up in both layouts.
    if (const RunningPrograms running = platform.listProgramsRunningFrom(directory.path);
        running.listed && !running.executables.empty()) {
        std::u16string reason(running.executables.front());
        reason += u" is running from the folder of Drovik.ini; close it first, then start the updater again.";
        return Failed(configurationPath, reason);
    }

    FileReadResult read = platform.readWholeFile(configurationPath);
    if (read.status != FileReadStatus::Read) return Failed(configurationPath, read.reason);
    if (!IsSameFile(read.identity, beside.identity)) return Failed(configurationPath, ChangedDuringUpdateReason);
    const FileIdentity versionRead = read.identity;
    // The bytes as read stay until both new files are checked against them.
    const FileBytes oldBytes = std::move(read.bytes);

    // The conversion is made in memory first: the files on disk change only
    // once both new files are whole and proved.
    UseEightBitCodePage(SystemEightBitCodePage());
    LayoutConversion conversion = ConvertLayout(oldBytes);
    const LayoutOutcome outcome = conversion.outcome;
    if (outcome == LayoutOutcome::Refused)
        return Failed(configurationPath,
                      u"Count is above 1,000,000, which no list of programs holds: the file is taken for a "
                      u"damaged one and left as it is.");
    // A file already in the new layout is never written and no backup is
    // taken, so that a backup left by an earlier run keeps the true old file.
    // Nothing written means no read-back check: the check's own reading of
    // the old file must agree that there is nothing to move. A run stopped
    // just after the file took its place may have left what the replacement
    // moved out under hidden names; they go, and nothing else.
    if (outcome == LayoutOutcome::AlreadyUpdated) {
        if (const std::u16string disagreement = ConfirmAlreadyUpdated(oldBytes); !disagreement.empty())
            return Failed(configurationPath, disagreement);
        RemoveLeftoversOf(platform, configurationPath, LinkUse::Follow);
        RemoveLeftoversOf(platform, backupFile, LinkUse::NameItself);
        return Ends(AlreadyUpdatedText, MessageOk | MessageIconWarning);
    }

    // The backup's name is never followed: a link there is replaced by the
    // backup itself. A name that is the file itself (Drovik.ini a link to it,
    // or a second name of the same file) would hold no copy at all; one that
    // cannot be looked at cannot be told apart from it.
    if (const FileLookup backup = platform.identifyFile(backupFile, LinkUse::NameItself);
        backup.status != FileReadStatus::Missing) {
        if (backup.status != FileReadStatus::Read) return Failed(backupFile, backup.reason);
        if (IsSameFile(backup.identity, versionRead))
            return Failed(backupFile,
                          u"it is the same file as Drovik.ini (a link), so it cannot hold a copy of it; remove it "
                          u"or make it a file of its own, and start the updater again.");
    }

    if (const FileOutcome replaceable = platform.checkReplaceable(configurationPath, LinkUse::Follow); !replaceable)
        return Failed(configurationPath, replaceable.reason);
    if (const FileOutcome replaceable = platform.checkReplaceable(backupFile, LinkUse::NameItself); !replaceable)
        return Failed(backupFile, replaceable.reason);

    // Both new files are written and proved before either is put in place,
    // and each is proved again where it stands (run/settings_replacement):
    // a failure leaves the file as it was read.
    SettingsReplacement& replacement =
        held.replacement.emplace(platform, configurationPath, backupFile, versionRead, oldBytes);
    if (const ReplacementOutcome written = replacement.Write(conversion); !written)
        return Failed(written.file, written.reason);
    // What the conversion gathered is of no more use once written.
    conversion = LayoutConversion();
    ReadBackCheck check = StartReadBackCheck(oldBytes);
    if (const ReplacementOutcome proved = replacement.Prove(check); !proved)
        return Failed(proved.file, proved.reason);
    if (const ReplacementOutcome placed = replacement.PutInPlace(); !placed)
        return Failed(placed.file, placed.reason);
    if (!virtualCopy.exists) return Ends(CompletedText, MessageOk | MessageIconInformation);
    std::u16string text(CompletedText);
    text += u"Converted: ";
    text += EscapedForShowing(configurationPath);
    text += u" (the copy of the settings Windows keeps for Drovik for this user)\n";
    return {text, MessageOk | MessageIconInformation};
}

}  // namespace

UpdateRunPlatform NativeUpdateRunPlatform() {
    UpdateRunPlatform platform;
    platform.showMessageBox = ShowMessageBox;
    platform.getExecutableDirectory = GetExecutableDirectory;
    platform.isReadableFile = IsReadableFile;
    platform.identifyFile = IdentifyFile;
    platform.readWholeFile = ReadWholeFile;
    platform.checkReplaceable = CheckReplaceable;
    platform.createNewFileBeside = CreateNewFileBeside;
    platform.writeNewFile = WriteNewFile;
    platform.flushNewFile = FlushNewFile;
    platform.readNewFile = ReadNewFile;
    platform.giveNewFilePermissions = GiveNewFilePermissions;
    platform.closeNewFile = CloseNewFile;
    platform.renameReplacing = RenameReplacing;
    platform.exchangeFiles = ExchangeFiles;
    platform.renameWithoutReplacing = RenameWithoutReplacing;
    platform.removeFile = RemoveFile;
    platform.flushFolderOf = FlushFolderOf;
    platform.listLeftoverNewFiles = ListLeftoverNewFiles;
    platform.findVirtualStoreCopy = FindVirtualStoreCopy;
    platform.listProgramsRunningFrom = ListProgramsRunningFrom;
    platform.lockConfiguration = LockConfiguration;
    platform.unlockConfiguration = UnlockConfiguration;
    return platform;
}

int RunUpdateOn(const UpdateRunPlatform& platform) {
    Ending ending;
    {
        Holdings held{platform, {}, {}};
        // No path ends without a box: whatever goes wrong inside (out of
        // memory on a huge damaged file, say), the files on disk are as they
        // were, and the user is told so.
        try {
            ending = RunSteps(platform, held);
        } catch (const std::bad_alloc&) {
            ending = Failed({}, u"There is not enough memory to convert the file; it was left as it is.");
        } catch (const std::exception&) {
            ending = Failed({}, u"An internal error stopped the conversion; the file was left as it is.");
        }
        try {
            held.Release();
        } catch (...) {
        }
    }
    try {
        platform.showMessageBox(ending.text, MessageCaption, ending.style);
    } catch (...) {
    }
    return 0;
}

int RunUpdate() { return RunUpdateOn(NativeUpdateRunPlatform()); }
