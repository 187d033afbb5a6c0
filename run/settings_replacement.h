// The replacement of a settings file and its backup: two new files, written,
// proved and put in place so that the file is never replaced by anything but
// its proved conversion, and only while it is still the version read.
//
// F is the settings file, B its backup name; ~f and ~b are the new hidden
// files beside them (run/file_save), F' the converted content, R the bytes
// read, E the earlier backup (or none).
//
//   Idle ──Write──▶ Written ──Prove──▶ Proved ──PutInPlace──▶ BackupInPlace ──▶ FileInPlace ──▶ Replaced
//     │               │                  │                         │                 │
//     └───────────────┴──────────────────┴──── failure or Abandon ─┴─────────────────┴──▶ Abandoned
//
//   state          how it is reached                          on disk
//   Idle           made                                       F = R; B = E
//   Written        Write: F watched for writers; both new     F = R; B = E; ~b, ~f partly written
//                  files made and filled
//   Proved         Prove: each given F's permissions,         F = R; B = E; ~b = R and ~f = F', both on
//                  flushed once, read back and checked         the disk, checked as read back, closed
//                  (~b against R, ~f by the read-back
//                  check), then closed
//   BackupInPlace  ~b exchanged with B (or renamed where      F = R; B = R, read again where it stands;
//                  none was); B read again and compared        ~b = E (exchanged), ~f = F'
//                  with R; the folder flushed
//   FileInPlace    F looked at (still the version read);      F = F'; ~f = R; ~b = E
//                  ~f exchanged with F; the file moved out
//                  proved to be R (same file, size and
//                  bytes); F read again and compared with
//                  the digest of what was proved; no
//                  program began to open R for writing
//   Replaced       the watch ended; ~f and ~b removed, the    F = F'; B = R
//                  folder flushed
//   Abandoned      every new file not in place removed; a     F = R, or another program's edit; B = E,
//                  file put in place and not proved, and an    or R where E could not be brought back
//                  earlier backup moved out, exchanged back
//
// A run stopped at any moment leaves F = R or F = F' (never a mix), and B = E
// or B = R; what it leaves under the hidden names the next run removes.
//
// The watch (a read lease on Linux) keeps a program that begins to open R for
// writing waiting in its open until the replacement is Replaced or
// Abandoned: one that began before F' is proved where it stands makes the
// replacement abandoned, so that R is back at F when it writes; a program
// that already holds R open for writing when Write begins is refused there,
// before anything is written.
//
// Where the system or the file system has no exchange (Windows, some network
// file systems), a new file is put in place by one rename that replaces, just
// after the file's content has been compared with R (on Windows through a
// handle that keeps writers out until the rename, which replaces the file
// by handle where the system can; the comparison is made again before each
// try after another program held the file): what a rename replaces
// cannot be taken back, so F is compared with the digest once in place and,
// if it differs, R is saved over it again (F = R, B = R); failing that, the
// box says that B holds R.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "memory/large_buffer.h"
#include "os/os.h"
#include "run/file_save.h"

enum class ReplacementState { Idle, Written, Proved, BackupInPlace, FileInPlace, Replaced, Abandoned };

// Why a step did not go through, naming the file as the user knows it.
struct ReplacementOutcome {
    bool done = false;
    std::u16string file;
    std::u16string reason;
    explicit operator bool() const { return done; }
};

// The reason given when the file is no longer the version read.
inline constexpr std::u16string_view ChangedDuringUpdateReason =
    u"the file changed while it was being updated; close Drovik and start the updater again.";

class SettingsReplacement {
public:
    // `file` and `backup` as the user knows them; `bytesRead` stays alive
    // and unchanged until PutInPlace has returned.
    SettingsReplacement(const UpdateRunPlatform& platform, std::u16string file, std::u16string backup,
                        FileIdentity versionRead, std::string_view bytesRead);
    SettingsReplacement(const SettingsReplacement&) = delete;
    SettingsReplacement& operator=(const SettingsReplacement&) = delete;
    ~SettingsReplacement();

    // Idle to Written: the backup holds the bytes read, the new file what
    // the conversion writes.
    ReplacementOutcome Write(const LayoutConversion& conversion);
    // Written to Proved: `check` judges the new file as read back.
    ReplacementOutcome Prove(ReadBackCheck& check);
    // Proved to Replaced, through BackupInPlace and FileInPlace.
    ReplacementOutcome PutInPlace();
    // Back to what was there before, as far as it still can be; safe in any
    // state and more than once.
    void Abandon();

    ReplacementState State() const { return state_; }

private:
    ReplacementOutcome PutBackupInPlace();
    ReplacementOutcome PutFileInPlace();
    bool PutBackBytesRead();
    void TakeBack();
    bool WriterCame() const;
    ReplacementOutcome Fail(const std::u16string& file, std::u16string reason);

    const UpdateRunPlatform& platform_;
    std::u16string file_, backup_;
    FileIdentity versionRead_;
    std::string_view bytesRead_;
    ReplacementState state_ = ReplacementState::Idle;

    FileSave backupSave_, fileSave_;
    FileIdentity newBackup_, newFile_;  // the new files, as made
    std::uint64_t provedDigest_ = 0;    // of the new file as read back and checked
    std::uint64_t provedSize_ = 0;
    // How each new file took its name: exchanged (what it replaced now
    // under its hidden name), put where there was none, or renamed over;
    // or, renamed over and not as proved, replaced again by the bytes read.
    enum class Placing { Beside, Exchanged, PlacedNew, Renamed, PutBack };
    Placing backupPlacing_ = Placing::Beside, filePlacing_ = Placing::Beside;
    FileIdentity earlierBackup_;  // what the backup's exchange moved out
    WriterWatch watch_;           // on the file read, from Write until the end
    // The one buffer in which every new file is read, back and where it
    // stands, in memory that costs little to touch.
    std::vector<char, LargeBufferAllocator<char>> piece_;
};
