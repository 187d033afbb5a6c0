// The file operations on Windows, through the wide-character API so that any
// name works, and with paths of any length. Every system call goes through
// the table of system_calls.h, so that a test can make any of them fail.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "os/windows/system_calls.h"

WindowsSystemCalls RealWindowsSystemCalls() {
    return {::CreateFileW,        ::ReadFile,           ::WriteFile,
            ::FlushFileBuffers,   ::CloseHandle,        ::SetFilePointerEx,
            ::GetFileSizeEx,      ::GetFileType,        ::GetFileInformationByHandle,
            ::ReplaceFileW,       ::MoveFileExW,        ::GetFileAttributesW,
            ::SetFileAttributesW, ::DeleteFileW,        ::GetFullPathNameW,
            ::GetFinalPathNameByHandleW, ::GetModuleFileNameW, ::FindFirstFileW,
            ::FindNextFileW,      ::FindClose,          ::CreateMutexW,
            ::WaitForSingleObject, ::ReleaseMutex};
}

WindowsSystemCalls& ActiveWindowsSystemCalls() {
    static WindowsSystemCalls active = RealWindowsSystemCalls();
    return active;
}

namespace {

const WindowsSystemCalls& Calls() { return ActiveWindowsSystemCalls(); }

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Built by appending: GCC 12 at -O2 takes u"literal" + string for an
// overlapping copy (its bug 105329).
std::u16string Joined(std::u16string_view first, std::u16string_view second) {
    std::u16string joined;
    joined.reserve(first.size() + second.size());
    joined += first;
    joined += second;
    return joined;
}

bool IsBlank(char16_t c) { return c == u'\r' || c == u'\n' || c == u' ' || c == u'\t'; }

// The system's own words for an error, on one line: the run shows it as the
// last line of its box.
std::u16string ReasonOf(DWORD error) {
    if (error == 0) error = ERROR_GEN_FAILURE;  // a call that failed without saying why
    wchar_t buffer[512] = {};
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                          0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::u16string reason(reinterpret_cast<const char16_t*>(buffer), length);
    while (!reason.empty() && IsBlank(reason.back())) reason.pop_back();
    for (char16_t& c : reason)
        if (c == u'\r' || c == u'\n') c = u' ';
    if (reason.empty()) {
        reason = u"Error ";
        for (const char c : std::to_string(error)) reason += static_cast<char16_t>(c);
    }
    return reason;
}

FileOutcome Failed(DWORD error) { return {false, ReasonOf(error)}; }

constexpr char16_t NotARegularFile[] = u"Not a regular file";
constexpr char16_t ReadOnlyFile[] = u"The file is read-only";

// --- Paths

// The full form of a path, the current directory put in front of a relative
// one; empty with `error` set when the system cannot make it.
std::u16string FullPath(const std::u16string& path, DWORD& error) {
    if (path.starts_with(u"\\\\?\\")) return path;
    std::u16string full(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = Calls().getFullPathName(Wide(path), static_cast<DWORD>(full.size()),
                                                     reinterpret_cast<wchar_t*>(full.data()), nullptr);
        if (length == 0) {
            error = ::GetLastError();
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // the length needed, terminator included
    }
}

// The longest name the file operations put beside a file: "." + its name +
// ".~update-" + six letters or digits.
constexpr std::size_t LongestNameAdded = 16;

// A full path whose longest companion (`added` characters longer) would pass
// the classic limit of MAX_PATH characters needs the \\?\ form to reach the
// file system. The whole operation uses that one form, so that the file and
// its temporary files are never reached differently.
std::u16string LongForm(const std::u16string& full, std::size_t added) {
    if (full.starts_with(u"\\\\?\\") || full.size() + added < MAX_PATH) return full;
    if (full.size() > 2 && full[1] == u':' && IsSeparator(full[2])) return Joined(u"\\\\?\\", full);
    if (full.starts_with(u"\\\\") && !full.starts_with(u"\\\\.\\")) return Joined(u"\\\\?\\UNC\\", std::u16string_view(full).substr(2));
    return full;
}

// The path as the file operations pass it to the system, or empty with
// `error` set.
std::u16string SystemPath(const std::u16string& path, std::size_t added, DWORD& error) {
    const std::u16string full = FullPath(path, error);
    return full.empty() ? full : LongForm(full, added);
}

std::u16string DirectoryOf(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::u16string NameOf(const std::u16string& path) { return path.substr(DirectoryOf(path).size()); }

// The file that a symbolic link (or other reparse point) leads to; the path
// itself for an ordinary file or for none yet. Empty, with `error` set, when
// it cannot be told.
std::u16string ResolveTarget(const std::u16string& path, DWORD& error) {
    const DWORD attributes = Calls().getFileAttributes(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return path;
        return {};
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    const HANDLE file = Calls().createFile(Wide(path), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return {};
    }
    std::u16string target(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = Calls().getFinalPathNameByHandle(file, reinterpret_cast<wchar_t*>(target.data()),
                                                              static_cast<DWORD>(target.size()),
                                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = ::GetLastError();
            target.clear();
            break;
        }
        if (length < target.size()) {
            target.resize(length);
            break;
        }
        target.resize(length);  // the length needed, terminator included
    }
    Calls().closeHandle(file);
    return target;
}

// --- Reading

FileReadStatus StatusFromError(DWORD error, const std::u16string& path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return FileReadStatus::Missing;
        case ERROR_ACCESS_DENIED: {
            // Opening a folder as a file is refused as access denied.
            const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : Calls().getFileAttributes(Wide(path));
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return FileReadStatus::NotAFile;
            return FileReadStatus::Denied;
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return FileReadStatus::Denied;
        default:
            return FileReadStatus::Failed;
    }
}

FileReadResult FailedRead(DWORD error, const std::u16string& path) {
    FileReadResult result;
    result.status = StatusFromError(error, path);
    result.reason = result.status == FileReadStatus::NotAFile ? NotARegularFile : ReasonOf(error);
    return result;
}

// Opens an existing file for reading; others may go on reading, writing or
// renaming it meanwhile, as they could while the platform's profile
// functions read it.
HANDLE OpenForReading(const std::u16string& path) {
    return Calls().createFile(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only a file on disk counts: not a folder, a device, a pipe or a console.
bool IsRegularFile(HANDLE file) {
    if (Calls().getFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    return Calls().getFileInformationByHandle(file, &information) &&
           !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads from the file's current position to its end; 0, or the error.
DWORD ReadToEnd(HANDLE file, std::string& bytes) {
    std::vector<char> chunk(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!Calls().readFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            const DWORD error = ::GetLastError();
            return error != 0 ? error : ERROR_READ_FAULT;
        }
        if (got == 0) return 0;
        bytes.append(chunk.data(), got);
    }
}

FileReadResult ReadOpenFile(HANDLE file) {
    FileReadResult result;
    if (!IsRegularFile(file)) {
        result.status = FileReadStatus::NotAFile;
        result.reason = NotARegularFile;
        return result;
    }
    LARGE_INTEGER size{};
    if (Calls().getFileSizeEx(file, &size) && size.QuadPart > 0)
        result.bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    if (const DWORD error = ReadToEnd(file, result.bytes); error != 0) {
        result = FailedRead(error, {});
        if (result.status == FileReadStatus::Missing) result.status = FileReadStatus::Failed;
        return result;
    }
    result.status = FileReadStatus::Read;
    return result;
}

// --- Writing beside the target

// Six letters or digits that no run is likely to choose at the same moment.
std::u16string RandomTag() {
    static std::uint64_t state = 0;
    if (state == 0) {
        LARGE_INTEGER counter{};
        ::QueryPerformanceCounter(&counter);
        state = static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 32) ^
                ::GetTickCount64();
    }
    // splitmix64
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    constexpr char16_t Alphabet[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::u16string tag;
    for (int i = 0; i < 6; ++i) {
        tag += Alphabet[mixed % 62];
        mixed /= 62;
    }
    return tag;
}

// The temporary files for a target "name" are ".name.~update-" followed by
// six letters or digits, hidden: no file of the user's has such a name, and
// the next run recognises a killed run's leftovers by it.
std::u16string TemporaryPrefix(const std::u16string& target) { return Joined(Joined(u".", NameOf(target)), u".~update-"); }

bool IsTemporaryName(const std::u16string& entry, const std::u16string& prefix) {
    if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) return false;
    for (const char16_t c : entry.substr(prefix.size()))
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    return true;
}

// A run killed between making its temporary file and putting it in place
// leaves a hidden, possibly partial copy behind. The next run removes such
// leftovers before it makes its own: only regular files whose name this
// layer could have chosen for this very target, so no file of the user's is
// touched. Best effort: a leftover that cannot be removed does not stop the
// run.
void RemoveLeftoverTemporaries(const std::u16string& directory, const std::u16string& prefix) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = Calls().findFirstFile(Wide(directory + prefix + u"*"), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::u16string> leftovers;
    do {
        const std::u16string name = reinterpret_cast<const char16_t*>(found.cFileName);
        if (IsTemporaryName(name, prefix) &&
            !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            leftovers.push_back(directory + name);
    } while (Calls().findNextFile(search, &found));
    Calls().findClose(search);
    for (const std::u16string& leftover : leftovers) Calls().deleteFile(Wide(leftover));
}

// A new, hidden file of a temporary name beside the target; `error` set when
// none could be made.
HANDLE CreateTemporaryFile(const std::u16string& directory, const std::u16string& prefix, DWORD access, DWORD flags,
                           std::u16string& name, DWORD& error) {
    for (int tries = 0; tries < 100; ++tries) {
        name = directory + prefix + RandomTag();
        const HANDLE file = Calls().createFile(Wide(name), access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_HIDDEN | flags, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// Writes all the bytes, going on after a write that moved fewer; 0 or the
// error.
DWORD WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!Calls().writeFile(file, bytes.data(), chunk, &written, nullptr)) {
            const DWORD error = ::GetLastError();
            return error != 0 ? error : ERROR_WRITE_FAULT;
        }
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

// A failed call's outcome, in the system's words.
FileOutcome FailedCall() { return Failed(::GetLastError()); }

// Fills a new file, or proves it right once it is on disk.
using NewFileStep = std::function<FileOutcome(HANDLE file)>;

// The new content in a temporary file beside the target, on disk, proved
// right and given its final attributes; on any failure the file is gone.
FileOutcome WriteTemporaryFile(const std::u16string& directory, const std::u16string& prefix, const NewFileStep& fill,
                               const NewFileStep& prove, DWORD attributes, std::u16string& temporary) {
    DWORD error = 0;
    const HANDLE file = CreateTemporaryFile(directory, prefix, GENERIC_READ | GENERIC_WRITE, 0, temporary, error);
    if (file == INVALID_HANDLE_VALUE) return Failed(error);
    FileOutcome outcome = fill(file);
    if (outcome && !Calls().flushFileBuffers(file)) outcome = FailedCall();
    if (outcome) outcome = prove(file);
    if (!Calls().closeHandle(file) && outcome) outcome = FailedCall();
    if (outcome && !Calls().setFileAttributes(Wide(temporary), attributes)) outcome = FailedCall();
    if (!outcome) Calls().deleteFile(Wide(temporary));
    return outcome;
}

bool Exists(const std::u16string& path) { return Calls().getFileAttributes(Wide(path)) != INVALID_FILE_ATTRIBUTES; }

// Puts the finished temporary file in the target's place. ReplaceFileW keeps
// the target's security and streams, and moves the old file to a name of
// ours beside it on the way, from which it is put back if the new file cannot
// be moved in: whatever the calls answer, the target ends old or new, and
// present. Where the file system cannot replace, a rename that replaces the
// target is the fallback.
FileOutcome PutInPlace(const std::u16string& temporary, const std::u16string& target, const std::u16string& directory,
                       const std::u16string& prefix) {
    if (Calls().getFileAttributes(Wide(target)) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // Nothing there yet (a first backup): a rename, which never replaces
        // a file that came meanwhile.
        if (error == ERROR_FILE_NOT_FOUND && Calls().moveFileEx(Wide(temporary), Wide(target), MOVEFILE_WRITE_THROUGH))
            return {true, {}};
        const DWORD moveError = error == ERROR_FILE_NOT_FOUND ? ::GetLastError() : error;
        Calls().deleteFile(Wide(temporary));
        return Failed(moveError);
    }
    const std::u16string aside = directory + prefix + RandomTag();
    if (Calls().replaceFile(Wide(target), Wide(temporary), Wide(aside), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                            nullptr)) {
        Calls().deleteFile(Wide(aside));  // the old file; a leftover of this name goes at the next run
        return {true, {}};
    }
    const DWORD error = ::GetLastError();

    // What is where now, whatever the error says.
    bool targetThere = Exists(target);
    const bool asideThere = Exists(aside);
    if (!targetThere && asideThere)
        targetThere = Calls().moveFileEx(Wide(aside), Wide(target), MOVEFILE_WRITE_THROUGH) != 0;
    if (!targetThere) {
        // Neither name could be given back: both files stay where they are
        // for the user, and nothing is deleted.
        return Failed(error);
    }
    const bool temporaryThere = Exists(temporary);
    bool replaced = !temporaryThere;  // the new file went in after all
    if (temporaryThere && (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
                           error == ERROR_INVALID_PARAMETER))
        replaced = Calls().moveFileEx(Wide(temporary), Wide(target),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced && temporaryThere) Calls().deleteFile(Wide(temporary));
    if (Exists(aside)) Calls().deleteFile(Wide(aside));
    if (replaced) return {true, {}};
    return Failed(error);
}

// Fills a new file beside `target`, flushed and proved right, and puts it in
// the target's place: a reader sees the old file or
// the new one, never a mix.
FileOutcome WriteFileAtomically(const std::u16string& target, const NewFileStep& fill, const NewFileStep& prove,
                                DWORD attributes) {
    const std::u16string directory = DirectoryOf(target);
    const std::u16string prefix = TemporaryPrefix(target);
    RemoveLeftoverTemporaries(directory, prefix);
    std::u16string temporary;
    if (FileOutcome written = WriteTemporaryFile(directory, prefix, fill, prove, attributes, temporary); !written)
        return written;
    return PutInPlace(temporary, target, directory, prefix);
}

// The attributes a file keeps when its content is replaced; never read-only.
DWORD KeptAttributes(DWORD attributes) {
    constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return (attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & Kept) | FILE_ATTRIBUTE_ARCHIVE;
}

// The target of a save or copy, resolved; empty with `error` set.
std::u16string TargetOf(const std::u16string& path, DWORD& error) {
    const std::u16string systemPath = SystemPath(path, LongestNameAdded, error);
    if (systemPath.empty()) return {};
    return ResolveTarget(systemPath, error);
}

// Reads from the file's current position until `buffer` is full or the file
// ends, going on after a read that gave fewer bytes; 0 or the error, and in
// `filled` how many bytes it read.
DWORD ReadPiece(HANDLE file, char* buffer, DWORD size, DWORD& filled) {
    filled = 0;
    while (filled < size) {
        DWORD got = 0;
        if (!Calls().readFile(file, buffer + filled, size - filled, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            return error != 0 ? error : ERROR_READ_FAULT;
        }
        if (got == 0) break;
        filled += got;
    }
    return 0;
}

constexpr DWORD PieceSize = static_cast<DWORD>(FileCopyPieceSize);

FileOutcome SourceChanged() { return {false, std::u16string(CopySourceChangedReason)}; }

// Copies the open source, which held `size` bytes when it was opened, into
// the new file a piece at a time.
FileOutcome CopyPieces(HANDLE source, std::int64_t size, HANDLE copy) {
    std::vector<char> piece(PieceSize);
    std::int64_t copied = 0;
    for (;;) {
        DWORD got = 0;
        if (const DWORD error = ReadPiece(source, piece.data(), PieceSize, got); error != 0) return Failed(error);
        if (got == 0) break;
        copied += got;
        // A file that grows while it is copied is not followed further.
        if (copied > size) return SourceChanged();
        if (const DWORD error = WriteAll(copy, std::string_view(piece.data(), got)); error != 0) return Failed(error);
    }
    if (copied != size) return SourceChanged();
    return {true, {}};
}

// Reads the copy back from the disk and the source anew, piece by piece, and
// compares them: the copy counts only when both hold the same `size` bytes.
FileOutcome ProveCopy(HANDLE source, std::int64_t size, HANDLE copy) {
    if (!Calls().setFilePointerEx(source, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !Calls().setFilePointerEx(copy, LARGE_INTEGER{}, nullptr, FILE_BEGIN))
        return FailedCall();
    std::vector<char> fromSource(PieceSize);
    std::vector<char> fromCopy(PieceSize);
    std::int64_t at = 0;
    for (;;) {
        DWORD sourceGot = 0;
        DWORD copyGot = 0;
        if (const DWORD error = ReadPiece(source, fromSource.data(), PieceSize, sourceGot); error != 0)
            return Failed(error);
        if (const DWORD error = ReadPiece(copy, fromCopy.data(), PieceSize, copyGot); error != 0) return Failed(error);
        if (sourceGot != copyGot) {
            const bool sourceKeptItsSize = at + sourceGot == size && sourceGot < PieceSize;
            if (!sourceKeptItsSize) return SourceChanged();
            return {false, std::u16string(CopyDiffersReason)};
        }
        if (std::memcmp(fromSource.data(), fromCopy.data(), sourceGot) != 0)
            return {false, std::u16string(CopyDiffersReason)};
        at += sourceGot;
        if (sourceGot < PieceSize) break;  // both ended here
    }
    // Still the size it had: a file cut short or grown since its last piece
    // was compared is not the file that was copied.
    LARGE_INTEGER sizeNow{};
    if (!Calls().getFileSizeEx(source, &sizeNow)) return FailedCall();
    if (at != size || sizeNow.QuadPart != size) return SourceChanged();
    return {true, {}};
}

}  // namespace

PathResult GetExecutableDirectory() {
    PathResult result;
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = Calls().getModuleFileName(nullptr, reinterpret_cast<wchar_t*>(path.data()),
                                                       static_cast<DWORD>(path.size()));
        if (length == 0) return result;
        if (length < path.size()) {  // a cut path fills the whole buffer
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::u16string directory = DirectoryOf(path);
    if (directory.empty()) return result;
    result.found = true;
    result.path = directory;
    return result;
}

bool IsReadableFile(const std::u16string& path) {
    DWORD error = 0;
    const std::u16string systemPath = SystemPath(path, 0, error);
    if (systemPath.empty()) return false;
    const HANDLE file = OpenForReading(systemPath);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool regular = IsRegularFile(file);
    Calls().closeHandle(file);
    return regular;
}

FileReadResult ReadWholeFile(const std::u16string& path) {
    DWORD error = 0;
    const std::u16string systemPath = SystemPath(path, 0, error);
    if (systemPath.empty()) return FailedRead(error, {});
    const HANDLE file = OpenForReading(systemPath);
    if (file == INVALID_HANDLE_VALUE) return FailedRead(::GetLastError(), systemPath);
    FileReadResult result = ReadOpenFile(file);
    Calls().closeHandle(file);
    return result;
}

FileOutcome CheckReplaceable(const std::u16string& path) {
    DWORD error = 0;
    const std::u16string target = TargetOf(path, error);
    if (target.empty()) return Failed(error);
    const DWORD attributes = Calls().getFileAttributes(Wide(target));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return Failed(error);  // a missing folder among them
    } else {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {false, NotARegularFile};
        // Read-only is the user's word that the file is not to change.
        if (attributes & FILE_ATTRIBUTE_READONLY) return {false, ReadOnlyFile};
        // Opening it as the replacement will (to write and delete), while
        // letting everyone else do anything, fails exactly when a program
        // holds it and forbids that, or when it is denied to us.
        const HANDLE file = Calls().createFile(Wide(target), DELETE | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Failed(::GetLastError());
        const bool regular = Calls().getFileType(file) == FILE_TYPE_DISK;
        Calls().closeHandle(file);
        if (!regular) return {false, NotARegularFile};
    }
    // The folder must take a new file: one of the temporary names, deleted
    // by the system as it is closed, so that nothing lasting is written.
    std::u16string probe;
    const HANDLE file = CreateTemporaryFile(DirectoryOf(target), TemporaryPrefix(target), GENERIC_WRITE | DELETE,
                                            FILE_FLAG_DELETE_ON_CLOSE, probe, error);
    if (file == INVALID_HANDLE_VALUE) return Failed(error);
    Calls().closeHandle(file);
    return {true, {}};
}

FileOutcome CopyFileReplacing(const std::u16string& from, const std::u16string& to) {
    DWORD error = 0;
    const std::u16string sourcePath = SystemPath(from, 0, error);
    if (sourcePath.empty()) return {false, FailedRead(error, {}).reason};
    const HANDLE source = OpenForReading(sourcePath);
    if (source == INVALID_HANDLE_VALUE) return {false, FailedRead(::GetLastError(), sourcePath).reason};
    FileOutcome outcome;
    LARGE_INTEGER size{};
    if (!IsRegularFile(source)) {
        outcome = {false, NotARegularFile};
    } else if (!Calls().getFileSizeEx(source, &size)) {
        outcome = FailedCall();
    } else if (const std::u16string target = TargetOf(to, error); target.empty()) {
        outcome = Failed(error);
    } else {
        const DWORD attributes = Calls().getFileAttributes(Wide(target));
        outcome = WriteFileAtomically(
            target, [&](HANDLE copy) { return CopyPieces(source, size.QuadPart, copy); },
            [&](HANDLE copy) { return ProveCopy(source, size.QuadPart, copy); }, KeptAttributes(attributes));
    }
    Calls().closeHandle(source);
    return outcome;
}

FileOutcome ReplaceFileContent(const std::u16string& path, const ContentProducer& produce, const ContentCheck& check) {
    DWORD error = 0;
    const std::u16string target = TargetOf(path, error);
    if (target.empty()) return Failed(error);
    const DWORD attributes = Calls().getFileAttributes(Wide(target));
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(::GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {false, NotARegularFile};
    if (attributes & FILE_ATTRIBUTE_READONLY) return {false, ReadOnlyFile};
    const NewFileStep fill = [&produce](HANDLE file) {
        DWORD writeError = 0;
        const ContentWriter write = [file, &writeError](std::string_view piece) {
            const DWORD pieceError = WriteAll(file, piece);
            if (pieceError != 0 && writeError == 0) writeError = pieceError;
            return pieceError == 0;
        };
        if (produce(write)) return FileOutcome{true, {}};
        if (writeError == 0) return FileOutcome{false, u"The new content could not be made"};
        return Failed(writeError);
    };
    // The bytes as the disk gives them back, not as they were handed over:
    // the check is handed the one copy of the new file held in memory, made
    // in one allocation of its size, which goes as soon as it has been judged.
    const NewFileStep prove = [&check](HANDLE file) {
        LARGE_INTEGER size{};
        if (!Calls().setFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
            !Calls().getFileSizeEx(file, &size))
            return FailedCall();
        std::string onDisk;
        onDisk.reserve(static_cast<std::size_t>(size.QuadPart));
        if (const DWORD readError = ReadToEnd(file, onDisk); readError != 0) return Failed(readError);
        std::u16string rejected = check(onDisk);
        if (!rejected.empty()) return FileOutcome{false, std::move(rejected)};
        return FileOutcome{true, {}};
    };
    return WriteFileAtomically(target, fill, prove, KeptAttributes(attributes));
}
