// The run from start to exit, in the divisions below:
//
//   1. Endings     the box a run ends with, and each reason with what to do
//   2. Holdings    what a run holds until it ends (the lock, the
//                  replacement), and the lock taken, the wait said
//   3. Steps       RunSteps: ask, choose the file, lock, read, convert, back
//                  up and replace, tell (the README's numbered steps)
//   4. The system  RunUpdateOn, and RunUpdate on the native table
#include "run/update_run.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "ini/ini_lines.h"
#include "run/escaped_for_showing.h"
#include "run/file_save.h"
#include "run/settings_choice.h"
#include "run/settings_replacement.h"

namespace {

constexpr unsigned ErrorBox = MessageOk | MessageIconError;

// --- 1. Endings -------------------------------------------------------------

// The box that ends a run, shown once the run has let go of everything.
struct Ending {
    std::u16string text;
    unsigned style = MessageOk;
    RunOutcome outcome = RunOutcome::CannotUpdate;
};

Ending Ends(std::u16string_view text, unsigned style, RunOutcome outcome) {
    return {std::u16string(text), style, outcome};
}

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
    return {text, ErrorBox, RunOutcome::CannotUpdate};
}

// The folder of a path, with its separator.
std::u16string FolderOf(const std::u16string& path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator + 1);
}

// Each reason below names the obstacle and ends with what to do about it.
constexpr std::u16string_view PutTheUpdaterBesideTheFile =
    u"put the updater in the folder of Drovik.ini and start it there.";

constexpr std::u16string_view LinkToNothing =
    u"it is a link to a file that does not exist; remove the link, or put back the file it leads to, then start "
    u"the updater again.";

constexpr std::u16string_view HoldsNoSettings =
    u"it holds no settings in either layout (no section at all: it is empty or damaged), so it was left as it is; "
    u"if you have a copy of your settings, put it back as Drovik.ini and start the updater again.";

// The lines of a file are found by 32-bit offsets, and no list of programs
// comes near 4 GiB: a file that large is refused rather than converted in part.
constexpr std::int64_t LargestFileSize = std::int64_t{1} << 32;
constexpr std::u16string_view TooLarge =
    u"it is 4 GiB or larger, far more than any list of programs, so it is taken for a damaged file and left as it "
    u"is; if you have a copy of your settings, put it back as Drovik.ini and start the updater again.";

std::u16string Joined(std::initializer_list<std::u16string_view> parts) {
    std::u16string joined;
    for (const std::u16string_view part : parts) joined += part;
    return joined;
}

// Why a file that is there could not be looked at or read, and what to do.
std::u16string CannotRead(FileReadStatus status, std::u16string_view reason) {
    switch (status) {
        case FileReadStatus::BrokenLink: return std::u16string(LinkToNothing);
        case FileReadStatus::NotAFile:
            return u"it is a folder or something else that is not a file; move it away, then start the updater again.";
        case FileReadStatus::Denied:
            return Joined({u"it cannot be read (", reason,
                           u"); give this user the right to read and change it, and close any program that holds "
                           u"it, then start the updater again."});
        default:
            if (reason == FileChangedWhileReadReason) return std::u16string(ChangedDuringUpdateReason);
            return Joined({u"it cannot be read (", reason, u"); check the disk it is on, then start the updater again."});
    }
}

// The current folder's Drovik.ini, looked at: nothing, or the box to end with.
// A name that leads to no file is not found; one that leads to a file that
// cannot be read is, and says so.
std::optional<Ending> LocalFileProblem(const std::u16string& localFile, const FileLookup& local) {
    if (local.status == FileReadStatus::Read) return std::nullopt;
    if (local.status == FileReadStatus::Missing || local.status == FileReadStatus::NotAFile)
        return Ends(NotFoundText, ErrorBox, RunOutcome::NotFound);
    return Failed(localFile, CannotRead(local.status, local.reason));
}

// --- 2. Holdings ------------------------------------------------------------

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

// How long a run waits for another in silence: a run that holds the file
// for longer is more than a moment's overlap, and the user is told.
constexpr std::uint32_t SilentWaitMilliseconds = 1000;
// How often a notice shown is looked at for the user's answer.
constexpr std::uint32_t NoticeLookMilliseconds = 200;

// Takes the file's lock, waiting for another run as long as it holds it.
// After a moment the wait is said (a notice, or a line of a quiet run's
// output); `busy` comes back when the user stopped waiting.
ConfigurationLock TakeLock(const UpdateRunPlatform& platform, const std::u16string& configurationPath, RunMode mode) {
    ConfigurationLock lock = platform.lockConfiguration(configurationPath, SilentWaitMilliseconds);
    if (!lock.busy) return lock;
    if (mode == RunMode::Quiet) {
        platform.writeStandardOutput(std::u16string(WaitingText) + u"\n");
        return platform.lockConfiguration(configurationPath, WaitForever);
    }
    WaitingNotice notice = platform.showWaitingNotice(WaitingText, MessageCaption);
    do {
        if (platform.waitingNoticeAnswered(notice)) break;
        lock = platform.lockConfiguration(configurationPath, NoticeLookMilliseconds);
    } while (lock.busy);
    platform.closeWaitingNotice(notice);
    return lock;
}

// --- 3. Steps ---------------------------------------------------------------

Ending RunSteps(const UpdateRunPlatform& platform, Holdings& held, RunMode mode) {
    // A quiet run is started by someone who has already agreed.
    if (mode != RunMode::Quiet &&
        platform.showMessageBox(ConfirmText, MessageCaption, MessageOkCancel | MessageIconQuestion) !=
            MessageAnswer::Ok)
        return Ends(CancelledText, MessageOk, RunOutcome::Cancelled);

    // The backup is taken of the current directory's file: without it there
    // is nothing to fall back on, so nothing else is done. Under Program
    // Files, Drovik may read the copy Windows keeps for this user, which
    // then stands for the file.
    std::u16string localFile(ConfigurationFileName);
    const VirtualStoreCopy localCopy = platform.findVirtualStoreCopy(localFile);
    // A name there that leads to no file is not found; one that leads to a
    // file that cannot be read is, and says so.
    const std::u16string& firstLook = localCopy.exists ? localCopy.path : localFile;
    if (auto problem = LocalFileProblem(firstLook, platform.identifyFile(firstLook, LinkUse::Follow))) return *problem;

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
    const auto isThere = [&platform](const std::u16string& path) {
        return platform.identifyFile(path, LinkUse::Follow).status == FileReadStatus::Read;
    };
    const SettingsChoice choice =
        ChooseSettingsFile(configurationPath, virtualCopy.exists && isThere(configurationPath), virtualCopy, facts);
    if (choice.kind == SettingsChoiceKind::Refused) return Failed(choice.path, choice.reason);
    if (choice.kind == SettingsChoiceKind::Copy) {
        configurationPath = virtualCopy.path;
        backupFile = FolderOf(virtualCopy.path) + std::u16string(BackupFileName);
    }
    const SettingsChoice localChoice =
        ChooseSettingsFile(localFile, localCopy.exists && isThere(localFile), localCopy, facts);
    if (localChoice.kind == SettingsChoiceKind::Refused) return Failed(localChoice.path, localChoice.reason);
    if (localChoice.kind == SettingsChoiceKind::Copy) localFile = localCopy.path;
    if (localCopy.exists && localChoice.kind == SettingsChoiceKind::File)
        if (auto problem = LocalFileProblem(localFile, platform.identifyFile(localFile, LinkUse::Follow))) return *problem;

    // Another run on the same file finishes first: what it leaves is looked
    // at afresh.
    held.lock = TakeLock(platform, configurationPath, mode);
    if (held.lock.busy) return Ends(CancelledText, MessageOk, RunOutcome::Cancelled);
    if (!held.lock.held) return Failed(configurationPath, held.lock.reason);

    // The file converted must be the one backed up: started from another
    // folder, the run would back up one file and convert another.
    const FileLookup local = platform.identifyFile(localFile, LinkUse::Follow);
    if (auto problem = LocalFileProblem(localFile, local)) return *problem;
    const FileLookup beside = platform.identifyFile(configurationPath, LinkUse::Follow);
    // Started as a program elsewhere (from a build folder, say), it finds
    // the current folder's file and none beside itself.
    if (beside.status == FileReadStatus::Missing)
        return Failed({}, Joined({u"There is no Drovik.ini beside the updater, in ", directory.path, u"; ",
                                  PutTheUpdaterBesideTheFile}));
    if (beside.status != FileReadStatus::Read) return Failed(configurationPath, CannotRead(beside.status, beside.reason));
    if (!IsSameFile(local.identity, beside.identity))
        return Failed(configurationPath,
                      Joined({u"this Drovik.ini, beside the updater, is not the one in the current folder, which "
                              u"would be backed up in its place; ",
                              PutTheUpdaterBesideTheFile}));

    // Drovik writes its old keys back when it closes: converted under it,
    // the file would end up in both layouts.
    // One run by another account, or in another session, is not in the
    // list: the executables beside the file converted are asked too.
    const RunningPrograms running = platform.listProgramsRunningFrom(directory.path);
    const RunningPrograms inUse = platform.findExecutablesInUse(FolderOf(configurationPath));
    for (const RunningPrograms* found : {&running, &inUse}) {
        if (found->executables.empty()) continue;
        std::u16string reason(found->executables.front());
        reason += u" is running from the folder of Drovik.ini; close it first, then start the updater again.";
        return Failed(configurationPath, reason);
    }
    if (!running.listed)
        return Failed(configurationPath,
                      Joined({u"the running programs cannot be listed (", running.reason,
                              u"), so Drovik may be open; close Drovik, then start the updater again."}));
    if (!inUse.listed)
        return Failed(configurationPath,
                      Joined({u"whether Drovik is open cannot be told: ", inUse.reason,
                              u"; close Drovik in every account where it is open, then start the updater again as an "
                              u"administrator."}));

    // Told by its size, before a byte of it is read.
    if (beside.identity.size >= LargestFileSize) return Failed(configurationPath, TooLarge);
    FileReadResult read = platform.readWholeFile(configurationPath);
    if (read.status != FileReadStatus::Read) return Failed(configurationPath, CannotRead(read.status, read.reason));
    if (!IsSameFile(read.identity, beside.identity)) return Failed(configurationPath, ChangedDuringUpdateReason);
    if (read.identity.size >= LargestFileSize) return Failed(configurationPath, TooLarge);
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
    // the old file must agree that there is nothing to move. A file with no
    // section at all holds neither layout: there is nothing to keep as updated.
    // A run stopped just after the file took its place may have left what the
    // replacement moved out under hidden names; they go, and nothing else.
    if (outcome == LayoutOutcome::AlreadyUpdated) {
        if (!HasIniSection(oldBytes)) return Failed(configurationPath, HoldsNoSettings);
        if (const std::u16string disagreement = ConfirmAlreadyUpdated(oldBytes); !disagreement.empty())
            return Failed(configurationPath, disagreement);
        RemoveLeftoversOf(platform, configurationPath, LinkUse::Follow);
        RemoveLeftoversOf(platform, backupFile, LinkUse::NameItself);
        return Ends(AlreadyUpdatedText, MessageOk | MessageIconWarning, RunOutcome::AlreadyUpdated);
    }

    // The backup's name is never followed: a link there is replaced by the
    // backup itself. A name that is the file itself (Drovik.ini a link to it,
    // or a second name of the same file) would hold no copy at all; one that
    // cannot be looked at cannot be told apart from it.
    if (const FileLookup backup = platform.identifyFile(backupFile, LinkUse::NameItself);
        backup.status != FileReadStatus::Missing) {
        if (backup.status != FileReadStatus::Read) return Failed(backupFile, CannotRead(backup.status, backup.reason));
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
    std::u16string text(CompletedText);
    if (virtualCopy.exists) {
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
    }
    // The rename gave the name Drovik.ini a new file; another hard link of
    // the old one (kept for a sync or a backup) still leads to the 0.12 file.
    if (versionRead.names == 2)
        text += u"Drovik.ini had a second name (a hard link elsewhere), which keeps the 0.12 file.\n";
    else if (versionRead.names > 2)
        text += u"Drovik.ini had other names (hard links elsewhere), which keep the 0.12 file.\n";
    return {text, MessageOk | MessageIconInformation, RunOutcome::Converted};
}

}  // namespace

// --- 4. The system -----------------------------------------------------------

int RunUpdateOn(const UpdateRunPlatform& platform, RunMode mode) {
    Ending ending;
    {
        Holdings held{platform, {}, {}};
        // No path ends without a box: whatever goes wrong inside (out of
        // memory on a huge damaged file, say), the files on disk are as they
        // were, and the user is told so.
        try {
            ending = RunSteps(platform, held, mode);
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
    // A quiet run tells its outcome where an installer's log takes it.
    try {
        if (mode == RunMode::Quiet) platform.writeStandardOutput(ending.text);
        else platform.showMessageBox(ending.text, MessageCaption, ending.style);
    } catch (...) {
    }
    return ExitStatusOf(ending.outcome, mode);
}

int RunUpdate(RunMode mode) { return RunUpdateOn(NativeUpdateRunPlatform(), mode); }
