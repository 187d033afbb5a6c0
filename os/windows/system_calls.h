// The Win32 calls behind the Windows file operations, the lock, the settings
// location and the running programs, reached through one table. The program
// always runs on the real calls; a test puts wrappers in their place to make
// any one call fail or move fewer bytes than asked, and checks that the
// configuration file survives it, or stands in for the system (its
// environment, token, registry, session and processes) to give the settings
// location and the running programs any answer.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <restartmanager.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

struct WindowsSystemCalls {
    HANDLE(WINAPI* createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* readFile)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped);
    BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI* flushFileBuffers)(HANDLE file);
    BOOL(WINAPI* closeHandle)(HANDLE handle);
    DWORD(WINAPI* getFileType)(HANDLE file);
    BOOL(WINAPI* getFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
    BOOL(WINAPI* getFileInformationByHandleEx)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                               DWORD size);
    BOOL(WINAPI* moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags);
    DWORD(WINAPI* getFileAttributes)(LPCWSTR path);
    DWORD(WINAPI* getNamedSecurityInfo)(LPCWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                                        PSID* group, PACL* access, PACL* audit, PSECURITY_DESCRIPTOR* descriptor);
    DWORD(WINAPI* setSecurityInfo)(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION given, PSID owner,
                                   PSID group, PACL access, PACL audit);
    BOOL(WINAPI* setFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                             DWORD size);
    VOID(WINAPI* sleep)(DWORD milliseconds);
    BOOL(WINAPI* deleteFile)(LPCWSTR path);
    DWORD(WINAPI* getFullPathName)(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
    DWORD(WINAPI* getFinalPathNameByHandle)(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags);
    DWORD(WINAPI* getModuleFileName)(HMODULE module, LPWSTR buffer, DWORD size);
    HANDLE(WINAPI* findFirstFile)(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* findNextFile)(HANDLE search, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* findClose)(HANDLE search);
    HANDLE(WINAPI* createMutex)(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
    DWORD(WINAPI* waitForSingleObject)(HANDLE handle, DWORD milliseconds);
    BOOL(WINAPI* releaseMutex)(HANDLE mutex);
    // The Restart Manager, which names the programs holding a file.
    DWORD(WINAPI* rmStartSession)(DWORD* session, DWORD flags, WCHAR key[]);
    DWORD(WINAPI* rmRegisterResources)(DWORD session, UINT files, LPCWSTR fileNames[], UINT applications,
                                       RM_UNIQUE_PROCESS processes[], UINT services, LPCWSTR serviceNames[]);
    DWORD(WINAPI* rmGetList)(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO found[], LPDWORD reasons);
    DWORD(WINAPI* rmEndSession)(DWORD session);
    // Where Drovik keeps its settings: the environment, the token, the
    // registry's compatibility layers and profiles, the user signed in to
    // the session.
    DWORD(WINAPI* getEnvironmentVariable)(LPCWSTR name, LPWSTR buffer, DWORD size);
    BOOL(WINAPI* openProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL(WINAPI* getTokenInformation)
    (HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size, PDWORD returned);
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
    // Which programs run: the processes and their images.
    HANDLE(WINAPI* createToolhelp32Snapshot)(DWORD flags, DWORD processId);
    BOOL(WINAPI* process32First)(HANDLE snapshot, LPPROCESSENTRY32W entry);
    BOOL(WINAPI* process32Next)(HANDLE snapshot, LPPROCESSENTRY32W entry);
    HANDLE(WINAPI* openProcess)(DWORD access, BOOL inherit, DWORD processId);
    BOOL(WINAPI* queryFullProcessImageName)(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
    DWORD(WINAPI* getCurrentProcessId)();
};

// The calls of the system, as they are.
WindowsSystemCalls RealWindowsSystemCalls();

// The table that those primitives call through; it holds the real calls
// until something is assigned to it.
WindowsSystemCalls& ActiveWindowsSystemCalls();
