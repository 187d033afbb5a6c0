// Everything the updater asks of its operating system, in one place: message
// boxes, the executable's folder, the file operations and the system's 8-bit
// text. Each OS has its own folder beside this header (os/linux, os/windows)
// with the implementation and the program's entry point; CMake picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "ini/text_encoding.h"

// --- Message boxes: the only way the updater speaks to the user.

// Styles as the platform's message boxes take them.
inline constexpr unsigned MessageOk = 0x00;
inline constexpr unsigned MessageOkCancel = 0x01;
inline constexpr unsigned MessageIconError = 0x10;
inline constexpr unsigned MessageIconQuestion = 0x20;
inline constexpr unsigned MessageIconWarning = 0x30;
inline constexpr unsigned MessageIconInformation = 0x40;

enum class MessageAnswer { Ok, Cancel };

// Shows a modal box with no owner window and waits for the user's answer.
MessageAnswer ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned style);

// --- Files: each operation complete in one call.

enum class FileReadStatus { Read, Missing, NotAFile, Denied, Failed };

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Failed;
    std::string bytes;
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

// The folder of the running executable, ending with its separator, so that
// a file name can be appended as it stands.
PathResult GetExecutableDirectory();

// Whether path names an existing regular file that this process may read.
bool IsReadableFile(const std::u16string& path);

FileReadResult ReadWholeFile(const std::u16string& path);

// Whether a new file could take the place of `path` now, with nothing
// written: the folder takes new files, and a file already there is a regular
// file that this user may change (not read-only, even for an administrator or
// root, and not held by a program that forbids it). Asked before the backup,
// so that a run that could not save leaves nothing behind.
FileOutcome CheckReplaceable(const std::u16string& path);

// Copies `from` to `to` as ReplaceFileContent writes: a new file beside `to`,
// flushed to disk, then put in its place, so that `to` is whole, old or new.
// The copy goes through memory a piece at a time and is read back from the
// disk and compared with `from`, read anew, before it is put in place: a
// file that changed meanwhile, or a copy that differs, is a failure. The
// copy is never read-only, whatever `from` is, so that the next copy can
// replace it. A file name without a folder resolves against the current
// directory.
FileOutcome CopyFileReplacing(const std::u16string& from, const std::u16string& to);

// The size of the pieces the copy moves: what it holds does not grow with
// the file.
inline constexpr std::size_t FileCopyPieceSize = std::size_t{256} * 1024;

// The reasons a copy gives when the bytes themselves are wrong.
inline constexpr std::u16string_view CopySourceChangedReason = u"The file changed while it was copied";
inline constexpr std::u16string_view CopyDiffersReason = u"The copy on disk differs from the file";

// Hands one piece of the new content to the file; false when it could not
// be written.
using ContentWriter = std::function<bool(std::string_view piece)>;
// Produces the new content in order, piece by piece, through `write`; false
// when a piece was refused.
using ContentProducer = std::function<bool(const ContentWriter& write)>;
// Judges the new file's bytes as read back from the disk: empty when they are
// right, otherwise the reason they are not.
using ContentCheck = std::function<std::u16string(std::string_view bytesOnDisk)>;

// Puts new content in place of the file's so that, whatever happens, the
// file is either wholly old or wholly new: the content goes to a new file in
// the same folder, reaches the disk, is read back and checked, and only then
// takes the old file's place, keeping its permissions. A symbolic link is
// followed to the file it names. On any failure the file is untouched and
// nothing is left behind.
FileOutcome ReplaceFileContent(const std::u16string& path, const ContentProducer& produce, const ContentCheck& check);

// The same for content that is at hand whole, with no check beyond the disk's.
inline FileOutcome ReplaceFileContent(const std::u16string& path, std::string_view bytes) {
    return ReplaceFileContent(
        path, [bytes](const ContentWriter& write) { return write(bytes); },
        [](std::string_view) { return std::u16string(); });
}

// --- Runs one at a time: a run holds its configuration file from before it
// reads it until it has saved it, and another run on the same file waits.
struct ConfigurationLock {
    bool held = false;
    std::intptr_t handle = -1;  // the OS's own handle
    std::u16string reason;      // why it could not be taken
};

// Waits until no other run holds the file at this full path, then holds it.
ConfigurationLock LockConfiguration(const std::u16string& configurationPath);
void UnlockConfiguration(ConfigurationLock& lock);

// --- Memory for large buffers that costs little to touch: a page of memory
// first touched costs a fault, and a run over a large file touches many.
// Where the system has huge pages (Linux), a region advised for them takes a
// fault every 2 MiB instead of every 4 KiB; elsewhere it is plain memory.
struct LargeBuffer {
    char* data = nullptr;
    std::size_t size = 0;  // what was asked for; more may be mapped
};

// Null data when there is not that much memory.
LargeBuffer ReserveLargeBuffer(std::size_t size);
void ReleaseLargeBuffer(LargeBuffer& buffer);

// Only what is at least this large comes from such a region; smaller blocks
// are not worth a mapping of their own.
inline constexpr std::size_t LargeBufferThreshold = std::size_t{256} << 10;

// A standard allocator over ReserveLargeBuffer, for containers that may grow large.
template <typename T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) {}
    T* allocate(std::size_t count) {
        const std::size_t size = count * sizeof(T);
        if (size < LargeBufferThreshold) return std::allocator<T>().allocate(count);
        const LargeBuffer buffer = ReserveLargeBuffer(size);
        if (!buffer.data) throw std::bad_alloc();
        return reinterpret_cast<T*>(buffer.data);
    }
    void deallocate(T* data, std::size_t count) {
        const std::size_t size = count * sizeof(T);
        if (size < LargeBufferThreshold) return std::allocator<T>().deallocate(data, count);
        LargeBuffer buffer{reinterpret_cast<char*>(data), size};
        ReleaseLargeBuffer(buffer);
    }
    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const { return true; }
};

// --- The system's 8-bit text, as its own programs read and write it, which
// the run hands to the INI layer (each OS's text_code_page.cpp).
EightBitCodePage SystemEightBitCodePage();
