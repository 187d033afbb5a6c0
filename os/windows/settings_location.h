// The Win32 calls behind FindVirtualStoreCopy and ReadVirtualizationFacts,
// reached through one table so that a test can give them any environment,
// file system, token, registry, session and program file.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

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
    // The facts: the registry's compatibility layers and profiles, the user
    // signed in to the session, and the program's own file.
    LSTATUS(WINAPI* regOpenKeyEx)(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY opened);
    LSTATUS(WINAPI* regQueryValueEx)
    (HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
    LSTATUS(WINAPI* regCloseKey)(HKEY key);
    BOOL(WINAPI* wtsQuerySessionInformation)
    (HANDLE server, DWORD session, WTS_INFO_CLASS kind, LPWSTR* buffer, DWORD* size);
    void(WINAPI* wtsFreeMemory)(PVOID memory);
    BOOL(WINAPI* lookupAccountName)
    (LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidSize, LPWSTR domain, LPDWORD domainSize,
     PSID_NAME_USE use);
    BOOL(WINAPI* readFile)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped);
};

SettingsLocationCalls RealSettingsLocationCalls();

// The table FindVirtualStoreCopy calls through; the real calls until a test
// assigns others.
SettingsLocationCalls& ActiveSettingsLocationCalls();
