// What the tests of the Windows file layer share: scratch folders on the real
// file system, raw reads and writes that bypass the layer under test, and
// the list of a folder's entries, hidden ones included.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

inline std::u16string FromWide(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

// A new empty folder under the current directory, with its full path ending
// in '\'.
inline std::u16string NewFolder(const char* purpose = "files-windows") {
    static int counter = 0;
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    // Process ids repeat from one run to the next under Wine, and two test
    // programs run side by side can start within one tick: a folder is named
    // by both, and made anew until it is this process's own.
    static const std::string run =
        std::to_string(::GetTickCount64()) + "-" + std::to_string(::GetCurrentProcessId());
    for (;;) {
        const std::u16string folder = FromWide(current) + u"\\" + U16(purpose) + u"-" +
                                      U16(run + "-" + std::to_string(++counter));
        if (::CreateDirectoryW(Wide(folder), nullptr) || ::GetLastError() != ERROR_ALREADY_EXISTS)
            return folder + u"\\";
    }
}

inline bool WriteBytes(const std::u16string& path, const std::string& bytes) {
    const HANDLE file =
        ::CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool done = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                      written == bytes.size();
    return ::CloseHandle(file) && done;
}

// A file's bytes, or nothing when no file can be read there.
inline std::optional<std::string> ReadIfThere(const std::u16string& path) {
    const HANDLE file = ::CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    ::CloseHandle(file);
    return bytes;
}

struct FolderEntry {
    std::u16string name;
    DWORD attributes = 0;
};

inline std::vector<FolderEntry> FolderContent(const std::u16string& folder) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Wide(folder + u"*"), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::u16string name = FromWide(found.cFileName);
        if (name != u"." && name != u"..") entries.push_back({name, found.dwFileAttributes});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
}

inline std::vector<std::u16string> FolderEntries(const std::u16string& folder) {
    std::vector<std::u16string> names;
    for (const FolderEntry& entry : FolderContent(folder)) names.push_back(entry.name);
    return names;
}

// Removes a scratch folder and everything in it, read-only files included.
inline void RemoveFolder(const std::u16string& folder) {
    for (const FolderEntry& entry : FolderContent(folder)) {
        const std::u16string path = folder + entry.name;
        ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);
        if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveFolder(path + u"\\");
        else ::DeleteFileW(Wide(path));
    }
    ::RemoveDirectoryW(Wide(folder));
}
