#include "run/update_run.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "run/escaped_for_showing.h"
#include "run/file_save.h"
#include "run/settings_choice.h"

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

// The folder of a path, with its separator.
std::u16string FolderOf(const std::u16string& path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator + 1);
}

constexpr std::u16string_view ChangedDuringUpdate =
    u"the file changed while it was being updated; close Drovik and start the updater again.";

// What a run holds until it ends: the lock on its file and the new files
// not yet in place. All of it goes before the last box is shown, so that a
// box waiting for the user holds nothing up.
struct Holdings {
    const UpdateRunPlatform& platform;
    ConfigurationLock lock;
    FileSave backup;
    FileSave converted;

    void Release() {
        RollBackFileSave(platform, converted);
        RollBackFileSave(platform, backup);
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

// The size of the pieces in which new files are read back.
constexpr std::size_t ReadBackPieceSize = std::size_t{1} << 20;

// One buffer for reading both new files back, in memory that costs little to touch.
using ReadBackBuffer = std::vector<char, LargeBufferAllocator<char>>;

// The new file's content, written in pieces as the conversion makes them.
FileOutcome WriteConverted(const UpdateRunPlatform& platform, FileSave& save, const std::u16string& path,
                           const LayoutConversion& conversion) {
    if (FileOutcome begun = BeginFileSave(platform, path, LinkUse::Follow, save); !begun) return begun;
    FileOutcome failedWrite{true, {}};
    const bool produced = WriteConvertedFile(conversion, [&](std::string_view bytes) {
        failedWrite = WriteFileSave(platform, save, bytes);
        return failedWrite.done;
    });
    if (!failedWrite) return failedWrite;
    if (!produced) return {false, u"the new content could not be made"};
    return {true, {}};
}

// The backup holds the very bytes that were read, proved by reading them
// back from the disk.
FileOutcome ProveBackup(const UpdateRunPlatform& platform, FileSave& save, std::string_view oldBytes,
                        ReadBackBuffer& piece) {
    if (FileOutcome flushed = FlushFileSave(platform, save); !flushed) return flushed;
    std::uint64_t offset = 0;
    for (;;) {
        const PieceRead read = ReadBackFileSave(platform, save, offset, piece.data(), piece.size());
        if (!read.read) return {false, read.reason};
        if (read.size == 0) break;
        if (offset + read.size > oldBytes.size() ||
            std::memcmp(piece.data(), oldBytes.data() + offset, read.size) != 0)
            return {false, u"the copy on disk differs from the file"};
        offset += read.size;
    }
    if (offset != oldBytes.size()) return {false, u"the copy on disk differs from the file"};
    return {true, {}};
}

// The converted file, checked as read back from the disk against the old
// bytes; otherwise it does not take the old one's place.
FileOutcome ProveConverted(const UpdateRunPlatform& platform, FileSave& save, ReadBackCheck& check,
                           ReadBackBuffer& piece) {
    if (FileOutcome flushed = FlushFileSave(platform, save); !flushed) return flushed;
    for (std::uint64_t offset = 0;;) {
        const PieceRead read = ReadBackFileSave(platform, save, offset, piece.data(), piece.size());
        if (!read.read) return {false, read.reason};
        if (read.size == 0) break;
        CheckReadBackPiece(check, std::string_view(piece.data(), read.size));
        offset += read.size;
    }
    if (std::u16string rejected = FinishReadBackCheck(check); !rejected.empty()) return {false, std::move(rejected)};
    return {true, {}};
}

Ending RunSteps(const UpdateRunPlatform& platform, Holdings& held) {
    if (platform.showMessageBox(ConfirmText, MessageCaption, MessageOkCancel | MessageIconQuestion) !=
        MessageAnswer::Ok)
        return Ends(CancelledText, MessageOk);

    // The backup is taken of the current directory's file: without it there
    // is nothing to fall back on, so nothing else is done. Under Program
    // Files, Drovik may read the copy Windows keeps for this user, which
    // then stands for the file.
    std::u16string localFile(ConfigurationFileName);
    const VirtualStoreCopy localCopy = platform.findVirtualStoreCopy(localFile);
    if (!platform.isReadableFile(localCopy.exists ? localCopy.path : localFile)) return Ends(NotFoundText, ErrorBox);

    const PathResult directory = platform.getExecutableDirectory();
    if (!directory.found) return Failed({}, u"The folder of the program cannot be found.");
    std::u16string configurationPath = directory.path + std::u16string(ConfigurationFileName);
    std::u16string backupFile(BackupFileName);
    const VirtualStoreCopy virtualCopy = platform.findVirtualStoreCopy(configurationPath);

    // Which of the two Drovik reads is told by the facts of this system,
    // asked only where Windows redirects the folder.
    VirtualizationFacts facts;
    if (!localCopy.path.empty() || !virtualCopy.path.empty())
        facts = platform.readVirtualizationFacts(configurationPath,
                                                 directory.path + std::u16string(ProgramFileName));
    const SettingsChoice choice = ChooseSettingsFile(
        configurationPath, virtualCopy.exists && platform.isReadableFile(configurationPath), virtualCopy, facts);
    if (choice.kind == SettingsChoiceKind::Refused) return Failed(choice.path, choice.reason);
    if (choice.kind == SettingsChoiceKind::Copy) {
        configurationPath = virtualCopy.path;
        backupFile = FolderOf(virtualCopy.path) + std::u16string(BackupFileName);
    }
    const SettingsChoice localChoice =
        ChooseSettingsFile(localFile, localCopy.exists && platform.isReadableFile(localFile), localCopy, facts);
    if (localChoice.kind == SettingsChoiceKind::Refused) return Failed(localChoice.path, localChoice.reason);
    if (localChoice.kind == SettingsChoiceKind::Copy) localFile = localCopy.path;
    if (localCopy.exists && localChoice.kind == SettingsChoiceKind::File && !platform.isReadableFile(localFile))
        return Ends(NotFoundText, ErrorBox);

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
    if (!IsSameFile(read.identity, beside.identity)) return Failed(configurationPath, ChangedDuringUpdate);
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
    // the old file must agree that there is nothing to move.
    if (outcome == LayoutOutcome::AlreadyUpdated) {
        if (const std::u16string disagreement = ConfirmAlreadyUpdated(oldBytes); !disagreement.empty())
            return Failed(configurationPath, disagreement);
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

    // Both new files get the permissions of the file converted.
    if (const FileOutcome replaceable = platform.checkReplaceable(configurationPath, LinkUse::Follow, configurationPath);
        !replaceable)
        return Failed(configurationPath, replaceable.reason);
    if (const FileOutcome replaceable = platform.checkReplaceable(backupFile, LinkUse::NameItself, configurationPath);
        !replaceable)
        return Failed(backupFile, replaceable.reason);

    // Both new files are written and proved before either is put in place:
    // a failure up to the first rename leaves everything as it was. Both are
    // written before either is flushed, so that the disk takes the first
    // while the second is made and the check prepared.
    if (const FileOutcome begun = BeginFileSave(platform, backupFile, LinkUse::NameItself, held.backup); !begun)
        return Failed(backupFile, begun.reason);
    if (const FileOutcome written = WriteFileSave(platform, held.backup, oldBytes); !written)
        return Failed(backupFile, written.reason);
    if (const FileOutcome written = WriteConverted(platform, held.converted, configurationPath, conversion); !written)
        return Failed(configurationPath, written.reason);
    // What the conversion gathered is of no more use once written.
    conversion = LayoutConversion();
    ReadBackCheck check = StartReadBackCheck(oldBytes);
    ReadBackBuffer piece(ReadBackPieceSize);
    if (const FileOutcome proved = ProveBackup(platform, held.backup, oldBytes, piece); !proved)
        return Failed(backupFile, proved.reason);
    if (const FileOutcome proved = ProveConverted(platform, held.converted, check, piece); !proved)
        return Failed(configurationPath, proved.reason);
    if (const FileOutcome sealed = SealFileSave(platform, held.backup, configurationPath); !sealed)
        return Failed(backupFile, sealed.reason);
    if (const FileOutcome sealed = SealFileSave(platform, held.converted, configurationPath); !sealed)
        return Failed(configurationPath, sealed.reason);

    // Only the file that was read is replaced: an edit made meanwhile (by
    // Drovik saving on exit, say) is never lost.
    const auto unchanged = [&]() -> FileOutcome {
        const FileLookup now = platform.identifyFile(configurationPath, LinkUse::Follow);
        if (now.status == FileReadStatus::Read && IsSameVersion(now.identity, versionRead)) return {true, {}};
        if (now.status == FileReadStatus::Read || now.status == FileReadStatus::Missing)
            return {false, std::u16string(ChangedDuringUpdate)};
        return {false, now.reason};
    };
    if (const FileOutcome same = unchanged(); !same) return Failed(configurationPath, same.reason);
    if (const FileOutcome committed = CommitFileSave(platform, held.backup); !committed)
        return Failed(backupFile, committed.reason);
    // From here the new backup is in place and holds the bytes read.
    if (const FileOutcome same = unchanged(); !same) return Failed(configurationPath, same.reason);
    if (const FileOutcome committed = CommitFileSave(platform, held.converted); !committed)
        return Failed(configurationPath, committed.reason);
    if (!virtualCopy.exists) return Ends(CompletedText, MessageOk | MessageIconInformation);
    std::u16string text(CompletedText);
    text += u"Converted: ";
    text += EscapedForShowing(configurationPath);
    if (choice.kind == SettingsChoiceKind::Copy) {
        text += u" (the copy of the settings Windows keeps for Drovik for this user)\n";
    } else {
        // The copy left as it was is named, so that nobody takes it for converted.
        text += u"\nLeft as it is: ";
        text += EscapedForShowing(virtualCopy.path);
        text += u" (";
        text += EscapedForShowing(choice.reason);
        text += u")\n";
    }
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
    platform.removeFile = RemoveFile;
    platform.flushFolderOf = FlushFolderOf;
    platform.listLeftoverNewFiles = ListLeftoverNewFiles;
    platform.findVirtualStoreCopy = FindVirtualStoreCopy;
    platform.readVirtualizationFacts = ReadVirtualizationFacts;
    platform.listProgramsRunningFrom = ListProgramsRunningFrom;
    platform.lockConfiguration = LockConfiguration;
    platform.unlockConfiguration = UnlockConfiguration;
    return platform;
}

int RunUpdateOn(const UpdateRunPlatform& platform) {
    Ending ending;
    {
        Holdings held{platform, {}, {}, {}};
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
