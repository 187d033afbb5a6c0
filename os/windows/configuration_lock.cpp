// Runs one at a time on Windows: a named mutex stands for the configuration
// file, through the table of system_calls.h so that a test can make it fail.
#include <windows.h>

#include <cstdint>
#include <string>

#include "os/windows/resolved_path.h"
#include "os/windows/system_calls.h"
#include "os/windows/system_error.h"
#include "os/system_table.h"

namespace {

const WindowsSystemCalls& Calls() { return ActiveWindowsSystemCalls(); }

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string ReasonOf(DWORD error) { return SystemErrorText(error); }

// The full form of a path, the current directory put in front of a relative
// one; empty with `error` set when the system cannot make it.
std::u16string FullPath(const std::u16string& path, DWORD& error) {
    return ::FullPath(path, Calls().getFullPathName, error);
}

// The path that every spelling of the file shares (8.3 names, a SUBST drive,
// a mapped network drive against its UNC path, a link): the file itself as
// the file system names it, or, before it exists, its folder so named and
// its own name; as given when neither can be opened.
std::u16string SharedSpelling(const std::u16string& full) {
    DWORD error = 0;
    if (std::u16string file = ResolvedPath(full, Calls(), error); !file.empty()) return file;
    const std::u16string_view folder = FolderOf(full);
    if (folder.empty()) return full;
    std::u16string resolved = ResolvedPath(std::u16string(folder), Calls(), error);
    if (resolved.empty()) return full;
    resolved += std::u16string_view(full).substr(folder.size());  // the separator and the name
    return resolved;
}

// The name of the mutex that stands for a configuration file: its shared
// spelling, in capitals as the file system compares names, with '/' for '\'
// (a backslash would name a namespace), or a hash of it when too long.
std::u16string LockName(const std::u16string& configurationPath, DWORD& error) {
    const std::u16string full = FullPath(configurationPath, error);
    if (full.empty()) return {};
    std::u16string path = SharedSpelling(full);
    if (path.starts_with(u"\\\\?\\UNC\\")) path = Joined(u"\\\\", std::u16string_view(path).substr(8));
    else if (path.starts_with(u"\\\\?\\")) path = path.substr(4);
    ::CharUpperBuffW(reinterpret_cast<wchar_t*>(path.data()), static_cast<DWORD>(path.size()));
    for (char16_t& c : path)
        if (c == u'\\') c = u'/';
    const std::u16string prefix = u"Local\\DrovikIniUpdater:";
    if (prefix.size() + path.size() < MAX_PATH) return prefix + path;
    std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
    for (const char16_t c : path) {
        hash = (hash ^ (c & 0xFFu)) * 0x100000001B3u;
        hash = (hash ^ (c >> 8)) * 0x100000001B3u;
    }
    std::u16string name = prefix + u"hash:";
    for (int shift = 60; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(hash >> shift) & 0xFu];
    return name;
}

ConfigurationLock LockConfiguration(const std::u16string& configurationPath, std::uint32_t milliseconds) {
    ConfigurationLock lock;
    DWORD error = 0;
    const std::u16string name = LockName(configurationPath, error);
    if (name.empty()) {
        lock.reason = ReasonOf(error);
        return lock;
    }
    const HANDLE mutex = Calls().createMutex(nullptr, FALSE, Wide(name));
    if (mutex == nullptr) {
        lock.reason = ReasonOf(::GetLastError());
        return lock;
    }
    // An abandoned mutex was held by a run that died: the file is ours now,
    // and whole, since every change to it is atomic.
    const DWORD waited =
        Calls().waitForSingleObject(mutex, milliseconds == WaitForever ? INFINITE : static_cast<DWORD>(milliseconds));
    if (waited == WAIT_TIMEOUT && milliseconds != WaitForever) {
        lock.busy = true;
        Calls().closeHandle(mutex);
        return lock;
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        lock.reason = ReasonOf(waited == WAIT_FAILED ? ::GetLastError() : ERROR_TIMEOUT);
        Calls().closeHandle(mutex);
        return lock;
    }
    lock.held = true;
    lock.handle = reinterpret_cast<std::intptr_t>(mutex);
    return lock;
}

void UnlockConfiguration(ConfigurationLock& lock) {
    if (lock.held) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(lock.handle);
        Calls().releaseMutex(mutex);
        Calls().closeHandle(mutex);
    }
    lock.held = false;
    lock.handle = -1;
}

}  // namespace

void AddConfigurationLockTo(UpdateRunPlatform& platform) {
    platform.lockConfiguration = LockConfiguration;
    platform.unlockConfiguration = UnlockConfiguration;
}
