// The Win32 calls behind ListProgramsRunningFrom, reached through one table
// so that a test can give it any list of processes.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include "os/windows/resolved_path.h"

struct RunningProgramCalls {
    HANDLE(WINAPI* createToolhelp32Snapshot)(DWORD flags, DWORD processId);
    BOOL(WINAPI* process32First)(HANDLE snapshot, LPPROCESSENTRY32W entry);
    BOOL(WINAPI* process32Next)(HANDLE snapshot, LPPROCESSENTRY32W entry);
    HANDLE(WINAPI* openProcess)(DWORD access, BOOL inherit, DWORD processId);
    BOOL(WINAPI* queryFullProcessImageName)(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
    DWORD(WINAPI* getCurrentProcessId)();
    DWORD(WINAPI* getFullPathName)(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
    BOOL(WINAPI* closeHandle)(HANDLE handle);
    HANDLE(WINAPI* findFirstFile)(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* findNextFile)(HANDLE search, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* findClose)(HANDLE search);
    PathResolvingCalls paths;  // its CreateFileW also opens each executable to see whether it runs
};

RunningProgramCalls RealRunningProgramCalls();

// The table ListProgramsRunningFrom calls through; the real calls until a
// test assigns others.
RunningProgramCalls& ActiveRunningProgramCalls();
