// What the run needs of its OS, as one table: the thin primitives of
// os/os.h, which the native table holds and tests replace with a small
// world of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

// Routes file, lock and message-box work through replaceable functions, which callers reach by a
// const reference to the table. A new file is made, written, given permissions, flushed, read back
// and closed before a rename or exchange gives it the target's name, while a writer watch spans
// the whole replacement. Every member a run reaches must be set: calling an empty std::function
// throws std::bad_function_call.
struct UpdateRunPlatform {
    std::function<MessageAnswer(std::u16string_view text, std::u16string_view caption, unsigned style)> showMessageBox;
    std::function<void(std::u16string_view text)> writeStandardOutput;
    std::function<PathResult()> getExecutableDirectory;
    std::function<FileLookup(const std::u16string& path, LinkUse links)> identifyFile;
    std::function<FileReadResult(const std::u16string& path)> readWholeFile;
    // The caller owns the buffer and compares or digests each piece in `take`, which returns false
    // once the bytes can no longer match.
    std::function<FileLookup(const std::u16string& path, char* buffer, std::size_t size, const TakePiece& take)>
        readFileInPieces;
    std::function<FileOutcome(const std::u16string& path, LinkUse links, const std::u16string& permissionsFrom)>
        checkReplaceable;

    std::function<NewFile(const std::u16string& path, LinkUse links)> createNewFileBeside;
    std::function<FileOutcome(const NewFile& file, std::string_view bytes)> writeNewFile;
    std::function<FileOutcome(const NewFile& file)> flushNewFile;
    // A successful read of size 0 marks the end of the file; callers advance the offset by the
    // size returned, which may be less than the buffer.
    std::function<PieceRead(const NewFile& file, std::uint64_t offset, char* buffer, std::size_t size)> readNewFile;
    std::function<FileOutcome(const NewFile& file, const std::u16string& from)> giveNewFilePermissions;
    std::function<FileOutcome(NewFile& file)> closeNewFile;
    std::function<FileOutcome(const std::u16string& from, const std::u16string& to)> renameReplacing;
    // Used where exchangeFiles reports Unsupported: it gets the version and bytes read because
    // this rename cannot be undone.
    std::function<ReplaceOutcome(const std::u16string& from, const std::u16string& to, const FileIdentity& version,
                                 std::string_view bytes)>
        replaceVersion;
    // After Done, what stood at `b` is at `a`, so the replacement can check what it moved out and
    // exchange it back.
    std::function<SwapOutcome(const std::u16string& a, const std::u16string& b)> exchangeFiles;
    // Places a first backup; TargetExists means one appeared meanwhile, and the caller looks
    // again, up to three tries in all.
    std::function<SwapOutcome(const std::u16string& from, const std::u16string& to)> renameWithoutReplacing;
    std::function<FileOutcome(const std::u16string& path)> removeFile;
    std::function<void(const std::u16string& path)> flushFolderOf;
    // Started before the new files are written; the watch's identity must match the version read,
    // or the replacement fails.
    std::function<WriterWatch(const std::u16string& path)> watchForWriters;
    std::function<bool(const WriterWatch& watch)> writerCameMeanwhile;
    std::function<void(WriterWatch& watch)> endWriterWatch;
    std::function<std::vector<std::u16string>(const std::u16string& path, LinkUse links)> listLeftoverNewFiles;

    // An empty path in the result means the folder is not redirected, and the file itself is
    // chosen.
    std::function<VirtualStoreCopy(const std::u16string& configurationPath)> findVirtualStoreCopy;
    std::function<VirtualizationFacts(const std::u16string& configurationPath, const std::u16string& programPath)>
        readVirtualizationFacts;
    std::function<RunningPrograms(const std::u16string& folder)> listProgramsRunningFrom;
    std::function<RunningPrograms(const std::u16string& folder)> findExecutablesInUse;

    std::function<ConfigurationLock(const std::u16string& configurationPath, std::uint32_t milliseconds)>
        lockConfiguration;
    std::function<void(ConfigurationLock& lock)> unlockConfiguration;
    std::function<WaitingNotice(std::u16string_view text, std::u16string_view caption)> showWaitingNotice;
    std::function<bool(const WaitingNotice& notice)> waitingNoticeAnswered;
    std::function<void(WaitingNotice& notice)> closeWaitingNotice;
};

// The table of this system's own primitives.
UpdateRunPlatform NativeUpdateRunPlatform();
