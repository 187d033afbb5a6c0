#include "os/windows/resolved_path.h"

std::u16string FullPath(const std::u16string& path, GetFullPathNameCall getFullPathName, DWORD& error) {
    if (path.starts_with(u"\\\\?\\")) return path;
    std::u16string full(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = getFullPathName(reinterpret_cast<const wchar_t*>(path.c_str()),
                                             static_cast<DWORD>(full.size()), reinterpret_cast<wchar_t*>(full.data()),
                                             nullptr);
        if (length == 0) {
            error = ::GetLastError();
            return {};
        }
        // Success returns the length without the terminator, so it is below the buffer size: 259
        // characters fit in 260, while 260 return 261 and go round again.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // the length needed, terminator included
    }
}

std::u16string ResolvedPath(const std::u16string& path, const WindowsSystemCalls& calls, DWORD& error) {
    // Asking only for attributes opens a file whatever others share, and a
    // folder too with backup semantics.
    const HANDLE handle = calls.createFile(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return {};
    }
    std::u16string resolved(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length =
            calls.getFinalPathNameByHandle(handle, reinterpret_cast<wchar_t*>(resolved.data()),
                                           static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = ::GetLastError();
            resolved.clear();
            break;
        }
        if (length < resolved.size()) {
            resolved.resize(length);
            break;
        }
        resolved.resize(length);  // the length needed, terminator included
    }
    calls.closeHandle(handle);
    return resolved;
}

std::u16string PlainPath(std::u16string_view path) {
    std::u16string plain(path);
    // Tested first, since the shorter prefix matches these too. Erasing six characters from index
    // 2 turns \\?\UNC\server\share into \\server\share.
    if (plain.starts_with(u"\\\\?\\UNC\\"))
        plain.erase(2, 6);
    else if (plain.starts_with(u"\\\\?\\"))
        plain.erase(0, 4);
    while (!plain.empty() && (plain.back() == u'\\' || plain.back() == u'/')) plain.pop_back();
    return plain;
}

bool SamePath(std::u16string_view first, std::u16string_view second) {
    const std::u16string a = PlainPath(first);
    const std::u16string b = PlainPath(second);
    // A failed comparison returns 0, so it counts as different.
    return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                  reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

std::u16string_view FolderOf(std::u16string_view path) {
    // The view points into the caller's text. C:\a.exe gives C:, which is also what PlainPath
    // makes of C:\.
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? std::u16string_view() : path.substr(0, separator);
}
