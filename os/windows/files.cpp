// The file operations on Windows, through the wide-character API so that any
// name works, and with paths of any length. Every system call goes through
// the table of system_calls.h, so that a test can make any of them fail.
// In the divisions below:
//
//   1. The Restart Manager  which programs hold a file, loaded when needed
//   2. The call table       the system's calls, real or a test's
//   3. Paths                long forms, links resolved, hidden names
//   4. Reading              a whole file by one handle, its identity
//   5. Writing beside the target  new files, their access lists and
//                           attributes, what the save will be refused
//   6. Operations           the primitives of os/os.h, in the order a save
//                           uses them, the read-back past the cache and
//                           the rename by handle among them; then this
//                           file's share of the native table
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "os/windows/resolved_path.h"
#include "os/windows/system_calls.h"
#include "os/windows/system_error.h"
#include "os/system_table.h"

// --- 1. The Restart Manager ---------------------------------------------------

namespace {

// The Restart Manager's DLL, loaded on first use from the system's folder by
// its full path, so that no DLL of that name beside the program is loaded in
// its place; null where it cannot be (Windows XP).
FARPROC RestartManagerCall(const char* name) {
    static const HMODULE module = [] {
        wchar_t folder[MAX_PATH] = {};
        const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return HMODULE{};
        std::wstring path(folder, length);
        path += L"\\rstrtmgr.dll";
        return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }();
    return module != nullptr ? ::GetProcAddress(module, name) : nullptr;
}

template <typename Call>
Call RestartManager(const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(RestartManagerCall(name)));
}

DWORD WINAPI SystemRmStartSession(DWORD* session, DWORD flags, WCHAR key[]) {
    const auto call = RestartManager<decltype(&::RmStartSession)>("RmStartSession");
    return call != nullptr ? call(session, flags, key) : ERROR_CALL_NOT_IMPLEMENTED;
}
DWORD WINAPI SystemRmRegisterResources(DWORD session, UINT files, LPCWSTR fileNames[], UINT applications,
                                       RM_UNIQUE_PROCESS processes[], UINT services, LPCWSTR serviceNames[]) {
    const auto call = RestartManager<decltype(&::RmRegisterResources)>("RmRegisterResources");
    return call != nullptr ? call(session, files, fileNames, applications, processes, services, serviceNames)
                           : ERROR_CALL_NOT_IMPLEMENTED;
}
DWORD WINAPI SystemRmGetList(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO found[], LPDWORD reasons) {
    const auto call = RestartManager<decltype(&::RmGetList)>("RmGetList");
    return call != nullptr ? call(session, needed, count, found, reasons) : ERROR_CALL_NOT_IMPLEMENTED;
}
DWORD WINAPI SystemRmEndSession(DWORD session) {
    const auto call = RestartManager<decltype(&::RmEndSession)>("RmEndSession");
    return call != nullptr ? call(session) : ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

// --- 2. The call table -------------------------------------------------------

WindowsSystemCalls RealWindowsSystemCalls() {
    WindowsSystemCalls calls{};
    calls.createFile = ::CreateFileW;
    calls.readFile = ::ReadFile;
    calls.writeFile = ::WriteFile;
    calls.flushFileBuffers = ::FlushFileBuffers;
    calls.closeHandle = ::CloseHandle;
    calls.getFileType = ::GetFileType;
    calls.getFileInformationByHandle = ::GetFileInformationByHandle;
    calls.getFileInformationByHandleEx = ::GetFileInformationByHandleEx;
    calls.moveFileEx = ::MoveFileExW;
    calls.getFileAttributes = ::GetFileAttributesW;
    calls.getNamedSecurityInfo = ::GetNamedSecurityInfoW;
    calls.setSecurityInfo = ::SetSecurityInfo;
    calls.setFileInformationByHandle = ::SetFileInformationByHandle;
    calls.sleep = ::Sleep;
    calls.deleteFile = ::DeleteFileW;
    calls.getFullPathName = ::GetFullPathNameW;
    calls.getFinalPathNameByHandle = ::GetFinalPathNameByHandleW;
    calls.getModuleFileName = ::GetModuleFileNameW;
    calls.findFirstFile = ::FindFirstFileW;
    calls.findNextFile = ::FindNextFileW;
    calls.findClose = ::FindClose;
    calls.createMutex = ::CreateMutexW;
    calls.waitForSingleObject = ::WaitForSingleObject;
    calls.releaseMutex = ::ReleaseMutex;
    calls.rmStartSession = SystemRmStartSession;
    calls.rmRegisterResources = SystemRmRegisterResources;
    calls.rmGetList = SystemRmGetList;
    calls.rmEndSession = SystemRmEndSession;
    calls.getEnvironmentVariable = ::GetEnvironmentVariableW;
    calls.openProcessToken = ::OpenProcessToken;
    calls.getTokenInformation = ::GetTokenInformation;
    calls.regOpenKeyEx = ::RegOpenKeyExW;
    calls.regQueryValueEx = ::RegQueryValueExW;
    calls.regCloseKey = ::RegCloseKey;
    calls.wtsQuerySessionInformation = ::WTSQuerySessionInformationW;
    calls.wtsFreeMemory = ::WTSFreeMemory;
    calls.lookupAccountName = ::LookupAccountNameW;
    calls.createToolhelp32Snapshot = ::CreateToolhelp32Snapshot;
    calls.process32First = ::Process32FirstW;
    calls.process32Next = ::Process32NextW;
    calls.openProcess = ::OpenProcess;
    calls.queryFullProcessImageName = ::QueryFullProcessImageNameW;
    calls.getCurrentProcessId = ::GetCurrentProcessId;
    return calls;
}

WindowsSystemCalls& ActiveWindowsSystemCalls() {
    static WindowsSystemCalls active = RealWindowsSystemCalls();
    return active;
}

namespace {

const WindowsSystemCalls& Calls() { return ActiveWindowsSystemCalls(); }

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// What the user can do about a failure of the disk itself, after the
// system's words; nothing where the words say all there is.
std::u16string_view NextStepFor(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return u"; free some space on that disk, then start the updater again.";
        case ERROR_WRITE_PROTECT:
            return u"; the disk is write-protected: remove the protection, then start the updater again.";
        case ERROR_CRC:
        case ERROR_IO_DEVICE: return u"; check the disk, then start the updater again.";
        case ERROR_ACCESS_DENIED:
            return u"; this user may not change it or its folder: ask for the right to change them, or start the "
                   u"updater with \"Run as administrator\", then start the updater again.";
        default: return {};
    }
}

// The system's own words for an error, on one line, and what to do: the run
// shows it as the last line of its box.
std::u16string ReasonOf(DWORD error) {
    std::u16string reason = SystemErrorText(error);
    const std::u16string_view next = NextStepFor(error);
    if (next.empty()) return reason;
    if (reason.ends_with(u'.')) reason.pop_back();  // the sentence goes on
    return reason + std::u16string(next);
}

FileOutcome Failed(DWORD error) { return {false, ReasonOf(error)}; }

constexpr char16_t NotARegularFile[] = u"Not a regular file";
constexpr char16_t ReadOnlyFile[] = u"The file is read-only";
// A clear copy of an encrypted file would leave its content readable to
// whoever can read the folder.
constexpr char16_t EncryptedFile[] =
    u"The file is encrypted (EFS); the updater cannot keep it encrypted, so it leaves it as it is.";

// --- 3. Paths ----------------------------------------------------------------

// The full form of a path, the current directory put in front of a relative
// one; empty with `error` set when the system cannot make it.
std::u16string FullPath(const std::u16string& path, DWORD& error) {
    return ::FullPath(path, Calls().getFullPathName, error);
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

// --- 4. Reading --------------------------------------------------------------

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
DWORD ReadToEnd(HANDLE file, FileBytes& bytes) {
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

// The upper half of an identity told by the file's resolved path, where the
// file system gives no id: no 128-bit id a file system gives has it.
constexpr std::uint64_t IndexToldByPath = ~std::uint64_t{0};

// An identity for a file whose file system gives it no id (some servers give
// 0): its resolved path stands for it, so that two names of one file still
// agree and two files never do; hard links are then not told.
bool IdentifyByPath(HANDLE file, FileIdentity& identity) {
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = Calls().getFinalPathNameByHandle(file, reinterpret_cast<wchar_t*>(path.data()),
                                                              static_cast<DWORD>(path.size()),
                                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return false;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);
    }
    ::CharUpperBuffW(reinterpret_cast<wchar_t*>(path.data()), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a over the UTF-16 units
    for (const char16_t unit : path) hash = (hash ^ unit) * 0x100000001B3u;
    identity.index = hash;
    identity.indexHigh = IndexToldByPath;
    return true;
}

// Which file, and which version of it, the handle leads to: the 128-bit id
// where the system gives one (ReFS's do not fit in 64 bits), the 64-bit
// index elsewhere; 0, or the error. The volume is the serial's lower 32
// bits both give, so that both tell a file on NTFS alike.
DWORD IdentifyHandle(HANDLE file, FileIdentity& identity, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!Calls().getFileInformationByHandle(file, &information)) return ::GetLastError();
    if (attributes != nullptr) *attributes = information.dwFileAttributes;
    identity = {information.dwVolumeSerialNumber,
                (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
                static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow),
                static_cast<std::int64_t>((std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                          information.ftLastWriteTime.dwLowDateTime),
                static_cast<std::uint32_t>(information.nNumberOfLinks),
                0};
    FILE_ID_INFO id{};
    if (Calls().getFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        std::uint64_t low = 0, high = 0;
        std::memcpy(&low, id.FileId.Identifier, sizeof low);
        std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
        identity.index = low;
        identity.indexHigh = high;
    } else {
        const DWORD error = ::GetLastError();
        // Windows 7 and some file systems have no such id: the index stands.
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
            return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    if (identity.index == 0 && identity.indexHigh == 0 && !IdentifyByPath(file, identity)) {
        const DWORD error = ::GetLastError();
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    return 0;
}

FileReadResult ReadOpenFile(HANDLE file) {
    FileReadResult result;
    if (!IsRegularFile(file)) {
        result.status = FileReadStatus::NotAFile;
        result.reason = NotARegularFile;
        return result;
    }
    FileIdentity identity;
    if (const DWORD error = IdentifyHandle(file, identity); error != 0) return FailedRead(error, {});
    if (identity.size > 0) result.bytes.reserve(static_cast<std::size_t>(identity.size));
    if (const DWORD error = ReadToEnd(file, result.bytes); error != 0) {
        result = FailedRead(error, {});
        if (result.status == FileReadStatus::Missing) result.status = FileReadStatus::Failed;
        return result;
    }
    // A writer meanwhile may have left a mix of its bytes and the old ones.
    FileIdentity after;
    if (const DWORD error = IdentifyHandle(file, after); error != 0) return FailedRead(error, {});
    if (!IsSameVersion(after, identity) ||
        result.bytes.size() != static_cast<std::size_t>(identity.size)) {
        result = {};
        result.reason = FileChangedWhileReadReason;
        return result;
    }
    result.identity = identity;
    result.status = FileReadStatus::Read;
    return result;
}

// --- 5. Writing beside the target ---------------------------------------------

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

// What a new file is opened for: written, then read back. Its access list,
// where it must be set, is set through a second handle.
constexpr DWORD NewFileAccess = GENERIC_READ | GENERIC_WRITE;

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

// The attributes a file keeps when its content is replaced; never read-only.
DWORD KeptAttributes(DWORD attributes) {
    constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return (attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & Kept) | FILE_ATTRIBUTE_ARCHIVE;
}

// The target of a save or copy, resolved unless its name is taken as
// itself; empty with `error` set.
std::u16string TargetOf(const std::u16string& path, DWORD& error, LinkUse links = LinkUse::Follow) {
    const std::u16string systemPath = SystemPath(path, LongestNameAdded, error);
    if (systemPath.empty() || links == LinkUse::NameItself) return systemPath;
    return ResolveTarget(systemPath, error);
}

// Opening a name taken as itself opens a reparse point there, not what it leads to.
DWORD OpeningFlags(LinkUse links, DWORD flags) {
    return links == LinkUse::NameItself ? flags | FILE_FLAG_OPEN_REPARSE_POINT : flags;
}

// Errors by which another program's brief hold on a file shows: an
// antivirus scanner, an indexer or a cloud client that opened a file just
// closed. They pass within moments.
bool IsTransientHold(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// Waits between tries, growing, about 2.6 s in all.
constexpr DWORD TransientHoldWaits[] = {10, 20, 40, 80, 160, 320, 500, 500, 500, 500};

// Does `step` again while it fails with a transient hold, then gives up
// with the last error.
template <typename Step>
FileOutcome RetryingTransientHolds(const Step& step) {
    for (std::size_t tries = 0;; ++tries) {
        if (step()) return {true, {}};
        const DWORD error = ::GetLastError();
        if (!IsTransientHold(error) || tries == std::size(TransientHoldWaits)) return Failed(error);
        Calls().sleep(TransientHoldWaits[tries]);
    }
}

std::u16string ProgramsHolding(const std::u16string& path);
std::u16string InUseReason(const std::u16string& holders);

// The access list a new file is to be given: the one of the file it stands
// for, and whether it differs from what the folder gives a new file by
// inheritance (entries of the file's own, or a list protected from
// inheritance). Only then is the list set, which takes WRITE_DAC: a
// share's "Change" permission, which lets a user write there, grants no
// such right.
class SourceAccessList {
public:
    explicit SourceAccessList(const std::u16string& source) {
        error_ = Calls().getNamedSecurityInfo(Wide(source), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, &access_, nullptr, &descriptor_);
        // A file system without access lists (FAT) has none to keep.
        if (error_ == ERROR_NOT_SUPPORTED || error_ == ERROR_INVALID_FUNCTION) error_ = ERROR_SUCCESS;
        if (error_ != ERROR_SUCCESS || descriptor_ == nullptr) return;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        protected_ = ::GetSecurityDescriptorControl(descriptor_, &control, &revision) && (control & SE_DACL_PROTECTED);
        // No list at all (FAT, say) leaves nothing to keep.
        if (access_ == nullptr) return;
        differs_ = protected_;
        for (DWORD i = 0; i < access_->AceCount && !differs_; ++i) {
            void* entry = nullptr;
            differs_ = !::GetAce(access_, i, &entry) || !(static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE);
        }
    }
    ~SourceAccessList() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    SourceAccessList(const SourceAccessList&) = delete;
    SourceAccessList& operator=(const SourceAccessList&) = delete;

    DWORD Error() const { return error_; }
    bool DiffersFromInheritance() const { return differs_; }

    // Gives the list to the file at `path`, through a handle of its own
    // that asks for WRITE_DAC, and READ_CONTROL, by which the list already
    // there is read to merge what the folder gives by inheritance.
    DWORD GiveTo(const std::u16string& path) const {
        const HANDLE file = OpenForAccessList(path);
        if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
        // Entries inherited from the folder are inherited anew by the new
        // file, which lies in the same folder; the file's own are copied.
        DWORD error = Calls().setSecurityInfo(
            file, SE_FILE_OBJECT,
            DACL_SECURITY_INFORMATION |
                (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
            nullptr, nullptr, access_, nullptr);
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) error = ERROR_SUCCESS;
        Calls().closeHandle(file);
        return error;
    }

    static HANDLE OpenForAccessList(const std::u16string& path) {
        return Calls().createFile(Wide(path), WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

private:
    DWORD error_ = ERROR_SUCCESS;
    PACL access_ = nullptr;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    bool protected_ = false;
    bool differs_ = false;
};

// The reason when a new file cannot be given its access list.
std::u16string AccessListReason(DWORD error) {
    if (error != ERROR_ACCESS_DENIED) return ReasonOf(error);
    std::u16string reason = SystemErrorText(error);
    reason += u" (the file has access entries of its own, which a new file can be given only with Full Control "
              u"of the folder; ask for it, or remove those entries)";
    return reason;
}

// --- 6. Operations ------------------------------------------------------------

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

FileLookup ReadFileInPieces(const std::u16string& path, char* buffer, std::size_t size, const TakePiece& take) {
    FileLookup lookup;
    DWORD error = 0;
    const std::u16string systemPath = SystemPath(path, 0, error);
    if (systemPath.empty()) {
        const FileReadResult failed = FailedRead(error, {});
        return {failed.status, {}, failed.reason};
    }
    const HANDLE file = OpenForReading(systemPath);
    if (file == INVALID_HANDLE_VALUE) {
        const FileReadResult failed = FailedRead(::GetLastError(), systemPath);
        return {failed.status, {}, failed.reason};
    }
    if (!IsRegularFile(file)) {
        lookup.status = FileReadStatus::NotAFile;
        lookup.reason = NotARegularFile;
    } else if (error = IdentifyHandle(file, lookup.identity); error != 0) {
        lookup.reason = ReasonOf(error);
    } else {
        const DWORD asked = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        for (;;) {
            DWORD got = 0;
            if (!Calls().readFile(file, buffer, asked, &got, nullptr)) {
                error = ::GetLastError();
                lookup.reason = ReasonOf(error != 0 ? error : ERROR_READ_FAULT);
                break;
            }
            if (got == 0 || !take(std::string_view(buffer, got))) {
                lookup.status = FileReadStatus::Read;
                break;
            }
        }
    }
    Calls().closeHandle(file);
    return lookup;
}

FileOutcome CheckReplaceable(const std::u16string& path, LinkUse links, const std::u16string& permissionsFrom) {
    DWORD error = 0;
    const std::u16string target = TargetOf(path, error, links);
    if (target.empty()) return Failed(error);
    // The rights asked here are those the save asks: DELETE of a file
    // already there, which the rename replaces; a new file to read, write
    // and rename; and WRITE_DAC of it where its access list is set.
    const DWORD attributes = Calls().getFileAttributes(Wide(target));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return Failed(error);  // a missing folder among them
    } else {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {false, NotARegularFile};
        // Read-only is the user's word that the file is not to change.
        if (attributes & FILE_ATTRIBUTE_READONLY) return {false, ReadOnlyFile};
        if (attributes & FILE_ATTRIBUTE_ENCRYPTED) return {false, EncryptedFile};
        // Opening it as the rename will (to delete), while letting everyone
        // else do anything, fails exactly when a program holds it and
        // forbids that, or when it is denied to us.
        const HANDLE file = Calls().createFile(Wide(target), DELETE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, OpeningFlags(links, FILE_ATTRIBUTE_NORMAL), nullptr);
        if (file == INVALID_HANDLE_VALUE) return Failed(::GetLastError());
        const bool regular = Calls().getFileType(file) == FILE_TYPE_DISK;
        Calls().closeHandle(file);
        if (!regular) return {false, NotARegularFile};
        // The save's last look lets no one write meanwhile: a program that
        // holds the file open for writing now would keep it out.
        const HANDLE look = Calls().createFile(Wide(target), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, OpeningFlags(links, FILE_ATTRIBUTE_NORMAL),
                                               nullptr);
        if (look == INVALID_HANDLE_VALUE) {
            const DWORD refused = ::GetLastError();
            if (refused == ERROR_SHARING_VIOLATION) return {false, InUseReason(ProgramsHolding(target))};
            return Failed(refused);
        }
        Calls().closeHandle(look);
    }
    // The folder must take a new file: one of the temporary names, deleted
    // by the system as it is closed, so that nothing lasting is written.
    std::u16string probe;
    const HANDLE file = CreateTemporaryFile(DirectoryOf(target), TemporaryPrefix(target),
                                            NewFileAccess | DELETE, FILE_FLAG_DELETE_ON_CLOSE, probe, error);
    if (file == INVALID_HANDLE_VALUE) return Failed(error);
    FileOutcome outcome{true, {}};
    std::u16string source = permissionsFrom.empty() ? path : permissionsFrom;
    DWORD sourceError = 0;
    source = TargetOf(source, sourceError);
    if (!source.empty() && Calls().getFileAttributes(Wide(source)) != INVALID_FILE_ATTRIBUTES) {
        const SourceAccessList list(source);
        if (list.Error() != ERROR_SUCCESS) {
            outcome = Failed(list.Error());
        } else if (list.DiffersFromInheritance()) {
            const HANDLE second = SourceAccessList::OpenForAccessList(probe);
            if (second == INVALID_HANDLE_VALUE)
                outcome = {false, AccessListReason(::GetLastError())};
            else
                Calls().closeHandle(second);
        }
    }
    Calls().closeHandle(file);
    return outcome;
}

FileLookup IdentifyFile(const std::u16string& path, LinkUse links) {
    FileLookup lookup;
    DWORD error = 0;
    const std::u16string systemPath = SystemPath(path, 0, error);
    if (systemPath.empty()) {
        lookup.status = FailedRead(error, {}).status;
        lookup.reason = ReasonOf(error);
        return lookup;
    }
    // No access to the content is asked: a file that this user may not read
    // is still told apart from another.
    const HANDLE file = Calls().createFile(Wide(systemPath), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, OpeningFlags(links, FILE_FLAG_BACKUP_SEMANTICS), nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const FileReadResult failed = FailedRead(::GetLastError(), systemPath);
        lookup.status = failed.status;
        lookup.reason = failed.reason;
        // A name that is there, but as a link that leads nowhere: its own
        // attributes, which are not followed, are found.
        if (links == LinkUse::Follow && failed.status == FileReadStatus::Missing) {
            const DWORD attributes = Calls().getFileAttributes(Wide(systemPath));
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                lookup.status = FileReadStatus::BrokenLink;
        }
        return lookup;
    }
    DWORD attributes = 0;
    FileIdentity identity;
    if (const DWORD failed = IdentifyHandle(file, identity, &attributes); failed != 0) {
        lookup.reason = ReasonOf(failed);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || Calls().getFileType(file) != FILE_TYPE_DISK) {
        lookup.status = FileReadStatus::NotAFile;
        lookup.reason = NotARegularFile;
    } else {
        lookup.status = FileReadStatus::Read;
        lookup.identity = identity;
    }
    Calls().closeHandle(file);
    return lookup;
}

namespace {

// How a system or a file system that reads nothing past its cache refuses
// an unbuffered handle or read, or a read not aligned to its sector.
bool IsUncachedRefusal(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// What unbuffered reads of a file keep to: offsets and lengths its volume's
// logical sector, memory its physical one; the larger of the two for all.
// Where the system cannot tell (Windows before 8), UncachedReadUnit: a read
// refused as not aligned then goes through the cache.
std::uint32_t UncachedUnitOf(HANDLE file) {
    FILE_STORAGE_INFO storage{};
    if (!Calls().getFileInformationByHandleEx(file, FileStorageInfo, &storage, sizeof storage)) return UncachedReadUnit;
    const ULONG unit = std::max(storage.LogicalBytesPerSector, storage.PhysicalBytesPerSectorForPerformance);
    return unit != 0 ? unit : UncachedReadUnit;
}

}  // namespace

NewFile CreateNewFileBeside(const std::u16string& path, LinkUse links) {
    NewFile file;
    DWORD error = 0;
    const std::u16string target = TargetOf(path, error, links);
    if (target.empty()) {
        file.reason = ReasonOf(error);
        return file;
    }
    std::u16string name;
    const HANDLE handle = CreateTemporaryFile(DirectoryOf(target), TemporaryPrefix(target), NewFileAccess, 0, name,
                                              error);
    if (handle == INVALID_HANDLE_VALUE) {
        file.reason = ReasonOf(error);
        return file;
    }
    // The read-back's own handle, which reads what the disk returns rather
    // than what the system's cache holds. It lets the first handle go on
    // writing; where the system or the file system refuses it, the
    // read-back goes through the cache.
    const HANDLE uncached =
        Calls().createFile(Wide(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (uncached == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        if (!IsUncachedRefusal(error)) {
            Calls().closeHandle(handle);
            Calls().deleteFile(Wide(name));
            file.reason = ReasonOf(error != 0 ? error : ERROR_GEN_FAILURE);
            return file;
        }
    } else {
        file.uncachedHandle = reinterpret_cast<std::intptr_t>(uncached);
        file.uncachedUnit = UncachedUnitOf(uncached);
    }
    file.made = true;
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.path = name;
    file.targetPath = target;
    return file;
}

HANDLE HandleOf(const NewFile& file) { return reinterpret_cast<HANDLE>(file.handle); }
HANDLE UncachedHandleOf(const NewFile& file) { return reinterpret_cast<HANDLE>(file.uncachedHandle); }

// Whether a read of the new file can go past the cache: its offset, length
// and memory keep to the unit of the handle that reads so.
bool CanReadUncached(const NewFile& file, std::uint64_t position, const char* memory, DWORD length) {
    const std::uint64_t unit = file.uncachedUnit;
    return file.uncachedHandle != -1 && unit != 0 && position % unit == 0 && length % unit == 0 &&
           reinterpret_cast<std::uintptr_t>(memory) % unit == 0;
}

// Whether the new file ends at `position`, as the buffered handle sees it.
bool EndsAt(const NewFile& file, std::uint64_t position) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!Calls().getFileInformationByHandle(HandleOf(file), &information)) return false;
    return ((std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow) == position;
}

FileOutcome WriteNewFile(const NewFile& file, std::string_view bytes) {
    if (const DWORD error = WriteAll(HandleOf(file), bytes); error != 0) return Failed(error);
    return {true, {}};
}

FileOutcome FlushNewFile(const NewFile& file) {
    if (!Calls().flushFileBuffers(HandleOf(file))) return FailedCall();
    return {true, {}};
}

// Each read goes past the cache where it can; where the system refuses it,
// or gives another end of the file than the buffered handle sees, the
// buffered handle reads it again.
PieceRead ReadNewFile(const NewFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
    std::size_t filled = 0;
    bool uncachedRefused = false;
    while (filled < size) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + filled;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const std::size_t left = size - filled;
        const DWORD asked = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        const bool uncached = !uncachedRefused && CanReadUncached(file, position, buffer + filled, asked);
        DWORD got = 0;
        if (!Calls().readFile(uncached ? UncachedHandleOf(file) : HandleOf(file), buffer + filled, asked, &got,
                              &at)) {
            const DWORD error = ::GetLastError();
            if (uncached && IsUncachedRefusal(error)) {
                uncachedRefused = true;
                continue;
            }
            if (error != ERROR_HANDLE_EOF) return {false, 0, ReasonOf(error != 0 ? error : ERROR_READ_FAULT)};
            got = 0;
        }
        // An unbuffered read short of what it asked has met the end of the
        // file, which it reads in whole sectors: it counts only where it ends
        // where the buffered handle sees the end.
        if (uncached && got < asked && !EndsAt(file, position + got)) {
            uncachedRefused = true;
            continue;
        }
        if (got == 0) break;
        filled += got;
    }
    return {true, filled, {}};
}

FileOutcome GiveNewFilePermissions(const NewFile& file, const std::u16string& from) {
    DWORD error = 0;
    const std::u16string source = TargetOf(from, error);
    if (source.empty()) return Failed(error);
    const DWORD attributes = Calls().getFileAttributes(Wide(source));
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailedCall();
    if (attributes & FILE_ATTRIBUTE_ENCRYPTED) return {false, EncryptedFile};

    // The new file already has what the folder gives by inheritance; only a
    // list that differs is set.
    const SourceAccessList list(source);
    if (list.Error() != ERROR_SUCCESS) return Failed(list.Error());
    if (list.DiffersFromInheritance()) {
        if (const DWORD given = list.GiveTo(file.path); given != ERROR_SUCCESS) return {false, AccessListReason(given)};
    }

    // Hidden and system as the file was; never read-only, so that the next
    // run can replace it; no longer hidden as a new file of ours is.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = KeptAttributes(attributes);
    if (!Calls().setFileInformationByHandle(HandleOf(file), FileBasicInfo, &basic, sizeof basic)) return FailedCall();
    return {true, {}};
}

FileOutcome CloseNewFile(NewFile& file) {
    // Nothing was written through the read-back's handle: its close can lose
    // nothing, and the file's own close tells whether the file is whole.
    if (file.uncachedHandle != -1) Calls().closeHandle(UncachedHandleOf(file));
    file.uncachedHandle = -1;
    const HANDLE handle = HandleOf(file);
    file.handle = -1;
    if (handle != INVALID_HANDLE_VALUE && !Calls().closeHandle(handle)) return FailedCall();
    return {true, {}};
}

// One rename that replaces the target: at no moment is there no file of
// that name, and the new file keeps the access list it was given.
FileOutcome RenameReplacing(const std::u16string& from, const std::u16string& to) {
    // Read-only is the user's word that the file is not to change. Windows
    // refuses to replace such a file (as access denied, which would be waited
    // on as a hold), Wine replaces it: both are told the same.
    const DWORD attributes = Calls().getFileAttributes(Wide(to));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return {false, ReadOnlyFile};
    return RetryingTransientHolds(
        [&] { return Calls().moveFileEx(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); });
}

// The rename by handle that replaces a file still open, which the headers
// declare only for newer targets than the program's (Windows 10 1607 on).
constexpr auto FileRenameByHandleEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
constexpr DWORD RenameReplaceIfExists = 0x1;                                      // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD RenamePosixSemantics = 0x2;                                       // FILE_RENAME_FLAG_POSIX_SEMANTICS

// How a system without that rename refuses it: Windows before 10, FAT,
// network file systems, Wine.
bool IsRenameByHandleUnknown(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// Renames the file at `from` over `to` through a handle of its own, which
// replaces `to` even while it is open (the run's own look at it among
// them), then flushes the file under its new name, so that the rename
// reaches the disk with it; 0, or the error.
DWORD RenameByHandle(const std::u16string& from, const std::u16string& to) {
    const HANDLE file = Calls().createFile(Wide(from), DELETE | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    const std::size_t nameBytes = to.size() * sizeof(char16_t);
    std::vector<std::uint64_t> request((offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(WCHAR) + 7) / 8);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
    rename->Flags = RenameReplaceIfExists | RenamePosixSemantics;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, to.data(), nameBytes);
    DWORD error = 0;
    if (!Calls().setFileInformationByHandle(file, FileRenameByHandleEx, rename,
                                            static_cast<DWORD>(request.size() * sizeof request[0]))) {
        error = ::GetLastError();
        if (error == 0) error = ERROR_GEN_FAILURE;
    } else {
        // Done: a flush that fails leaves the rename as made, which the run
        // proves by reading the file where it stands.
        Calls().flushFileBuffers(file);
    }
    Calls().closeHandle(file);
    return error;
}

// Where the older rename replaced the file: a flush through a handle to the
// new file under its name, so that the rename reaches the disk; best effort.
void FlushRenamed(const std::u16string& path) {
    const HANDLE file = Calls().createFile(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    Calls().flushFileBuffers(file);
    Calls().closeHandle(file);
}

// The programs holding `path` open, as the Restart Manager names them
// ("Notepad, Drovik"); empty where it cannot tell.
std::u16string ProgramsHolding(const std::u16string& path) {
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (Calls().rmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
    std::u16string names;
    LPCWSTR files[] = {Wide(path)};
    if (Calls().rmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> found(4);
        for (int tries = 0; tries < 3; ++tries) {
            UINT needed = 0;
            auto count = static_cast<UINT>(found.size());
            DWORD reasons = 0;
            const DWORD error = Calls().rmGetList(session, &needed, &count, found.data(), &reasons);
            if (error == ERROR_MORE_DATA) {
                found.resize(needed);
                continue;
            }
            if (error == ERROR_SUCCESS) {
                for (UINT i = 0; i < count && i < found.size(); ++i) {
                    const std::u16string name = reinterpret_cast<const char16_t*>(found[i].strAppName);
                    if (name.empty() || names.find(name) != std::u16string::npos) continue;
                    if (!names.empty()) names += u", ";
                    names += name;
                }
            }
            break;
        }
    }
    Calls().rmEndSession(session);
    return names;
}

std::u16string InUseReason(const std::u16string& holders) {
    std::u16string reason = u"the file is in use by another program";
    if (!holders.empty()) reason += Joined(Joined(u" (", holders), u")");
    reason += u"; close Drovik or the program holding it, then start the updater again.";
    return reason;
}

ReplaceOutcome ReplaceVersion(const std::u16string& from, const std::u16string& to, const FileIdentity& version,
                              std::string_view bytes) {
    const DWORD attributes = Calls().getFileAttributes(Wide(to));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return {ReplaceStatus::Failed, ReadOnlyFile};
    bool byHandle = true;
    for (std::size_t tries = 0;; ++tries) {
        if (tries > 0) {
            if (tries > std::size(TransientHoldWaits)) break;
            Calls().sleep(TransientHoldWaits[tries - 1]);
        }
        // The last look, through a handle that lets others read and lets the
        // rename replace the file, but lets no one write to it meanwhile: a
        // program that holds it for writing already keeps this one out.
        const HANDLE look = Calls().createFile(Wide(to), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (look == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {ReplaceStatus::Changed, {}};
            if (IsTransientHold(error)) continue;
            return {ReplaceStatus::Failed, ReasonOf(error)};
        }
        const FileReadResult current = ReadOpenFile(look);
        const bool unchanged = current.status == FileReadStatus::Read && IsSameVersion(current.identity, version) &&
                               std::string_view(current.bytes.data(), current.bytes.size()) == bytes;
        DWORD error = ERROR_INVALID_PARAMETER;
        if (unchanged && byHandle) {
            error = RenameByHandle(from, to);
            byHandle = !IsRenameByHandleUnknown(error);
        }
        Calls().closeHandle(look);
        if (current.status != FileReadStatus::Read) {
            if (current.reason == FileChangedWhileReadReason) return {ReplaceStatus::Changed, {}};
            return {ReplaceStatus::Failed, current.reason};
        }
        if (!unchanged) return {ReplaceStatus::Changed, {}};
        if (error == 0) return {ReplaceStatus::Done, {}};
        if (!byHandle) {
            // The older rename replaces no file that is open, the look among
            // them: it comes just after the look is closed.
            if (Calls().moveFileEx(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                FlushRenamed(to);
                return {ReplaceStatus::Done, {}};
            }
            error = ::GetLastError();
        }
        if (!IsTransientHold(error)) return {ReplaceStatus::Failed, ReasonOf(error != 0 ? error : ERROR_GEN_FAILURE)};
    }
    return {ReplaceStatus::Failed, InUseReason(ProgramsHolding(to))};
}

// Windows has no rename that exchanges two files or that refuses a target
// in one step for the run to prove afterwards: the run then renames over
// the file, just after comparing its content.
SwapOutcome ExchangeFiles(const std::u16string&, const std::u16string&) { return {SwapStatus::Unsupported, {}}; }
SwapOutcome RenameWithoutReplacing(const std::u16string&, const std::u16string&) {
    return {SwapStatus::Unsupported, {}};
}

// Windows keeps writers out otherwise: the last look before the rename holds
// the file through a handle that lets nobody write to it.
WriterWatch WatchForWriters(const std::u16string&) { return {}; }

bool WriterCameMeanwhile(const WriterWatch&) { return false; }

void EndWriterWatch(WriterWatch& watch) { watch = {}; }

FileOutcome RemoveFile(const std::u16string& path) {
    return RetryingTransientHolds([&] { return Calls().deleteFile(Wide(path)); });
}

// MOVEFILE_WRITE_THROUGH has made the rename durable before it returned.
void FlushFolderOf(const std::u16string&) {}

std::vector<std::u16string> ListLeftoverNewFiles(const std::u16string& path, LinkUse links) {
    std::vector<std::u16string> leftovers;
    DWORD error = 0;
    const std::u16string target = TargetOf(path, error, links);
    if (target.empty()) return leftovers;
    const std::u16string directory = DirectoryOf(target);
    const std::u16string prefix = TemporaryPrefix(target);
    WIN32_FIND_DATAW found{};
    const HANDLE search = Calls().findFirstFile(Wide(directory + prefix + u"*"), &found);
    if (search == INVALID_HANDLE_VALUE) return leftovers;
    do {
        const std::u16string name = reinterpret_cast<const char16_t*>(found.cFileName);
        if (IsTemporaryName(name, prefix) &&
            !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            leftovers.push_back(directory + name);
    } while (Calls().findNextFile(search, &found));
    Calls().findClose(search);
    return leftovers;
}

}  // namespace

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

void AddFileOperationsTo(UpdateRunPlatform& platform) {
    platform.getExecutableDirectory = GetExecutableDirectory;
    platform.identifyFile = IdentifyFile;
    platform.readWholeFile = ReadWholeFile;
    platform.readFileInPieces = ReadFileInPieces;
    platform.checkReplaceable = CheckReplaceable;
    platform.createNewFileBeside = CreateNewFileBeside;
    platform.writeNewFile = WriteNewFile;
    platform.flushNewFile = FlushNewFile;
    platform.readNewFile = ReadNewFile;
    platform.giveNewFilePermissions = GiveNewFilePermissions;
    platform.closeNewFile = CloseNewFile;
    platform.renameReplacing = RenameReplacing;
    platform.replaceVersion = ReplaceVersion;
    platform.exchangeFiles = ExchangeFiles;
    platform.renameWithoutReplacing = RenameWithoutReplacing;
    platform.removeFile = RemoveFile;
    platform.flushFolderOf = FlushFolderOf;
    platform.watchForWriters = WatchForWriters;
    platform.writerCameMeanwhile = WriterCameMeanwhile;
    platform.endWriterWatch = EndWriterWatch;
    platform.listLeftoverNewFiles = ListLeftoverNewFiles;
}
