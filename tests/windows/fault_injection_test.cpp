// Whole runs of the updater on the real file system (under Wine in our
// tests) in which one Win32 call goes wrong: it fails with an error the
// system really gives, or moves fewer bytes than asked. Every call that a
// clean run makes is spoiled in turn, in each way. Whatever goes wrong,
// "Drovik.ini" must be wholly old or wholly new and present, the backup
// absent, the earlier one or the whole original, no temporary file may be
// left, and the box must tell what really happened.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
    return realCalls.createFile(path, access, share, security, disposition, flags, templateFile);
}
BOOL WINAPI SpoiledReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
    const Fault fault = CountCall("ReadFile");
    if (fault == Fault::ShortTransfer) return realCalls.readFile(file, buffer, Shortened(size), got, overlapped);
    if (fault != Fault::None) return Failed(FALSE);
    return realCalls.readFile(file, buffer, size, got, overlapped);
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
BOOL WINAPI SpoiledSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method) {
    if (CountCall("SetFilePointerEx") != Fault::None) return Failed(FALSE);
    return realCalls.setFilePointerEx(file, distance, position, method);
}
BOOL WINAPI SpoiledGetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    if (CountCall("GetFileSizeEx") != Fault::None) return Failed(FALSE);
    return realCalls.getFileSizeEx(file, size);
}
DWORD WINAPI SpoiledGetFileType(HANDLE file) {
    if (CountCall("GetFileType") != Fault::None) return Failed<DWORD>(FILE_TYPE_UNKNOWN);
    return realCalls.getFileType(file);
}
BOOL WINAPI SpoiledGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (CountCall("GetFileInformationByHandle") != Fault::None) return Failed(FALSE);
    return realCalls.getFileInformationByHandle(file, information);
}
// ReplaceFileW's own failures leave the files as its documentation says:
// with ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 the replaced file has gone to the
// backup name; with ERROR_UNABLE_TO_MOVE_REPLACEMENT both keep their names,
// and the backup was already copied, as Wine's ReplaceFileW copies it.
BOOL WINAPI SpoiledReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                               LPVOID reserved) {
    if (CountCall("ReplaceFileW") != Fault::None) {
        if (plan.error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && backup) realCalls.moveFileEx(replaced, backup, 0);
        if (plan.error == ERROR_UNABLE_TO_MOVE_REPLACEMENT && backup) ::CopyFileW(replaced, backup, FALSE);
        return Failed(FALSE);
    }
    return realCalls.replaceFile(replaced, replacement, backup, flags, exclude, reserved);
}
BOOL WINAPI SpoiledMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (CountCall("MoveFileExW") != Fault::None) return Failed(FALSE);
    return realCalls.moveFileEx(from, to, flags);
}
DWORD WINAPI SpoiledGetFileAttributes(LPCWSTR path) {
    if (CountCall("GetFileAttributesW") != Fault::None) return Failed<DWORD>(INVALID_FILE_ATTRIBUTES);
    return realCalls.getFileAttributes(path);
}
BOOL WINAPI SpoiledSetFileAttributes(LPCWSTR path, DWORD attributes) {
    if (CountCall("SetFileAttributesW") != Fault::None) return Failed(FALSE);
    return realCalls.setFileAttributes(path, attributes);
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
    return {SpoiledCreateFile,       SpoiledReadFile,           SpoiledWriteFile,
            SpoiledFlushFileBuffers, SpoiledCloseHandle,        SpoiledSetFilePointerEx,
            SpoiledGetFileSizeEx,    SpoiledGetFileType,        SpoiledGetFileInformationByHandle,
            SpoiledReplaceFile,      SpoiledMoveFileEx,         SpoiledGetFileAttributes,
            SpoiledSetFileAttributes, SpoiledDeleteFile,        SpoiledGetFullPathName,
            SpoiledGetFinalPathNameByHandle, SpoiledGetModuleFileName, SpoiledFindFirstFile,
            SpoiledFindNextFile,     SpoiledFindClose,          SpoiledCreateMutex,
            SpoiledWaitForSingleObject, SpoiledReleaseMutex};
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
        {"ReplaceFileW",
         {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_UNABLE_TO_MOVE_REPLACEMENT,
          ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_WRITE_PROTECT, ERROR_DISK_FULL}},
        {"MoveFileExW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_PROTECT, ERROR_DISK_FULL}},
        {"GetFileAttributesW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
        {"SetFileAttributesW", {ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT}},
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
    std::optional<std::string> configuration;
    std::optional<std::string> backup;
    std::vector<std::u16string> names;  // everything in the folder
};

struct Scenario {
    const char* name;
    const char* fixture;            // becomes Drovik.ini
    const char* earlierBackup;      // an existing Drovik.ini.v012, or null
    const char16_t* leftover;       // a temporary file left by a killed run, or null
    std::u16string_view doneText;   // the box of a run that went through
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// A temporary file of the layer's for Drovik.ini or its backup.
bool IsTemporaryName(const std::u16string& name) {
    for (const std::u16string_view prefix : {u".Drovik.ini.~update-", u".Drovik.ini.v012.~update-"}) {
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char16_t c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        });
    }
    return false;
}

struct WindowsFaultInjection : testing::TestWithParam<Scenario> {
    std::u16string folder;
    std::string original;
    std::string converted;

    void SetUp() override {
        folder = NewFolder("faults-windows");
        original = ReadFixture(std::string("faults/") + GetParam().fixture);
        ASSERT_FALSE(original.empty());
        IniFile file = ParseIniFile(original);
        ConvertLayout(file);
        converted = SerializeIniFile(file);
        // Only a file in the new layout is left as it is.
        ASSERT_EQ(converted == original, GetParam().doneText == AlreadyUpdatedText);
    }

    void TearDown() override { RemoveFolder(folder); }

    void PrepareFolder() {
        for (const FolderEntry& entry : FolderContent(folder)) {
            ::SetFileAttributesW(Wide(folder + entry.name), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(Wide(folder + entry.name));
        }
        const Scenario& scenario = GetParam();
        ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", original));
        if (scenario.earlierBackup) {
            ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini.v012", scenario.earlierBackup));
        }
        if (scenario.leftover) {
            ASSERT_TRUE(WriteBytes(folder + scenario.leftover, "partial copy"));
            ::SetFileAttributesW(Wide(folder + scenario.leftover), FILE_ATTRIBUTE_HIDDEN);
        }
    }

    // One whole run in the folder, answering OK, with `planned` at call k.
    RunResult Run(long k, PlannedFault planned) {
        PrepareFolder();
        RunResult result;
        UpdateRunPlatform platform = NativeUpdateRunPlatform();
        platform.showMessageBox = [&](std::u16string_view text, std::u16string_view, unsigned style) {
            result.boxes.push_back({std::u16string(text), style});
            return MessageAnswer::Ok;
        };
        const std::u16string directory = folder;
        platform.getExecutableDirectory = [directory] { return PathResult{true, directory}; };

        wchar_t previous[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, previous);
        ::SetCurrentDirectoryW(Wide(folder));
        plan = FaultPlan{k, planned.fault, planned.error, {}, 0, {}};
        ActiveWindowsSystemCalls() = SpoilingCalls();
        result.status = RunUpdateOn(platform);
        ActiveWindowsSystemCalls() = RealWindowsSystemCalls();
        ::SetCurrentDirectoryW(previous);

        result.configuration = ReadIfThere(folder + u"Drovik.ini");
        result.backup = ReadIfThere(folder + u"Drovik.ini.v012");
        result.names = FolderEntries(folder);
        std::sort(result.names.begin(), result.names.end());
        return result;
    }

    // Everything that must hold after a run, whatever went wrong in it.
    void CheckNothingLost(const RunResult& result, const std::string& spoiledCall) {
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

        const std::optional<std::string> earlier =
            scenario.earlierBackup ? std::optional<std::string>(scenario.earlierBackup) : std::nullopt;
        const bool backupUntouched = result.backup == earlier;
        const bool backupTaken = result.backup == original;
        EXPECT_TRUE(backupUntouched || backupTaken) << "the backup is neither the earlier one nor the original";
        if (result.backup) {
            EXPECT_FALSE(::GetFileAttributesW(Wide(folder + u"Drovik.ini.v012")) &
                         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY))
                << "the backup was left hidden or read-only";
        }

        std::vector<std::u16string> expectedNames = {u"Drovik.ini"};
        if (result.backup) expectedNames.push_back(u"Drovik.ini.v012");
        for (const std::u16string& name : result.names) {
            // A leftover goes once a save begins; one that cannot be removed,
            // or a run that fails before saving, leaves it where it was. A
            // temporary file whose deletion was refused stays too, for the
            // next run to remove.
            if (scenario.leftover && name == scenario.leftover) expectedNames.push_back(name);
            else if (spoiledCall == "DeleteFileW" && IsTemporaryName(name)) expectedNames.push_back(name);
        }
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(result.names, expectedNames) << "a file was left behind";

        // The box tells what happened.
        if (outcome.text == scenario.doneText) {
            EXPECT_TRUE(isNew) << "success was reported but Drovik.ini is not the new content";
            if (scenario.doneText == CompletedText) {
                EXPECT_TRUE(backupTaken) << "success reported without a backup";
            }
        } else if (outcome.text.starts_with(UpdateFailedText)) {
            EXPECT_EQ(outcome.style, MessageOk | MessageIconError);
            EXPECT_TRUE(isOld) << "a failure was reported but Drovik.ini was changed";
            // One line that says why, in the system's words.
            const std::u16string reason = outcome.text.substr(UpdateFailedText.size());
            EXPECT_TRUE(reason.size() > 1 && reason.back() == u'\n') << U8(reason);
            EXPECT_EQ(reason.find_first_of(u"\r\n"), reason.size() - 1) << "not one line: " << U8(reason);
            EXPECT_EQ(reason.find(u"unknown error"), std::u16string::npos) << U8(reason);
        } else if (outcome.text == NotFoundText) {
            EXPECT_EQ(outcome.style, MessageOk | MessageIconError);
            EXPECT_TRUE(isOld) << "a failure was reported but Drovik.ini was changed";
            EXPECT_TRUE(backupUntouched) << "the file was not found but a backup was made";
        } else {
            ADD_FAILURE() << "unexpected box: " << U8(outcome.text);
        }
        if (scenario.doneText == AlreadyUpdatedText) {
            EXPECT_TRUE(backupUntouched) << "a file already updated must not replace the backup";
        }
    }
};

// A clean run through the spoiling table names every call the run makes;
// then each of them goes wrong in each plausible way, one run apiece.
TEST_P(WindowsFaultInjection, NoFailureOfAnyCallLosesTheFileOrIsReportedAsSuccess) {
    const RunResult clean = Run(0, {Fault::None, 0});
    CheckNothingLost(clean, {});
    ASSERT_EQ(clean.boxes.size(), 2u);
    ASSERT_EQ(clean.boxes[1].text, GetParam().doneText);
    if (GetParam().leftover) {
        EXPECT_EQ(std::count(clean.names.begin(), clean.names.end(), GetParam().leftover), 0)
            << "the leftover was not removed";
    }
    const std::vector<std::string> calls = plan.callNames;
    ASSERT_FALSE(calls.empty());

    long runs = 0;
    for (long k = 1; k <= static_cast<long>(calls.size()); ++k) {
        const std::string& call = calls[static_cast<std::size_t>(k - 1)];
        const std::vector<PlannedFault> faults = FaultsFor(call);
        ASSERT_FALSE(faults.empty()) << "no faults listed for " << call;
        for (const PlannedFault& planned : faults) {
            SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls.size()) + " (" + call +
                         "): " + Describe(planned));
            const RunResult result = Run(k, planned);
            ++runs;
            ASSERT_GE(plan.callNames.size(), static_cast<std::size_t>(k)) << "the run no longer reaches this call";
            ASSERT_EQ(plan.callNames[static_cast<std::size_t>(k - 1)], call) << "the run took another path";
            CheckNothingLost(result, call);
            // Reading and writing carry on after a short transfer, and a
            // mutex left by a run that died is taken over.
            if (planned.fault != Fault::Error && result.boxes.size() == 2) {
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

// ---- The backup's copy on its own, of a file longer than one piece.

struct CopyRun {
    FileOutcome outcome;
    std::optional<std::string> backup;
    std::optional<std::string> source;  // Drovik.ini as the copy left it
    std::vector<std::u16string> names;
};

class WindowsChunkedCopy : public testing::Test {
protected:
    void SetUp() override { folder = NewFolder("copy-faults-windows"); }
    void TearDown() override { RemoveFolder(folder); }

    std::u16string Source() const { return folder + u"Drovik.ini"; }

    // Copies `bytes`, as Drovik.ini, over an earlier backup, with `planned`.
    CopyRun Copy(const std::string& bytes, FaultPlan planned) {
        for (const FolderEntry& entry : FolderContent(folder)) {
            ::SetFileAttributesW(Wide(folder + entry.name), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(Wide(folder + entry.name));
        }
        CopyRun run;
        if (!WriteBytes(Source(), bytes) || !WriteBytes(folder + u"Drovik.ini.v012", EarlierBackup)) {
            ADD_FAILURE() << "the folder cannot be prepared";
            return run;
        }
        plan = std::move(planned);
        ActiveWindowsSystemCalls() = SpoilingCalls();
        run.outcome = CopyFileReplacing(Source(), folder + u"Drovik.ini.v012");
        ActiveWindowsSystemCalls() = RealWindowsSystemCalls();
        run.backup = ReadIfThere(folder + u"Drovik.ini.v012");
        run.source = ReadIfThere(Source());
        run.names = FolderEntries(folder);
        std::sort(run.names.begin(), run.names.end());
        return run;
    }

    std::u16string folder;
};


// Changes the file as another program writing it would, while the copy holds
// it open for reading.
void ChangeFile(const std::u16string& path, const SourceChange& change) {
    const auto cut = static_cast<DWORD>(change.cut);
    const std::string_view added = change.added;
    const char first = change.first;
    const HANDLE file = ::CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file, &size);
    DWORD written = 0;
    LARGE_INTEGER at{};
    if (cut > 0) {
        at.QuadPart = size.QuadPart - cut;
        EXPECT_TRUE(::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file));
    }
    if (!added.empty()) {
        EXPECT_TRUE(::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END) &&
                    ::WriteFile(file, added.data(), static_cast<DWORD>(added.size()), &written, nullptr));
    }
    if (first != '\0') {
        EXPECT_TRUE(::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) &&
                    ::WriteFile(file, &first, 1, &written, nullptr));
    }
    ::CloseHandle(file);
}

bool IsCopyTemporaryName(const std::u16string& name) {
    return IsTemporaryName(name) && name.starts_with(u".Drovik.ini.v012.");
}

// Each call of a copy in pieces goes wrong in turn, in each way, for files of
// several pieces and a part, of exactly one piece, and empty: a short
// transfer in the middle is carried on; any other failure leaves the earlier
// backup as it was, says why in one line, and leaves nothing behind but a
// temporary file whose deletion was refused.
TEST_F(WindowsChunkedCopy, EachCallFailingInTurnLeavesTheEarlierBackupOrAWholeCopy) {
    for (const std::size_t size : {SeveralPiecesAndAPart, FileCopyPieceSize, std::size_t{0}}) {
        const std::string bytes = NumberedLines(size);
        const CopyRun clean = Copy(bytes, {});
        ASSERT_TRUE(clean.outcome.done) << U8(clean.outcome.reason);
        ASSERT_TRUE(clean.backup == bytes);
        const std::vector<std::string> calls = plan.callNames;
        for (long k = 1; k <= static_cast<long>(calls.size()); ++k) {
            const std::string& call = calls[static_cast<std::size_t>(k - 1)];
            for (const PlannedFault& planned : FaultsFor(call)) {
                SCOPED_TRACE("size " + std::to_string(size) + ", call " + std::to_string(k) + " of " +
                             std::to_string(calls.size()) + " (" + call + "): " + Describe(planned));
                const CopyRun run = Copy(bytes, {k, planned.fault, planned.error, {}, 0, {}});
                ASSERT_GE(plan.callNames.size(), static_cast<std::size_t>(k));
                ASSERT_EQ(plan.callNames[static_cast<std::size_t>(k - 1)], call) << "the copy took another path";
                std::vector<std::u16string> expectedNames = {u"Drovik.ini", u"Drovik.ini.v012"};
                for (const std::u16string& name : run.names)
                    if (call == "DeleteFileW" && IsCopyTemporaryName(name)) expectedNames.push_back(name);
                std::sort(expectedNames.begin(), expectedNames.end());
                EXPECT_EQ(run.names, expectedNames) << "a file was left behind";
                if (run.outcome.done) {
                    EXPECT_TRUE(run.backup == bytes) << "a copy reported done is not the file";
                } else {
                    EXPECT_EQ(run.backup, EarlierBackup) << "a failed copy changed the earlier backup";
                    EXPECT_FALSE(run.outcome.reason.empty());
                    EXPECT_EQ(run.outcome.reason.find_first_of(u"\r\n"), std::u16string::npos)
                        << U8(run.outcome.reason);
                }
                if (planned.fault == Fault::ShortTransfer) {
                    EXPECT_TRUE(run.outcome.done) << U8(run.outcome.reason);
                }
            }
        }
    }
}

// The source changes at each moment of the copy in turn, as another program
// writing it would change it (see ExpectCopyOfChangedSource).
TEST_F(WindowsChunkedCopy, ASourceThatChangesDuringTheCopyIsNeverTakenForIt) {
    const std::string bytes = NumberedLines(SeveralPiecesAndAPart);
    ASSERT_NE(bytes[0], '#');
    ASSERT_TRUE(Copy(bytes, {}).outcome.done);
    const std::vector<std::string> calls = plan.callNames;
    const CopyMoments moments{FirstCall(calls, "GetFileSizeEx"), FirstCall(calls, "ReadFile"),
                              FirstCall(calls, "ReadFile", FirstCall(calls, "SetFilePointerEx")),
                              LastCall(calls, "GetFileSizeEx")};
    ASSERT_TRUE(moments.sizeTaken < moments.firstRead && moments.firstRead < moments.firstReadAgain &&
                moments.firstReadAgain < moments.sizeTakenAgain);

    for (const SourceChange& change : SourceChanges) {
        for (long k = 1; k <= static_cast<long>(calls.size()); ++k) {
            SCOPED_TRACE(std::string("the file ") + change.name + " before call " + std::to_string(k) + " (" +
                         calls[static_cast<std::size_t>(k - 1)] + ")");
            const std::u16string source = Source();
            const CopyRun run = Copy(bytes, {0, Fault::None, 0, {}, k, [&] { ChangeFile(source, change); }});
            ASSERT_TRUE(run.source && *run.source != bytes) << "the file was not changed";
            EXPECT_EQ(run.names, (std::vector<std::u16string>{u"Drovik.ini", u"Drovik.ini.v012"}));
            ExpectCopyOfChangedSource(run, bytes, change, moments, k);
        }
    }
}

const Scenario scenarios[] = {
    {"OldLayout", "old-layout.ini", nullptr, nullptr, CompletedText},
    {"OldLayoutWithEarlierBackup", "old-layout.ini", "; an earlier backup\n[General]\nCount=0\n", nullptr,
     CompletedText},
    {"OldLayoutWithLeftoverOfKilledRun", "old-layout.ini", nullptr, u".Drovik.ini.~update-K1lled", CompletedText},
    {"NewLayoutWithStaleColumn", "new-layout-stale-column.ini", "; the true old file\n[General]\nCount=1\n", nullptr,
     AlreadyUpdatedText},
};

INSTANTIATE_TEST_SUITE_P(Runs, WindowsFaultInjection, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& run) { return std::string(run.param.name); });

}  // namespace
