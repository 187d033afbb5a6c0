// The Win32 calls behind FindVirtualStoreCopy, reached through one table so
// that a test can give it any environment, file system and token.
#pragma once

#include <windows.h>

#include "os/windows/resolved_path.h"

struct SettingsLocationCalls {
    DWORD(WINAPI* getEnvironmentVariable)(LPCWSTR name, LPWSTR buffer, DWORD size);
    DWORD(WINAPI* getFullPathName)(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
    DWORD(WINAPI* getFileAttributes)(LPCWSTR path);
    BOOL(WINAPI* openProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL(WINAPI* getTokenInformation)
    (HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size, PDWORD returned);
    BOOL(WINAPI* closeHandle)(HANDLE handle);
    PathResolvingCalls paths;
};

SettingsLocationCalls RealSettingsLocationCalls();

// The table FindVirtualStoreCopy calls through; the real calls until a test
// assigns others.
SettingsLocationCalls& ActiveSettingsLocationCalls();
