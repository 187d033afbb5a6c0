// A path as the file system itself names what it leads to: long names for
// 8.3 ones, the real volume for a SUBST drive, the target of a link, the
// letter case on disk. Two spellings of one file or folder resolve alike.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "os/windows/system_calls.h"

// The full form of a path, the current directory put in front of a relative
// one, through the caller's GetFullPathNameW; a path in the long form is
// already full. Empty, with `error` set, when the system cannot make it.
using GetFullPathNameCall = DWORD(WINAPI*)(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
std::u16string FullPath(const std::u16string& path, GetFullPathNameCall getFullPathName, DWORD& error);

// The resolved path of an existing file or folder, in the long form
// (\\?\C:\…, \\?\UNC\server\share\…), through the caller's table of calls;
// empty, with `error` set, when it cannot be opened or named.
std::u16string ResolvedPath(const std::u16string& path, const WindowsSystemCalls& calls, DWORD& error);

// The path without its long-form prefix (\\?\UNC\ back to \\) and without
// separators at its end, for comparing and showing.
std::u16string PlainPath(std::u16string_view path);

// Whether two paths name the same place as the file system compares names:
// without regard to letter case, after PlainPath.
bool SamePath(std::u16string_view first, std::u16string_view second);

// The folder part of a path, up to and without its last separator.
std::u16string_view FolderOf(std::u16string_view path);
