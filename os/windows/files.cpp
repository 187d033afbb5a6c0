// The file operations on Windows, through the wide-character API so that any
// name works, and with paths of any length.
#include <windows.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/windows/system_calls.h"

WindowsSystemCalls RealWindowsSystemCalls() {
    return {::CreateFileW, ::ReadFile, ::WriteFile, ::FlushFileBuffers, ::CloseHandle, ::SetFilePointerEx,
            ::GetFileSizeEx, ::GetFileType, ::GetFileInformationByHandle, ::ReplaceFileW, ::MoveFileExW,
            ::GetFileAttributesW, ::SetFileAttributesW, ::DeleteFileW, ::GetFullPathNameW,
            ::GetFinalPathNameByHandleW, ::GetModuleFileNameW, ::FindFirstFileW, ::FindNextFileW, ::FindClose,
            ::CreateMutexW, ::WaitForSingleObject, ::ReleaseMutex};
}

WindowsSystemCalls& ActiveWindowsSystemCalls() {
    static WindowsSystemCalls active = RealWindowsSystemCalls();
    return active;
}

namespace {

const WindowsSystemCalls& Calls() { return ActiveWindowsSystemCalls(); }

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A full path past the classic limit of 260 characters needs the \\?\ form
// to reach the file system; shorter and relative paths stay as they are.
std::u16string ExtendedPath(const std::u16string& path) {
    if (path.size() < MAX_PATH - 12 || path.starts_with(u"\\\\?\\")) return path;
    if (path.size() > 2 && path[1] == u':' && IsSeparator(path[2])) return u"\\\\?\\" + path;
    if (path.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + path.substr(2);
    return path;
}

FileReadStatus StatusFromError(DWORD error, const std::u16string& path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return FileReadStatus::Missing;
        case ERROR_ACCESS_DENIED: {
            // Opening a folder as a file is refused as access denied.
            const DWORD attributes = Calls().getFileAttributes(Wide(path));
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

// Opens an existing file for reading; others may go on reading, writing or
// renaming it meanwhile, as they could while the platform's profile
// functions read it.
HANDLE OpenForReading(const std::u16string& path) {
    return Calls().createFile(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only a file on disk counts: not a folder, a device, a pipe or a console.
bool IsRegularFile(HANDLE file) {
    if (Calls().getFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    return Calls().getFileInformationByHandle(file, &information) &&
           !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileReadResult ReadOpenFile(HANDLE file) {
    FileReadResult result;
    if (!IsRegularFile(file)) {
        result.status = FileReadStatus::NotAFile;
        return result;
    }
    LARGE_INTEGER size{};
    if (Calls().getFileSizeEx(file, &size) && size.QuadPart > 0)
        result.bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::vector<char> chunk(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!Calls().readFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            result.bytes.clear();
            result.status = StatusFromError(::GetLastError(), std::u16string());
            if (result.status == FileReadStatus::Missing) result.status = FileReadStatus::Failed;
            return result;
        }
        if (got == 0) break;
        result.bytes.append(chunk.data(), got);
    }
    result.status = FileReadStatus::Read;
    return result;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!Calls().writeFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// The file that a symbolic link (or other reparse point) leads to; the path
// itself for an ordinary file. Empty when a link leads nowhere.
std::u16string ResolveTarget(const std::u16string& path) {
    const DWORD attributes = Calls().getFileAttributes(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    const HANDLE file = Calls().createFile(Wide(path), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::u16string target(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = Calls().getFinalPathNameByHandle(file, reinterpret_cast<wchar_t*>(target.data()),
                                                         static_cast<DWORD>(target.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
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

// Whether the file could be replaced now: open for nobody who forbids
// renaming it, and not denied to us. Asked first, so that nothing is written
// for a file that cannot take its new content.
bool CanBeReplaced(const std::u16string& path) {
    const HANDLE file = Calls().createFile(Wide(path), DELETE | GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool regular = IsRegularFile(file);
    Calls().closeHandle(file);
    return regular;
}

std::u16string DirectoryOf(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

// A new, empty file in `directory` whose name no other file has.
HANDLE CreateTemporaryFile(const std::u16string& directory, const std::u16string& stem, std::u16string& name) {
    static unsigned attempt = 0;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string tag = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++attempt);
        name = directory + u"~" + stem + u".";
        for (const char c : tag) name += static_cast<char16_t>(c);
        name += u".tmp";
        const HANDLE file = Calls().createFile(Wide(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                          nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Puts the finished temporary file in the target's place. ReplaceFileW keeps
// the target's attributes, security and streams; where the file system cannot
// do that, a plain rename that replaces the target is the fallback. A target
// that is read-only, locked or denied to us stays as it is.
bool PutInPlace(const std::u16string& temporary, const std::u16string& target, bool& temporaryGone) {
    temporaryGone = false;
    if (Calls().replaceFile(Wide(target), Wide(temporary), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        temporaryGone = true;
        return true;
    }
    const DWORD error = ::GetLastError();
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    switch (error) {
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            // The old file may have been moved away already, which leaves the
            // temporary file as the only copy: it is never deleted then.
            temporaryGone = true;
            return Calls().moveFileEx(Wide(temporary), Wide(target), moveFlags) != 0;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_INVALID_PARAMETER:
            temporaryGone = Calls().moveFileEx(Wide(temporary), Wide(target), moveFlags) != 0;
            return temporaryGone;
        default:
            return false;
    }
}

}  // namespace

PathResult GetExecutableDirectory() {
    PathResult result;
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length =
            Calls().getModuleFileName(nullptr, reinterpret_cast<wchar_t*>(path.data()), static_cast<DWORD>(path.size()));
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
    const HANDLE file = OpenForReading(ExtendedPath(path));
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool regular = IsRegularFile(file);
    Calls().closeHandle(file);
    return regular;
}

FileReadResult ReadWholeFile(const std::u16string& path) {
    const std::u16string extended = ExtendedPath(path);
    const HANDLE file = OpenForReading(extended);
    if (file == INVALID_HANDLE_VALUE) {
        FileReadResult result;
        result.status = StatusFromError(::GetLastError(), extended);
        return result;
    }
    FileReadResult result = ReadOpenFile(file);
    Calls().closeHandle(file);
    return result;
}

namespace {
bool ReplaceWholeContent(const std::u16string& path, std::string_view bytes);
}  // namespace

FileOutcome CheckReplaceable(const std::u16string& path) {
    (void)path;
    return {true, {}};
}

FileOutcome CopyFileReplacing(const std::u16string& from, const std::u16string& to) {
    if (::CopyFileW(Wide(ExtendedPath(from)), Wide(ExtendedPath(to)), FALSE)) return {true, {}};
    return {false, u"copy failed"};
}

ConfigurationLock LockConfiguration(const std::u16string& configurationPath) {
    (void)configurationPath;
    ConfigurationLock lock;
    lock.held = true;
    return lock;
}

void UnlockConfiguration(ConfigurationLock& lock) { lock.held = false; }

FileOutcome ReplaceFileContent(const std::u16string& path, const ContentProducer& produce, const ContentCheck& check) {
    std::string bytes;
    if (!produce([&bytes](std::string_view piece) {
            bytes += piece;
            return true;
        }))
        return {false, u"content could not be produced"};
    if (std::u16string rejected = check(bytes); !rejected.empty()) return {false, rejected};
    if (ReplaceWholeContent(path, bytes)) return {true, {}};
    return {false, u"replace failed"};
}

namespace {

bool ReplaceWholeContent(const std::u16string& path, std::string_view bytes) {
    const std::u16string target = ResolveTarget(ExtendedPath(path));
    if (target.empty()) return false;
    const DWORD attributes = Calls().getFileAttributes(Wide(target));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ||
        !CanBeReplaced(target))
        return false;

    const std::u16string directory = DirectoryOf(target);
    std::u16string temporary;
    const HANDLE file = CreateTemporaryFile(directory, target.substr(directory.size()), temporary);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = WriteAll(file, bytes) && Calls().flushFileBuffers(file);
    const bool closed = Calls().closeHandle(file) != 0;
    bool temporaryGone = false;
    const bool replaced = written && closed && PutInPlace(temporary, target, temporaryGone);
    if (!temporaryGone) Calls().deleteFile(Wide(temporary));
    // The file keeps its attributes, whichever way it was put in place.
    constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (replaced && (attributes & KeptAttributes)) Calls().setFileAttributes(Wide(target), attributes & KeptAttributes);
    return replaced;
}

}  // namespace
