// Everything the updater asks of its operating system, in one place: message
// boxes, the executable's folder, the file operations, the lock, the system's
// 8-bit text, where Windows keeps a program's settings and which programs
// run from a folder. The run asks through one table, UpdateRunPlatform at the
// end of this header, which each OS fills in its own folder beside it
// (os/linux, os/windows; CMake picks one) and tests replace with a small
// world of their own. The rules of a system that need no system to apply
// (os/virtual_store, os/program_image) sit beside this header, so that tests
// check them on any host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ini/text_encoding.h"
#include "memory/large_buffer.h"

// --- Message boxes: the only way the updater speaks to the user.

// Styles as the platform's message boxes take them.
inline constexpr unsigned MessageOk = 0x00;
inline constexpr unsigned MessageOkCancel = 0x01;
inline constexpr unsigned MessageIconError = 0x10;
inline constexpr unsigned MessageIconQuestion = 0x20;
inline constexpr unsigned MessageIconWarning = 0x30;
inline constexpr unsigned MessageIconInformation = 0x40;

enum class MessageAnswer { Ok, Cancel };

// --- Files: thin primitives. The policy that makes a save safe (a new file
// beside the old one, flushed, read back, put in place by one rename) is
// written once above them, in run/file_save.

// BrokenLink: a symbolic link that leads to no file.
enum class FileReadStatus { Read, Missing, NotAFile, Denied, Failed, BrokenLink };

// Which file a path leads to, and which version of it: two paths name the
// same file when volume and index agree (device and inode; volume serial
// and file index), and the file is unchanged while size and last write time
// agree too.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::int64_t size = 0;
    std::int64_t lastWrite = 0;  // in the system's own ticks
    std::uint32_t names = 1;     // its hard links: a replaced name leaves the others with the old file
    std::uint64_t indexHigh = 0; // the upper half of a 128-bit file id (Windows' ReFS); 0 elsewhere
};
inline bool IsSameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index && a.indexHigh == b.indexHigh;
}
inline bool IsSameVersion(const FileIdentity& a, const FileIdentity& b) {
    return IsSameFile(a, b) && a.size == b.size && a.lastWrite == b.lastWrite;
}

struct FileLookup {
    FileReadStatus status = FileReadStatus::Failed;  // Read: the file is there and identified
    FileIdentity identity;
    std::u16string reason;  // why it was not, in the system's own words
};

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Failed;
    FileBytes bytes;
    FileIdentity identity;  // the version that was read
    std::u16string reason;  // why it was not read, in the system's own words
};

// The outcome of an operation that changes files: done, or why not.
struct FileOutcome {
    bool done = false;
    std::u16string reason;  // in the system's own words ("Permission denied"); empty when done
    explicit operator bool() const { return done; }
};

struct PathResult {
    bool found = false;
    std::u16string path;
};

// Whether path names an existing regular file that this process may read.
// Not in the table: the run never asks it; the file operations' tests do.
bool IsReadableFile(const std::u16string& path);

// How a symbolic link (on Windows, any reparse point) at the last name of a
// path is taken. Drovik.ini may be a link to where its file is kept: it is
// followed, and the file it leads to is what is read and replaced. The
// backup's name is a name in its folder and nothing more: a link there is
// looked at and replaced as itself, so that no run writes, renames or gives
// permissions to a file outside that folder through a link planted there.
enum class LinkUse { Follow, NameItself };

// What a read in pieces hands on, piece by piece: false to stop.
using TakePiece = std::function<bool(std::string_view piece)>;

// The reason given when a file is not the version that was read.
inline constexpr std::u16string_view FileChangedWhileReadReason = u"the file changed while it was being read";

// A new file, made beside the file it is to replace and open for writing
// and reading back.
struct NewFile {
    bool made = false;
    std::intptr_t handle = -1;   // the OS's own handle
    std::u16string path;         // its own name, hidden: "." + target name + ".~update-" + six letters or digits
    std::u16string targetPath;   // the name it is to replace, as the rename needs it
    std::u16string reason;       // why none was made
    // Where the system reads past its cache only through a handle of its
    // own (Windows' unbuffered reads): that second handle, -1 for none, and
    // the size its reads' offsets, lengths and memory must be multiples of.
    std::intptr_t uncachedHandle = -1;
    std::uint32_t uncachedUnit = 0;
};

// Windows reads past its cache only a piece whose offset, length and memory
// are multiples of the disk's sector: one at a multiple of UncachedReadUnit,
// of such a length, into a LargeBuffer, is such a piece on nearly every
// disk. Any other is read through the cache.
inline constexpr std::size_t UncachedReadUnit = 4096;
// A piece of a new file read back: how many bytes (0 at its end).
struct PieceRead {
    bool read = false;
    std::size_t size = 0;
    std::u16string reason;
};
// How a rename that exchanges, or that refuses to replace, went.
enum class SwapStatus {
    Done,
    Unsupported,    // the system or the file system has no such rename
    TargetMissing,  // nothing to exchange with
    TargetExists,   // something there already
    Failed,
};
struct SwapOutcome {
    SwapStatus status = SwapStatus::Failed;
    std::u16string reason;  // in the system's own words
};
// How a rename over a version of a file went.
enum class ReplaceStatus { Done, Changed, Failed };
struct ReplaceOutcome {
    ReplaceStatus status = ReplaceStatus::Failed;
    std::u16string reason;  // why it failed, in words the user can act on
};

// A watch on the file read, through which the run learns that another
// program began to open it for writing while the new files were made and put
// in place: on Linux a read lease, which keeps such a program waiting in its
// open until the watch ends, so that it writes into whichever file then
// stands at the name; on Windows none (Unsupported), where the last look
// before the rename keeps writers out through a handle of its own.
enum class WriterWatchStatus { Watching, InUse, Unsupported };
struct WriterWatch {
    WriterWatchStatus status = WriterWatchStatus::Unsupported;
    std::intptr_t handle = -1;
    FileIdentity identity;  // of the file watched
};

// --- Runs one at a time: a run holds its configuration file from before it
// reads it until it has saved it, and another run on the same file waits.
struct ConfigurationLock {
    bool held = false;
    std::intptr_t handle = -1;  // the OS's own handle
    std::u16string reason;      // why it could not be taken
    bool busy = false;          // not taken: another run still held it when the wait ran out
};

inline constexpr std::uint32_t WaitForever = 0xFFFFFFFFu;

// A notice shown while the run waits for another, which goes when the wait
// ends; the user may answer it to stop waiting (on Windows a box with its
// button, on Linux Ctrl-C, which ends the program). Each OS adds how.
struct WaitingNotice {
    std::intptr_t handle = -1;  // the OS's own handle
};

// --- The system's 8-bit text, as its own programs read and write it, which
// the run hands to the INI layer (each OS's text_code_page.cpp). Not in the
// table: a fact of the system that the run takes as it is, as the INI layer's
// tests do, and that no stand-in world has reason to change.
EightBitCodePage SystemEightBitCodePage();

// --- Where the configuration's own program keeps it, and whether that
// program is running.

// The copy of a configuration file that Windows keeps in the user's
// VirtualStore when an old program without a manifest wrote it under Program
// Files or Windows without administrator rights: that program reads the copy
// from then on, not the file in its folder.
struct VirtualStoreCopy {
    std::u16string path;  // where the copy is or would be; empty when the folder is not one Windows redirects
    bool exists = false;  // a file is there
};

// A fact that the system may fail to tell.
enum class Told : unsigned char { No, Yes, Unknown };

// What decides which file Drovik reads under a folder that Windows
// redirects: Windows gives a program the VirtualStore copy only when the
// program is 32-bit, asks for no execution level, runs without an
// administrator's full rights, and redirection is on for its user.
struct VirtualizationFacts {
    Told elevated = Told::No;               // this process runs with an administrator's full rights
    Told anotherAccount = Told::No;         // it runs as another account than the user signed in (asked when elevated)
    std::u16string sessionUser;             // the user signed in to this session, when another account
    std::u16string sessionUserCopy;         // where that user's copy of the file is
    Told sessionUserCopyExists = Told::No;  // a file is there (Unknown: that user's profile cannot be found)
    Told virtualizationAllowed = Told::No;  // Windows redirects this user's programs that run without full rights
    Told runAsAdministrator = Told::No;     // the program is marked "Run this program as an administrator"
    Told programRedirected = Told::No;      // the program is 32-bit and its manifest asks for no execution level
    std::u16string unknown;                 // the first fact that could not be told, and why
};

struct RunningPrograms {
    bool listed = false;
    std::vector<std::u16string> executables;  // the full path of each one's executable
    std::u16string reason;                    // why they could not be listed
};

// --- The table: what the run asks of its system, each entry one thin
// primitive. NativeUpdateRunPlatform fills it from the OS's own folder; a
// test fills it with a small world of its own, or changes a few entries of
// the native one.
struct UpdateRunPlatform {
    // Shows a modal box with no owner window and waits for the user's answer.
    std::function<MessageAnswer(std::u16string_view text, std::u16string_view caption, unsigned style)> showMessageBox;
    // Writes text to standard output, as UTF-8, where the process has one (a
    // Windows GUI program has one only when its starter redirected it);
    // nothing otherwise. For runs with no one at the screen, whose starter
    // keeps a log.
    std::function<void(std::u16string_view text)> writeStandardOutput;
    // The folder of the running executable, ending with its separator, so
    // that a file name can be appended as it stands.
    std::function<PathResult()> getExecutableDirectory;
    // The file a path leads to, or with LinkUse::NameItself what stands at
    // its name (a link as itself: status Read, with the link's identity). A
    // file name without a folder resolves against the current directory.
    std::function<FileLookup(const std::u16string& path, LinkUse links)> identifyFile;
    // The whole file and the version read. A file that changes while it is
    // read (another size or write time at the end than at the start) is a
    // failure.
    std::function<FileReadResult(const std::u16string& path)> readWholeFile;
    // The file at `path`, read from its start in pieces of at most `size`
    // bytes into `buffer`, each handed to `take` as it comes, which answers
    // false to stop: a file compared with bytes already at hand, with no
    // second copy held. The identity is the file's as it was opened.
    std::function<FileLookup(const std::u16string& path, char* buffer, std::size_t size, const TakePiece& take)>
        readFileInPieces;
    // Whether a new file could take the place of `path` now, with nothing
    // written: the folder takes new files, and a file already there is a
    // regular file that this user may change (not read-only, even for an
    // administrator or root, and not held by a program that forbids it). A
    // file followed is saved anew with its own permissions: where this user
    // could not give the new file its owner and group (on Linux, anyone but
    // root, for a file of another owner or of a group not among theirs), it
    // is refused, naming that user or group. With LinkUse::NameItself a link
    // at the name is replaced as it stands, whatever it leads to. The new
    // file is to get the permissions of `permissionsFrom` (of `path` itself
    // when empty): what giving them needs is asked too. What the rename
    // itself is bound to refuse is refused here too, with what to do: on
    // Linux the append-only and immutable attributes of the file and its
    // folder, a sticky folder where the file is another's, a file mounted on
    // the name.
    std::function<FileOutcome(const std::u16string& path, LinkUse links, const std::u16string& permissionsFrom)>
        checkReplaceable;

    // Makes a new hidden file of a name no person would choose beside the
    // file that `path` leads to (or beside the name itself, with
    // LinkUse::NameItself), which need not exist yet. Its target is the file
    // the rename replaces.
    std::function<NewFile(const std::u16string& path, LinkUse links)> createNewFileBeside;
    // Appends to the new file.
    std::function<FileOutcome(const NewFile& file, std::string_view bytes)> writeNewFile;
    // Brings what was written to the disk.
    std::function<FileOutcome(const NewFile& file)> flushNewFile;
    // Reads the new file back from `offset`: how many bytes (0 at its end);
    // past the system's cache where it can (see UncachedReadUnit).
    std::function<PieceRead(const NewFile& file, std::uint64_t offset, char* buffer, std::size_t size)> readNewFile;
    // Gives the new file exactly the permissions of the file at `from`:
    // owner, group, mode and extended attributes (the access list among
    // them) on Linux, where whatever the folder gave the new file that
    // `from` lacks is removed; the access list and the hidden and system
    // attributes on Windows. An encrypted file is refused, so that no clear
    // copy of it is made.
    std::function<FileOutcome(const NewFile& file, const std::u16string& from)> giveNewFilePermissions;
    // Closes the new file; it stays on disk under its own name.
    std::function<FileOutcome(NewFile& file)> closeNewFile;
    // Renames `from` over `to` in one step: at no moment is there no file at
    // `to`. Transient holds of other programs (antivirus, indexers) are
    // waited out for a few seconds.
    std::function<FileOutcome(const std::u16string& from, const std::u16string& to)> renameReplacing;
    // Renames `from` over `to` only while `to` is still `version`, holding
    // exactly `bytes`: the file is looked at just before the rename, and
    // again before each try after another program held it. Changed: it is
    // not (or no longer there), and nothing was renamed. On Windows no
    // program may write to it from the look to the rename where the system
    // renames by handle over a file that is open; a holder that outlasts the
    // tries is named where the system can tell.
    std::function<ReplaceOutcome(const std::u16string& from, const std::u16string& to, const FileIdentity& version,
                                 std::string_view bytes)>
        replaceVersion;
    // Exchanges the files at `a` and `b` in one step: each takes the other's
    // name, and what `b` held is then under `a`, where it can be looked at
    // and put back (Linux renameat2 with RENAME_EXCHANGE).
    std::function<SwapOutcome(const std::u16string& a, const std::u16string& b)> exchangeFiles;
    // Renames `from` to `to` in one step unless something is at `to` already.
    std::function<SwapOutcome(const std::u16string& from, const std::u16string& to)> renameWithoutReplacing;
    // Removes a file; transient holds waited out as for the rename.
    std::function<FileOutcome(const std::u16string& path)> removeFile;
    // Makes the renames in the folder of `path` durable; best effort.
    std::function<void(const std::u16string& path)> flushFolderOf;
    // Begins to watch the file `path` leads to for writers. InUse: a program
    // holds it open for writing now. Unsupported: the system, the file system
    // or this user's rights give no such watch, and the run goes on without it.
    std::function<WriterWatch(const std::u16string& path)> watchForWriters;
    // Whether a program began to open the watched file for writing since the
    // watch began, or this can no longer be told; false without a watch.
    std::function<bool(const WriterWatch& watch)> writerCameMeanwhile;
    // Ends the watch, if any: a program kept waiting goes on.
    std::function<void(WriterWatch& watch)> endWriterWatch;
    // The new files that runs killed before they finished left beside the
    // file that `path` leads to (or beside the name itself): regular files of
    // this layer's names for that very file, and nothing else.
    std::function<std::vector<std::u16string>(const std::u16string& path, LinkUse links)> listLeftoverNewFiles;

    // The VirtualStore copy of the file at `configurationPath` (relative to
    // the current directory if it has no folder). Where the OS keeps no such
    // copies, an empty path.
    std::function<VirtualStoreCopy(const std::u16string& configurationPath)> findVirtualStoreCopy;
    // The facts for the file at `configurationPath` and its program at
    // `programPath`. Where the OS keeps no such copies, none of them holds.
    std::function<VirtualizationFacts(const std::u16string& configurationPath, const std::u16string& programPath)>
        readVirtualizationFacts;
    // The running programs whose executable lies directly in `folder`, other
    // than this program: neither this process nor another run of this same
    // executable is listed.
    std::function<RunningPrograms(const std::u16string& folder)> listProgramsRunningFrom;
    // The executables lying directly in `folder` that run now, whoever runs
    // them: on Windows each *.exe there is opened for writing, with
    // everything shared, and closed without a byte written; a running image
    // refuses that in any session and for any account. Not listed, with the
    // executable and the reason, where one cannot be looked at or the folder
    // cannot be listed.
    std::function<RunningPrograms(const std::u16string& folder)> findExecutablesInUse;

    // Waits until no other run holds the file at this full path, then holds
    // it; after `milliseconds` of waiting (never, with WaitForever), gives up
    // with `busy` set.
    std::function<ConfigurationLock(const std::u16string& configurationPath, std::uint32_t milliseconds)>
        lockConfiguration;
    std::function<void(ConfigurationLock& lock)> unlockConfiguration;
    // Shows the notice that the run waits for another (see WaitingNotice).
    std::function<WaitingNotice(std::u16string_view text, std::u16string_view caption)> showWaitingNotice;
    // Whether the user has answered the notice: the run then stops waiting.
    std::function<bool(const WaitingNotice& notice)> waitingNoticeAnswered;
    std::function<void(WaitingNotice& notice)> closeWaitingNotice;
};

// The table of this system's own primitives (os/system_table.cpp).
UpdateRunPlatform NativeUpdateRunPlatform();
