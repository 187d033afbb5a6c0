// Whole runs of the updater on the real file system (under Wine in our
// tests), through the table of Win32 calls, in a folder that is both the
// current directory and the program's.
//
// Every call that a clean run makes is spoiled in turn, in each way: it fails
// with an error the system really gives, or moves fewer bytes than asked.
// Whatever goes wrong, "Drovik.ini" is wholly old or wholly new and present;
// a failure before the backup is renamed into place leaves the earlier
// backup byte for byte and Drovik.ini old, and one between the two renames
// leaves the new backup (the bytes read) and Drovik.ini old; no new file of
// ours is left; and the box tells what really happened. Then the folder's
// start states, another program's edit made during the run, and an
// encrypted file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "os/os.h"
#include "os/windows/system_calls.h"
#include "run/update_run.h"
#include "windows_test_support.h"

namespace {

enum class Fault { None, Error, ShortTransfer, Abandoned };

// Which call of the run goes wrong, and how; what the run called.
struct FaultPlan {
    long callToSpoil = 0;  // counted from 1; 0 spoils none
    Fault fault = Fault::None;
    DWORD error = 0;
    std::vector<std::string> callNames;
    long callToDisturb = 0;         // counted from 1; 0 disturbs none
    std::function<void()> disturb;  // done just before that call, outside the layer
    std::u16string encrypted;       // GetFileAttributesW says the file of this name is encrypted
    bool realWaits = false;         // the waits between tries are slept, for another program to act meanwhile
    std::vector<HANDLE> uncached = {};  // the handles opened to read past the cache (FILE_FLAG_NO_BUFFERING)
    std::uint64_t bytesUncached = 0;    // read through them
};

FaultPlan plan;
const WindowsSystemCalls realCalls = RealWindowsSystemCalls();

Fault CountCall(const char* name) {
    plan.callNames.emplace_back(name);
    if (static_cast<long>(plan.callNames.size()) == plan.callToDisturb && plan.disturb) plan.disturb();
    return static_cast<long>(plan.callNames.size()) == plan.callToSpoil ? plan.fault : Fault::None;
}

// What a spoiled call gives back: its failure value, with the error set.
template <typename Result>
Result Failed(Result failure) {
    ::SetLastError(plan.error);
    return failure;
}

DWORD Shortened(DWORD size) { return size > 1 ? size / 2 : size; }

HANDLE WINAPI SpoiledCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (CountCall("CreateFileW") != Fault::None) return Failed(INVALID_HANDLE_VALUE);
    const HANDLE file = realCalls.createFile(path, access, share, security, disposition, flags, templateFile);
    if ((flags & FILE_FLAG_NO_BUFFERING) && file != INVALID_HANDLE_VALUE) plan.uncached.push_back(file);
    return file;
}
BOOL WINAPI SpoiledReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
    const Fault fault = CountCall("ReadFile");
    if (fault == Fault::ShortTransfer) return realCalls.readFile(file, buffer, Shortened(size), got, overlapped);
    if (fault != Fault::None) return Failed(FALSE);
    const BOOL read = realCalls.readFile(file, buffer, size, got, overlapped);
    if (read && std::find(plan.uncached.begin(), plan.uncached.end(), file) != plan.uncached.end())
        plan.bytesUncached += *got;
    return read;
}
BOOL WINAPI SpoiledWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    const Fault fault = CountCall("WriteFile");
    if (fault == Fault::ShortTransfer) return realCalls.writeFile(file, buffer, Shortened(size), written, overlapped);
    if (fault != Fault::None) return Failed(FALSE);
    return realCalls.writeFile(file, buffer, size, written, overlapped);
}
BOOL WINAPI SpoiledFlushFileBuffers(HANDLE file) {
    if (CountCall("FlushFileBuffers") != Fault::None) return Failed(FALSE);
    return realCalls.flushFileBuffers(file);
}
BOOL WINAPI SpoiledCloseHandle(HANDLE handle) {
    // A handle whose last write could not be completed is closed all the same.
    if (CountCall("CloseHandle") != Fault::None) {
        realCalls.closeHandle(handle);
        return Failed(FALSE);
    }
    return realCalls.closeHandle(handle);
}
DWORD WINAPI SpoiledGetFileType(HANDLE file) {
    if (CountCall("GetFileType") != Fault::None) return Failed<DWORD>(FILE_TYPE_UNKNOWN);
    return realCalls.getFileType(file);
}
BOOL WINAPI SpoiledGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (CountCall("GetFileInformationByHandle") != Fault::None) return Failed(FALSE);
    return realCalls.getFileInformationByHandle(file, information);
}
BOOL WINAPI SpoiledGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                                DWORD size) {
    if (CountCall("GetFileInformationByHandleEx") != Fault::None) return Failed(FALSE);
    return realCalls.getFileInformationByHandleEx(file, kind, information, size);
}
BOOL WINAPI SpoiledMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (CountCall("MoveFileExW") != Fault::None) return Failed(FALSE);
    return realCalls.moveFileEx(from, to, flags);
}
bool EndsWithName(LPCWSTR path, const std::u16string& name) {
    const std::u16string full = FromWide(path);
    return !name.empty() && full.size() > name.size() && full.ends_with(name) &&
           full[full.size() - name.size() - 1] == u'\\';
}
DWORD WINAPI SpoiledGetFileAttributes(LPCWSTR path) {
    if (CountCall("GetFileAttributesW") != Fault::None) return Failed<DWORD>(INVALID_FILE_ATTRIBUTES);
    const DWORD attributes = realCalls.getFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && EndsWithName(path, plan.encrypted))
        return attributes | FILE_ATTRIBUTE_ENCRYPTED;
    return attributes;
}
DWORD WINAPI SpoiledGetNamedSecurityInfo(LPCWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted,
                                         PSID* owner, PSID* group, PACL* access, PACL* audit,
                                         PSECURITY_DESCRIPTOR* descriptor) {
    // These return the error rather than set it.
    if (CountCall("GetNamedSecurityInfoW") != Fault::None) return plan.error;
    return realCalls.getNamedSecurityInfo(path, type, wanted, owner, group, access, audit, descriptor);
}
DWORD WINAPI SpoiledSetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION given, PSID owner,
                                    PSID group, PACL access, PACL audit) {
    if (CountCall("SetSecurityInfo") != Fault::None) return plan.error;
    return realCalls.setSecurityInfo(handle, type, given, owner, group, access, audit);
}
BOOL WINAPI SpoiledSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                              DWORD size) {
    if (CountCall("SetFileInformationByHandle") != Fault::None) return Failed(FALSE);
    return realCalls.setFileInformationByHandle(file, kind, information, size);
}
// The waits between tries are not slept: a spoiled call fails once.
VOID WINAPI SkippedSleep(DWORD milliseconds) {
    if (plan.realWaits) realCalls.sleep(milliseconds);
}
BOOL WINAPI SpoiledDeleteFile(LPCWSTR path) {
    if (CountCall("DeleteFileW") != Fault::None) return Failed(FALSE);
    return realCalls.deleteFile(path);
}
DWORD WINAPI SpoiledGetFullPathName(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
    if (CountCall("GetFullPathNameW") != Fault::None) return Failed<DWORD>(0);
    return realCalls.getFullPathName(path, size, buffer, filePart);
}
DWORD WINAPI SpoiledGetFinalPathNameByHandle(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags) {
    if (CountCall("GetFinalPathNameByHandleW") != Fault::None) return Failed<DWORD>(0);
    return realCalls.getFinalPathNameByHandle(file, buffer, size, flags);
}
DWORD WINAPI SpoiledGetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
    if (CountCall("GetModuleFileNameW") != Fault::None) return Failed<DWORD>(0);
    return realCalls.getModuleFileName(module, buffer, size);
}
HANDLE WINAPI SpoiledFindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    if (CountCall("FindFirstFileW") != Fault::None) return Failed(INVALID_HANDLE_VALUE);
    return realCalls.findFirstFile(pattern, found);
}
BOOL WINAPI SpoiledFindNextFile(HANDLE search, LPWIN32_FIND_DATAW found) {
    if (CountCall("FindNextFileW") != Fault::None) return Failed(FALSE);
    return realCalls.findNextFile(search, found);
}
BOOL WINAPI SpoiledFindClose(HANDLE search) {
    if (CountCall("FindClose") != Fault::None) {
        realCalls.findClose(search);
        return Failed(FALSE);
    }
    return realCalls.findClose(search);
}
HANDLE WINAPI SpoiledCreateMutex(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name) {
    if (CountCall("CreateMutexW") != Fault::None) return Failed<HANDLE>(nullptr);
    return realCalls.createMutex(security, initialOwner, name);
}
DWORD WINAPI SpoiledWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const Fault fault = CountCall("WaitForSingleObject");
    // The run that held the mutex died: the wait returns with it held.
    if (fault == Fault::Abandoned) {
        const DWORD waited = realCalls.waitForSingleObject(handle, milliseconds);
        return waited == WAIT_OBJECT_0 ? WAIT_ABANDONED : waited;
    }
    if (fault != Fault::None) return Failed<DWORD>(WAIT_FAILED);
    return realCalls.waitForSingleObject(handle, milliseconds);
}
BOOL WINAPI SpoiledReleaseMutex(HANDLE mutex) {
    if (CountCall("ReleaseMutex") != Fault::None) return Failed(FALSE);
    return realCalls.releaseMutex(mutex);
}

WindowsSystemCalls SpoilingCalls() {
    WindowsSystemCalls calls = realCalls;
    calls.createFile = SpoiledCreateFile;
    calls.readFile = SpoiledReadFile;
    calls.writeFile = SpoiledWriteFile;
    calls.flushFileBuffers = SpoiledFlushFileBuffers;
    calls.closeHandle = SpoiledCloseHandle;
    calls.getFileType = SpoiledGetFileType;
    calls.getFileInformationByHandle = SpoiledGetFileInformationByHandle;
    calls.getFileInformationByHandleEx = SpoiledGetFileInformationByHandleEx;
    calls.moveFileEx = SpoiledMoveFileEx;
    calls.getFileAttributes = SpoiledGetFileAttributes;
    calls.getNamedSecurityInfo = SpoiledGetNamedSecurityInfo;
    calls.setSecurityInfo = SpoiledSetSecurityInfo;
    calls.setFileInformationByHandle = SpoiledSetFileInformationByHandle;
    calls.sleep = SkippedSleep;
    calls.deleteFile = SpoiledDeleteFile;
    calls.getFullPathName = SpoiledGetFullPathName;
    calls.getFinalPathNameByHandle = SpoiledGetFinalPathNameByHandle;
    calls.getModuleFileName = SpoiledGetModuleFileName;
    calls.findFirstFile = SpoiledFindFirstFile;
    calls.findNextFile = SpoiledFindNextFile;
    calls.findClose = SpoiledFindClose;
    calls.createMutex = SpoiledCreateMutex;
    calls.waitForSingleObject = SpoiledWaitForSingleObject;
    calls.releaseMutex = SpoiledReleaseMutex;
    calls.rmStartSession = realCalls.rmStartSession;
    calls.rmRegisterResources = realCalls.rmRegisterResources;
    calls.rmGetList = realCalls.rmGetList;
    calls.rmEndSession = realCalls.rmEndSession;
    return calls;
}

// The errors each call may plausibly meet, and whether it can move fewer
// bytes than asked.
struct CallFaults {
    std::string call;
    std::vector<DWORD> errors;
    bool canFallShort = false;
};

const std::vector<CallFaults>& FaultsOfEachCall() {
    static const std::vector<CallFaults> table = {
        {"CreateFileW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_PROTECT, ERROR_DISK_FULL}},
        {"ReadFile", {ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED}, true},
        {"WriteFile", {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_LOCK_VIOLATION, ERROR_WRITE_PROTECT}, true},
        {"FlushFileBuffers", {ERROR_DISK_FULL, ERROR_WRITE_PROTECT, ERROR_ACCESS_DENIED}},
        {"CloseHandle", {ERROR_DISK_FULL}},
        {"SetFilePointerEx", {ERROR_ACCESS_DENIED}},
        {"GetFileSizeEx", {ERROR_ACCESS_DENIED}},
        {"GetFileType", {ERROR_ACCESS_DENIED}},
        {"GetFileInformationByHandle", {ERROR_ACCESS_DENIED}},
        {"GetFileInformationByHandleEx", {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER}},
        {"MoveFileExW",
         {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_WRITE_PROTECT, ERROR_DISK_FULL,
          ERROR_NOT_SAME_DEVICE}},
        {"GetFileAttributesW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
        {"GetNamedSecurityInfoW", {ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED}},
        {"SetSecurityInfo", {ERROR_ACCESS_DENIED, ERROR_PRIVILEGE_NOT_HELD}},
        {"SetFileInformationByHandle", {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_INVALID_PARAMETER}},
        {"DeleteFileW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_PROTECT}},
        {"GetFullPathNameW", {ERROR_FILENAME_EXCED_RANGE}},
        {"GetFinalPathNameByHandleW", {ERROR_ACCESS_DENIED}},
        {"GetModuleFileNameW", {ERROR_ACCESS_DENIED}},
        {"FindFirstFileW", {ERROR_ACCESS_DENIED}},
        {"FindNextFileW", {ERROR_ACCESS_DENIED}},
        {"FindClose", {ERROR_ACCESS_DENIED}},
        {"CreateMutexW", {ERROR_ACCESS_DENIED}},
        {"WaitForSingleObject", {ERROR_ACCESS_DENIED}},
        {"ReleaseMutex", {ERROR_ACCESS_DENIED}},
    };
    return table;
}

// Errors that another program's brief hold gives, which the renames and
// removals try again after.
bool IsTransientHold(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

struct PlannedFault {
    Fault fault;
    DWORD error;
};

std::vector<PlannedFault> FaultsFor(const std::string& call) {
    std::vector<PlannedFault> faults;
    for (const CallFaults& entry : FaultsOfEachCall()) {
        if (entry.call != call) continue;
        for (const DWORD error : entry.errors) faults.push_back({Fault::Error, error});
        if (entry.canFallShort) faults.push_back({Fault::ShortTransfer, 0});
        if (call == "WaitForSingleObject") faults.push_back({Fault::Abandoned, 0});
    }
    return faults;
}

std::string Describe(const PlannedFault& planned) {
    switch (planned.fault) {
        case Fault::Error: return "error " + std::to_string(planned.error);
        case Fault::ShortTransfer: return "short transfer";
        case Fault::Abandoned: return "mutex abandoned by another run";
        default: return "none";
    }
}

struct Box {
    std::u16string text;
    unsigned style = 0;
};

struct RunResult {
    int status = -1;
    std::vector<Box> boxes;
    std::optional<std::string> configuration;  // the program folder's Drovik.ini
    std::optional<std::string> backup;         // and its Drovik.ini.v012
    std::vector<std::u16string> names;         // everything in the program's folder
};

// A primitive of the run made on the real calls, whatever table is active
// meanwhile, which is put back after it.
template <typename Primitive>
Primitive OnRealCalls(Primitive primitive) {
    return [primitive](const auto&... arguments) {
        const WindowsSystemCalls active = ActiveWindowsSystemCalls();
        ActiveWindowsSystemCalls() = realCalls;
        auto result = primitive(arguments...);
        ActiveWindowsSystemCalls() = active;
        return result;
    };
}

// One whole run, answering OK, started in `current` with the program in
// `programFolder`, through the spoiling table under `planned`. Only the
// file operations and the lock meet it: where Drovik keeps its settings and
// which programs run are asked on the real calls, which their own tests
// stand in for, so that the processes that come and go meanwhile change
// no run's count of calls.
RunResult RunIn(const std::u16string& current, const std::u16string& programFolder, FaultPlan planned) {
    RunResult result;
    UpdateRunPlatform platform = NativeUpdateRunPlatform();
    platform.findVirtualStoreCopy = OnRealCalls(platform.findVirtualStoreCopy);
    platform.readVirtualizationFacts = OnRealCalls(platform.readVirtualizationFacts);
    platform.listProgramsRunningFrom = OnRealCalls(platform.listProgramsRunningFrom);
    platform.findExecutablesInUse = OnRealCalls(platform.findExecutablesInUse);
    platform.showMessageBox = [&](std::u16string_view text, std::u16string_view, unsigned style) {
        result.boxes.push_back({std::u16string(text), style});
        return MessageAnswer::Ok;
    };
    platform.getExecutableDirectory = [programFolder] { return PathResult{true, programFolder}; };

    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ::SetCurrentDirectoryW(Wide(current));
    plan = std::move(planned);
    ActiveWindowsSystemCalls() = SpoilingCalls();
    result.status = RunUpdateOn(platform);
    ActiveWindowsSystemCalls() = RealWindowsSystemCalls();
    ::SetCurrentDirectoryW(previous);

    result.configuration = ReadIfThere(programFolder + u"Drovik.ini");
    result.backup = ReadIfThere(programFolder + u"Drovik.ini.v012");
    result.names = FolderEntries(programFolder);
    std::sort(result.names.begin(), result.names.end());
    return result;
}

// A new file of ours for Drovik.ini or its backup.
bool IsTemporaryName(const std::u16string& name) {
    for (const std::u16string_view prefix : {u".Drovik.ini.~update-", u".Drovik.ini.v012.~update-"}) {
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char16_t c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        });
    }
    return false;
}

// The box of a run that could not update: the error style, and one line
// after the first that says why, in words that are really the reason.
void ExpectFailureBox(const Box& box, std::u16string_view saying = {}) {
    EXPECT_EQ(box.style, MessageOk | MessageIconError);
    ASSERT_TRUE(box.text.starts_with(UpdateFailedText)) << U8(box.text);
    const std::u16string reason = box.text.substr(UpdateFailedText.size());
    EXPECT_TRUE(reason.size() > 1 && reason.back() == u'\n') << U8(reason);
    EXPECT_EQ(reason.find_first_of(u"\r\n"), reason.size() - 1) << "not one line: " << U8(reason);
    EXPECT_EQ(reason.find(u"unknown error"), std::u16string::npos) << U8(reason);
    if (!saying.empty()) {
        EXPECT_NE(reason.find(saying), std::u16string::npos) << U8(reason);
    }
}

constexpr std::u16string_view ChangedWords = u"changed while it was being";

struct Scenario {
    const char* name;
    const char* fixture;            // becomes Drovik.ini
    const char* earlierBackup;      // an existing Drovik.ini.v012, or null
    const char16_t* leftover;       // a new file left by a killed run, or null
    std::u16string_view doneText;   // the box of a run that went through
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

struct WindowsFaultInjection : testing::TestWithParam<Scenario> {
    std::u16string folder;
    std::string original;
    std::string converted;
    std::optional<std::string> earlier;

    void SetUp() override {
        folder = NewFolder("faults-windows");
        original = ReadFixture(std::string("faults/") + GetParam().fixture);
        ASSERT_FALSE(original.empty());
        converted = ConvertWholeFile(original).bytes;
        // Only a file in the new layout is left as it is.
        ASSERT_EQ(converted == original, GetParam().doneText == AlreadyUpdatedText);
        if (GetParam().earlierBackup) earlier = GetParam().earlierBackup;
    }

    void TearDown() override { RemoveFolder(folder); }

    RunResult Run(FaultPlan planned) {
        for (const FolderEntry& entry : FolderContent(folder)) {
            ::SetFileAttributesW(Wide(folder + entry.name), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(Wide(folder + entry.name));
        }
        const Scenario& scenario = GetParam();
        EXPECT_TRUE(WriteBytes(folder + u"Drovik.ini", original));
        if (earlier) {
            EXPECT_TRUE(WriteBytes(folder + u"Drovik.ini.v012", *earlier));
        }
        if (scenario.leftover) {
            EXPECT_TRUE(WriteBytes(folder + scenario.leftover, "partial copy"));
            ::SetFileAttributesW(Wide(folder + scenario.leftover), FILE_ATTRIBUTE_HIDDEN);
        }
        return RunIn(folder, folder, std::move(planned));
    }

    // Everything that must hold after a run in which call k (of the clean
    // run's calls, whose renames came at firstRename and secondRename, 0 for
    // none) went wrong as planned.
    void CheckNothingLost(const RunResult& result, long k, const std::string& call, const PlannedFault& planned,
                          long firstRename) {
        const Scenario& scenario = GetParam();
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(result.boxes.size(), 2u);
        EXPECT_EQ(result.boxes[0].text, ConfirmText);
        const Box& outcome = result.boxes[1];

        ASSERT_TRUE(result.configuration) << "Drovik.ini is gone";
        const bool isOld = *result.configuration == original;
        const bool isNew = *result.configuration == converted;
        EXPECT_TRUE(isOld || isNew) << "Drovik.ini is neither the old nor the new content:\n" << *result.configuration;
        EXPECT_FALSE(::GetFileAttributesW(Wide(folder + u"Drovik.ini")) & FILE_ATTRIBUTE_HIDDEN)
            << "Drovik.ini was left hidden";
        if (result.backup) {
            EXPECT_FALSE(::GetFileAttributesW(Wide(folder + u"Drovik.ini.v012")) &
                         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY))
                << "the backup was left hidden or read-only";
        }

        std::vector<std::u16string> expectedNames = {u"Drovik.ini"};
        if (result.backup) expectedNames.push_back(u"Drovik.ini.v012");
        for (const std::u16string& name : result.names) {
            // A leftover goes once the save of Drovik.ini begins; one that
            // cannot be removed, or a run that fails before, leaves it. A new
            // file whose removal the system refused for good stays too, for
            // the next run to remove: nothing else can.
            if (scenario.leftover && name == scenario.leftover) expectedNames.push_back(name);
            else if (call == "DeleteFileW" && !IsTransientHold(planned.error) && IsTemporaryName(name))
                expectedNames.push_back(name);
        }
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(result.names, expectedNames) << "a file was left behind";

        // The box tells what happened.
        if (outcome.text == CompletedText) {
            EXPECT_EQ(scenario.doneText, CompletedText);
            EXPECT_TRUE(isNew) << "success was reported but Drovik.ini is not the new content";
            EXPECT_TRUE(result.backup == original) << "success reported without the backup of the bytes read";
        } else if (outcome.text == AlreadyUpdatedText) {
            EXPECT_EQ(scenario.doneText, AlreadyUpdatedText);
            EXPECT_TRUE(isOld);
            EXPECT_TRUE(result.backup == earlier) << "a file already updated must not replace the backup";
        } else if (outcome.text.starts_with(UpdateFailedText)) {
            ExpectFailureBox(outcome);
            EXPECT_TRUE(isOld) << "a failure was reported but Drovik.ini was changed";
            // No one changed the file: a box that says so is not the truth.
            EXPECT_EQ(outcome.text.find(ChangedWords), std::u16string::npos) << U8(outcome.text);
            if (firstRename != 0 && k > firstRename) {
                EXPECT_TRUE(result.backup == original) << "between the renames the backup must be the bytes read";
            } else {
                EXPECT_TRUE(result.backup == earlier) << "a failure before the backup's rename changed the backup";
            }
        } else if (outcome.text == NotFoundText) {
            EXPECT_EQ(outcome.style, MessageOk | MessageIconError);
            EXPECT_TRUE(isOld) << "a failure was reported but Drovik.ini was changed";
            EXPECT_TRUE(result.backup == earlier) << "the file was not found but the backup changed";
        } else {
            ADD_FAILURE() << "unexpected box: " << U8(outcome.text);
        }
    }
};

// A clean run through the spoiling table names every call the run makes;
// then each of them goes wrong in each plausible way, one run apiece.
TEST_P(WindowsFaultInjection, NoFailureOfAnyCallLosesAByteOrIsReportedAsSuccess) {
    const RunResult clean = Run({});
    const std::vector<std::string> calls = plan.callNames;
    CheckNothingLost(clean, 0, {}, {Fault::None, 0}, 0);
    ASSERT_EQ(clean.boxes.size(), 2u);
    ASSERT_EQ(U8(clean.boxes[1].text), U8(GetParam().doneText));
    if (GetParam().leftover) {
        EXPECT_EQ(std::count(clean.names.begin(), clean.names.end(), GetParam().leftover), 0)
            << "the leftover was not removed";
    }
    ASSERT_FALSE(calls.empty());
    // The backup is renamed into place first, then the new Drovik.ini.
    const long firstRename = FirstCall(calls, "MoveFileExW");
    const long secondRename = firstRename ? FirstCall(calls, "MoveFileExW", firstRename) : 0;
    EXPECT_EQ(firstRename != 0 && secondRename != 0, GetParam().doneText == CompletedText);

    long runs = 0;
    for (long k = 1; k <= static_cast<long>(calls.size()); ++k) {
        const std::string& call = calls[static_cast<std::size_t>(k - 1)];
        const std::vector<PlannedFault> faults = FaultsFor(call);
        ASSERT_FALSE(faults.empty()) << "no faults listed for " << call;
        for (const PlannedFault& planned : faults) {
            SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls.size()) + " (" + call +
                         "): " + Describe(planned));
            const RunResult result = Run({k, planned.fault, planned.error, {}, 0, {}, {}});
            ++runs;
            ASSERT_GE(plan.callNames.size(), static_cast<std::size_t>(k)) << "the run no longer reaches this call";
            ASSERT_EQ(plan.callNames[static_cast<std::size_t>(k - 1)], call) << "the run took another path";
            CheckNothingLost(result, k, call, planned, firstRename);
            // Reading and writing carry on after a short transfer, a mutex
            // left by a run that died is taken over, and a rename or removal
            // held up for a moment is tried again.
            const bool absorbed = planned.fault != Fault::Error ||
                                  ((call == "MoveFileExW" || call == "DeleteFileW") && IsTransientHold(planned.error));
            if (absorbed && result.boxes.size() == 2) {
                EXPECT_EQ(U8(result.boxes[1].text), U8(GetParam().doneText));
            }
        }
    }
    std::vector<std::string> kinds = calls;
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    std::cout << GetParam().name << ": " << calls.size() << " calls of " << kinds.size() << " kinds in a clean run, "
              << runs << " runs with one of them spoiled (";
    for (const std::string& kind : kinds) std::cout << kind << (kind == kinds.back() ? ")\n" : " ");
}

// A run reads both its new files back wholly past the cache, into the
// memory it has for that; a run that writes nothing reads nothing so.
TEST_P(WindowsFaultInjection, TheNewFilesAreReadBackPastTheCache) {
    const RunResult clean = Run({});
    ASSERT_EQ(clean.boxes.size(), 2u);
    ASSERT_EQ(U8(clean.boxes[1].text), U8(GetParam().doneText));
    const bool written = GetParam().doneText == CompletedText;
    EXPECT_EQ(plan.uncached.size(), written ? 2u : 0u) << "handles opened past the cache";
    EXPECT_EQ(plan.bytesUncached, written ? original.size() + converted.size() : 0u)
        << "the backup and the new file are not what was read past the cache";
}

const Scenario scenarios[] = {
    {"OldLayout", "old-layout.ini", nullptr, nullptr, CompletedText},
    {"OldLayoutWithEarlierBackup", "old-layout.ini", "; an earlier backup\n[General]\nCount=0\n", nullptr,
     CompletedText},
    {"OldLayoutWithLeftoverOfKilledRun", "old-layout.ini", "; an earlier backup\r\n", u".Drovik.ini.~update-K1lled",
     CompletedText},
    {"NewLayoutWithStaleColumn", "new-layout-stale-column.ini", "; the true old file\n[General]\nCount=1\n", nullptr,
     AlreadyUpdatedText},
};

INSTANTIATE_TEST_SUITE_P(Runs, WindowsFaultInjection, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& run) { return std::string(run.param.name); });

// ---- Whole runs from the folder's start states ---------------------------------

class WindowsRuns : public testing::Test {
protected:
    void SetUp() override {
        base = NewFolder("runs-windows");
        old = ReadFixture("faults/old-layout.ini");
        converted = ConvertWholeFile(old).bytes;
        ASSERT_NE(converted, old);
    }
    void TearDown() override { RemoveFolder(base); }

    std::u16string Folder(const char16_t* name) {
        const std::u16string folder = base + name + u"\\";
        ::CreateDirectoryW(Wide(folder), nullptr);
        return folder;
    }

    std::u16string base;
    std::string old;
    std::string converted;
};

// Where the run starts, and what is in the folder, decide what it may do;
// whatever it does, no byte of the user's is lost and the box says what
// happened.
TEST_F(WindowsRuns, TheStartStateDecidesWhatTheRunMayDo) {
    enum class Start {
        ProgramsFolder,             // the current directory is the program's folder
        ProgramsFolderSpelledOtherwise,  // the same folder, by another path
        BackupLinkedToTheFile,      // Drovik.ini.v012 is another name of Drovik.ini (a hard link)
        AnotherFolderWithItsOwn,    // the current directory holds a Drovik.ini of its own
        AnotherFolderWithoutOne,    // the current directory holds none
        ReadOnlyFile,               // Drovik.ini is read-only
        EncryptedFile,              // Drovik.ini is encrypted
    };
    struct Case {
        const char* name;
        Start start;
        std::u16string_view box;    // the second box, or UpdateFailedText followed by a reason
        std::u16string_view saying; // part of the reason
    };
    const Case cases[] = {
        {"in the program's folder", Start::ProgramsFolder, CompletedText, {}},
        {"in the program's folder spelled otherwise", Start::ProgramsFolderSpelledOtherwise, CompletedText, {}},
        {"the backup name a link to Drovik.ini", Start::BackupLinkedToTheFile, UpdateFailedText, u"same file"},
        {"in another folder with its own Drovik.ini", Start::AnotherFolderWithItsOwn, UpdateFailedText,
         u"put the updater in the folder of Drovik.ini and start it there"},
        {"in another folder without one", Start::AnotherFolderWithoutOne, NotFoundText, {}},
        {"a read-only Drovik.ini", Start::ReadOnlyFile, UpdateFailedText, u"read-only"},
        {"an encrypted Drovik.ini", Start::EncryptedFile, UpdateFailedText, u"encrypted"},
    };
    const std::string earlierBackup = EarlierBackup;
    const std::string theirs = ReadFixture("faults/new-layout-stale-column.ini");
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string program = Folder((u"program" + U16(std::to_string(++counter))).c_str());
        const std::u16string other = Folder((u"other" + U16(std::to_string(counter))).c_str());
        ASSERT_TRUE(WriteBytes(program + u"Drovik.ini", old));
        const bool linked = c.start == Start::BackupLinkedToTheFile;
        if (linked) {
            ASSERT_TRUE(::CreateHardLinkW(Wide(program + u"Drovik.ini.v012"), Wide(program + u"Drovik.ini"), nullptr));
        } else {
            ASSERT_TRUE(WriteBytes(program + u"Drovik.ini.v012", earlierBackup));
        }
        if (c.start == Start::AnotherFolderWithItsOwn) {
            ASSERT_TRUE(WriteBytes(other + u"Drovik.ini", theirs));
        }
        if (c.start == Start::ReadOnlyFile) ::SetFileAttributesW(Wide(program + u"Drovik.ini"), FILE_ATTRIBUTE_READONLY);
        FaultPlan planned;
        if (c.start == Start::EncryptedFile) planned.encrypted = u"Drovik.ini";
        std::u16string current = program;
        std::u16string programFolder = program;
        if (c.start == Start::AnotherFolderWithItsOwn || c.start == Start::AnotherFolderWithoutOne) current = other;
        if (c.start == Start::ProgramsFolderSpelledOtherwise) {
            // Another letter case, and a step through the folder's parent.
            const std::u16string name = program.substr(base.size());
            programFolder = base + u"." + u"\\..\\" + base.substr(base.rfind(u'\\', base.size() - 2) + 1) + name;
            ::CharUpperBuffW(reinterpret_cast<wchar_t*>(programFolder.data()), static_cast<DWORD>(programFolder.size()));
        }

        const RunResult result = RunIn(current, programFolder, std::move(planned));
        ::SetFileAttributesW(Wide(program + u"Drovik.ini"), FILE_ATTRIBUTE_NORMAL);
        ASSERT_EQ(result.boxes.size(), 2u);
        const std::optional<std::string> configuration = ReadIfThere(program + u"Drovik.ini");
        const std::optional<std::string> backup = ReadIfThere(program + u"Drovik.ini.v012");
        std::vector<std::u16string> names = FolderEntries(program);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"})) << "a file was left behind";
        if (c.box == CompletedText) {
            EXPECT_EQ(U8(result.boxes[1].text), U8(CompletedText));
            EXPECT_TRUE(configuration == converted);
            EXPECT_TRUE(backup == old);
        } else {
            if (c.box == UpdateFailedText) {
                ExpectFailureBox(result.boxes[1], c.saying);
            } else {
                EXPECT_EQ(U8(result.boxes[1].text), U8(c.box));
            }
            EXPECT_TRUE(configuration == old) << "Drovik.ini was changed";
            EXPECT_TRUE(backup == (linked ? old : earlierBackup)) << "the earlier backup was changed";
        }
        // The current directory's own file is never touched.
        if (c.start == Start::AnotherFolderWithItsOwn) {
            EXPECT_EQ(ReadIfThere(other + u"Drovik.ini"), theirs);
        }
        if (current != program) {
            EXPECT_EQ(FolderEntries(other).size(), c.start == Start::AnotherFolderWithItsOwn ? 1u : 0u);
        }
    }
}

// Changes another program makes to Drovik.ini while the run holds it open
// or has read it: bytes added at its end, or the whole file replaced as an
// editor saves it.
enum class Edit { Append, ReplaceAsAnEditor };

bool EditFile(const std::u16string& path, Edit edit, const std::string& edited) {
    if (edit == Edit::ReplaceAsAnEditor)
        return WriteBytes(path + u".editor-tmp", edited) &&
               ::MoveFileExW(Wide(path + u".editor-tmp"), Wide(path), MOVEFILE_REPLACE_EXISTING);
    const HANDLE file = ::CreateFileW(Wide(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    DWORD written = 0;
    const std::string added = ::GetFileSizeEx(file, &size) ? edited.substr(static_cast<std::size_t>(size.QuadPart)) : "";
    const bool done = !added.empty() && ::WriteFile(file, added.data(), static_cast<DWORD>(added.size()), &written,
                                                    nullptr) && written == added.size();
    ::CloseHandle(file);
    return done;
}

// Another program (Drovik saving as it exits, say) changes Drovik.ini after
// the run began to read it: while it is read, while the backup is written,
// or just before the backup is renamed into place. Its edit is kept, the box
// says the file changed, and no new file of ours is left. A change after
// the backup's rename leaves the new backup, the bytes read.
TEST_F(WindowsRuns, AnEditMadeDuringTheRunIsKept) {
    enum class Moment { FirstRead, FirstFlush, FirstRename };
    struct Case {
        const char* name;
        Moment moment;
        const char* call;  // the edit is made just before the first call of this name
        Edit edit;
    };
    // A file open for reading cannot be replaced under Windows (nor Wine):
    // while it is read, it can only be written to.
    const Case cases[] = {
        {"appended to while it is read", Moment::FirstRead, "ReadFile", Edit::Append},
        {"appended to as the backup is flushed", Moment::FirstFlush, "FlushFileBuffers", Edit::Append},
        {"replaced by an editor as the backup is flushed", Moment::FirstFlush, "FlushFileBuffers",
         Edit::ReplaceAsAnEditor},
        {"appended to as the backup is renamed into place", Moment::FirstRename, "MoveFileExW", Edit::Append},
        {"replaced by an editor as the backup is renamed into place", Moment::FirstRename, "MoveFileExW",
         Edit::ReplaceAsAnEditor},
    };
    const std::string edited = old + "Name9=added by Drovik\r\n";
    const std::u16string folder = Folder(u"edited");
    const auto prepare = [&] {
        for (const FolderEntry& entry : FolderContent(folder)) ::DeleteFileW(Wide(folder + entry.name));
        EXPECT_TRUE(WriteBytes(folder + u"Drovik.ini", old));
        EXPECT_TRUE(WriteBytes(folder + u"Drovik.ini.v012", EarlierBackup));
    };
    prepare();
    const RunResult clean = RunIn(folder, folder, {});
    ASSERT_EQ(U8(clean.boxes.at(1).text), U8(CompletedText));
    const std::vector<std::string> calls = plan.callNames;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        FaultPlan planned;
        planned.callToDisturb = FirstCall(calls, c.call);
        ASSERT_NE(planned.callToDisturb, 0);
        const std::u16string path = folder + u"Drovik.ini";
        bool edit = false;
        planned.disturb = [&] { edit = EditFile(path, c.edit, edited); };
        const RunResult result = RunIn(folder, folder, std::move(planned));
        ASSERT_TRUE(edit) << "the file could not be edited";
        ASSERT_EQ(result.boxes.size(), 2u);
        ExpectFailureBox(result.boxes[1], ChangedWords);
        EXPECT_TRUE(result.configuration == edited) << "the edit was lost";
        if (c.moment == Moment::FirstRename) {
            EXPECT_TRUE(result.backup == old) << "the backup renamed into place is not the bytes read";
        } else {
            EXPECT_TRUE(result.backup == EarlierBackup) << "the earlier backup was changed";
        }
        EXPECT_EQ(result.names, (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
    }
}

// Another program (an editor, or Drovik itself) opens Drovik.ini for writing
// once the save has begun, and adds a section only after the backup is in
// place, while the run is about to replace the file: it keeps the run's last
// look out as long as it writes. Whether it lets go within the run's waits
// or outlasts them, the run never says "Update complete!" with the section
// in neither file: the box says the file changed, or that a program holds
// it, and the section stays in Drovik.ini.
TEST_F(WindowsRuns, AProgramThatAddsToTheFileWhileTheRunReplacesItLosesNothing) {
    struct Case {
        const char* name;
        DWORD hold;                // how long the program keeps the file after adding
        std::u16string_view box;   // part of the reason
    };
    const Case cases[] = {
        {"it lets go within the run's waits", 300, ChangedWords},
        {"it outlasts the run's waits", 6000, u"in use by another program"},
    };
    wchar_t own[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::u16string holder = FromWide(own);
    holder = holder.substr(0, holder.rfind(u'\\') + 1) + u"drovik_holding_program.exe";
    const std::string section = "[Added]\r\nName=by another program\r\n";
    const std::u16string folder = Folder(u"held");
    const std::u16string file = folder + u"Drovik.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const FolderEntry& entry : FolderContent(folder)) ::DeleteFileW(Wide(folder + entry.name));
        ASSERT_TRUE(WriteBytes(file, old));
        const std::u16string readyName = u"drovik-holder-ready-" + U16(std::to_string(::GetTickCount64()));
        const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, Wide(readyName));
        ASSERT_NE(ready, nullptr);
        PROCESS_INFORMATION started{};
        bool holding = false;
        FaultPlan planned;
        planned.realWaits = true;
        // The save has begun: the backup's first bytes are written.
        const RunResult probe = RunIn(folder, folder, {});
        ASSERT_EQ(U8(probe.boxes.at(1).text), U8(CompletedText));
        planned.callToDisturb = FirstCall(plan.callNames, "WriteFile");
        ASSERT_NE(planned.callToDisturb, 0);
        for (const FolderEntry& entry : FolderContent(folder)) ::DeleteFileW(Wide(folder + entry.name));
        ASSERT_TRUE(WriteBytes(file, old));
        planned.disturb = [&] {
            std::u16string commandLine = u"\"" + holder + u"\" \"" + file + u"\" \"" + folder +
                                         u"Drovik.ini.v012\" \"" + U16(section) + u"\" " +
                                         U16(std::to_string(c.hold)) + u" " + readyName;
            for (char16_t& unit : commandLine)
                if (unit == u'\n') unit = u'|';
            commandLine.erase(std::remove(commandLine.begin(), commandLine.end(), u'\r'), commandLine.end());
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            holding = ::CreateProcessW(Wide(holder), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr,
                                       nullptr, FALSE, 0, nullptr, Wide(folder), &startup, &started) &&
                      ::WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0;
        };
        const RunResult result = RunIn(folder, folder, std::move(planned));
        ASSERT_TRUE(holding) << "the other program did not start";
        EXPECT_EQ(::WaitForSingleObject(started.hProcess, 60000), WAIT_OBJECT_0);
        DWORD status = 1;
        ::GetExitCodeProcess(started.hProcess, &status);
        EXPECT_EQ(status, 0u) << "the other program could not add its section";
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        ::CloseHandle(ready);

        ASSERT_EQ(result.boxes.size(), 2u);
        ExpectFailureBox(result.boxes[1], c.box);
        const std::string edited = old + "[Added]\nName=by another program\n";
        EXPECT_EQ(ReadIfThere(file), edited) << "the section was lost";
        EXPECT_TRUE(ReadIfThere(folder + u"Drovik.ini.v012") == old) << "the backup is not the bytes read";
        std::vector<std::u16string> names = FolderEntries(folder);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
    }
}

}  // namespace
