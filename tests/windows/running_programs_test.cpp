// Listing the programs that run from a folder: through stand-in calls, for
// every kind of process the system may show; and on Wine, with a real
// program started from a folder of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/windows/running_programs.h"
#include "windows_test_support.h"

namespace {

// One row of the process list that the snapshot calls walk. The id is what ties a row to a handle:
// StandInOpenProcess builds the handle from it and StandInImageName gets it back.
struct StandInProcess {
    DWORD id;
    std::u16string executable;  // empty: the process cannot be asked
};

// Everything the StandIn calls answer from. The Win32 signatures have no room for a context
// argument, so the state is one global that a test resets by assigning a fresh StandInSystem.
struct StandInSystem {
    bool snapshotFails = false;
    DWORD self = 100;
    std::vector<StandInProcess> processes;
    // Index of the next row to hand out. It is shared by all snapshots, so two walks at the same
    // time would disturb each other.
    std::size_t next = 0;
    std::map<std::u16string, std::u16string> resolved;  // what each path that can be opened resolves to
    // The handle 0x1000 + i stands for opened[i]. Entries stay after a close, so the index behind
    // a handle never shifts.
    std::vector<std::u16string> opened;
    // Raised by the snapshot, the process open and the file open, and lowered by StandInClose for
    // all three kinds. Anything but zero after a listing means that opens and closes did not
    // match.
    int handlesOpen = 0;
};
StandInSystem standIn;

HANDLE WINAPI StandInSnapshot(DWORD flags, DWORD) {
    // Any flags other than the plain process snapshot are refused too, so asking for more than the
    // process list makes the listing fail.
    if (standIn.snapshotFails || flags != TH32CS_SNAPPROCESS) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    ++standIn.handlesOpen;
    return reinterpret_cast<HANDLE>(std::intptr_t{0x5000});
}

// The entry's dwSize has to be filled in before the call, as the Windows call demands; otherwise
// the walk ends at once. Only the process id is written, so the executable must be learned through
// the process itself.
BOOL WINAPI StandInNext(HANDLE, LPPROCESSENTRY32W entry) {
    if (entry->dwSize != sizeof(PROCESSENTRY32W) || standIn.next >= standIn.processes.size()) {
        ::SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    entry->th32ProcessID = standIn.processes[standIn.next++].id;
    return TRUE;
}

BOOL WINAPI StandInFirst(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    // Rewinding here lets the same list be walked again, which the test with three spellings of
    // the folder relies on, since it does not reset the state in between.
    standIn.next = 0;
    return StandInNext(snapshot, entry);
}

const StandInProcess* Find(DWORD id) {
    for (const StandInProcess& process : standIn.processes)
        if (process.id == id) return &process;
    return nullptr;
}

HANDLE WINAPI StandInOpenProcess(DWORD access, BOOL, DWORD id) {
    const StandInProcess* process = Find(id);
    // Exactly the limited query right is accepted. A row with an empty executable fails like an
    // unknown id, which is how the idle and system processes refuse to be asked.
    if (access != PROCESS_QUERY_LIMITED_INFORMATION || process == nullptr || process->executable.empty()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ++standIn.handlesOpen;
    // The id is kept inside the handle: process 101 becomes 0x10000 + 0x65 = 0x10065, and
    // StandInImageName subtracts 0x10000 again. The handle must therefore come from here.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x10000 + id));
}

BOOL WINAPI StandInImageName(HANDLE process, DWORD, LPWSTR name, PDWORD size) {
    const std::u16string& executable =
        Find(static_cast<DWORD>(reinterpret_cast<std::intptr_t>(process) - 0x10000))->executable;
    // On entry the size counts characters including the terminator, on success it is set to the
    // length without it. On failure it stays unchanged, so the caller gets no hint of the size
    // needed and has to grow its buffer by itself.
    if (executable.size() + 1 > *size) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(executable.begin(), executable.end(), name);
    name[executable.size()] = L'\0';
    *size = static_cast<DWORD>(executable.size());
    return TRUE;
}

DWORD WINAPI StandInSelf() { return standIn.self; }

DWORD WINAPI StandInFullPath(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR*) {
    const std::u16string full = FromWide(path);
    // A buffer that is too small yields the size needed with the terminator, a sufficient one the
    // length without it. The caller tells the two apart by comparing the result with the size it
    // passed.
    if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
    std::copy(full.begin(), full.end(), buffer);
    buffer[full.size()] = L'\0';
    return static_cast<DWORD>(full.size());
}

BOOL WINAPI StandInClose(HANDLE) {
    --standIn.handlesOpen;
    return TRUE;
}

HANDLE WINAPI StandInCreateFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    const std::u16string asked = FromWide(path);
    // Only paths listed in resolved can be opened, in exactly that spelling; this is what makes a
    // folder resolvable or not.
    if (!standIn.resolved.contains(asked)) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    standIn.opened.push_back(asked);
    ++standIn.handlesOpen;
    // The path was pushed just before, so its index is the size less one: the first file opened
    // gets 0x1000, the second 0x1001.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x1000 + standIn.opened.size() - 1));
}

DWORD WINAPI StandInFinalPath(HANDLE file, LPWSTR buffer, DWORD size, DWORD) {
    const std::u16string& resolved = standIn.resolved.at(
        standIn.opened.at(static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(file) - 0x1000)));
    if (resolved.size() + 1 > size) return static_cast<DWORD>(resolved.size() + 1);
    std::copy(resolved.begin(), resolved.end(), buffer);
    buffer[resolved.size()] = L'\0';
    return static_cast<DWORD>(resolved.size());
}

// Puts the functions above in place for the lifetime of the object and restores the real ones in
// the destructor, so a test that ends early cannot leave them behind. The list is positional: its
// order has to follow the members of the call table.
struct StandInCalls {
    StandInCalls() {
        ActiveRunningProgramCalls() = {
            StandInSnapshot,    StandInFirst,     StandInNext,
            StandInOpenProcess, StandInImageName, StandInSelf,
            StandInFullPath,    StandInClose,     {StandInCreateFile, StandInFinalPath, StandInClose}};
    }
    ~StandInCalls() { ActiveRunningProgramCalls() = RealRunningProgramCalls(); }
};

TEST(RunningPrograms, AreThoseWhoseExecutableLiesInTheFolder) {
    // The prefix has 30 characters and each turn adds 7, so the loop stops at 30 + 53 * 7 = 401.
    // With the program's name the path has 411 characters, well past MAX_PATH, so a fixed buffer
    // of that size would not do.
    std::u16string longName = u"C:\\Program Files (x86)\\Drovik\\";
    while (longName.size() < 400) longName += u"deeper\\";
    standIn = StandInSystem{};
    standIn.processes = {
        {0, u""},                                                      // the idle process
        {4, u""},                                                      // one of the system's, which cannot be asked
        {100, u"C:\\Program Files (x86)\\Drovik\\Drovik.exe"},         // the configuration's own program
        {101, u"C:\\Program Files (x86)\\Drovik\\Drovik.exe"},         // and a second window of it
        {102, u"c:\\program files (x86)\\DROVIK\\Helper.exe"},         // another program there, in other letter case
        {103, u"C:\\PROGRA~2\\Drovik\\Drovik.exe"},                    // started by the folder's 8.3 name
        {104, u"C:\\Program Files (x86)\\Drovik\\Plugins\\Tool.exe"},  // a folder inside it
        {105, u"C:\\Program Files (x86)\\Drovik 2\\Drovik.exe"},       // a folder whose name begins alike
        {106, u"C:\\Windows\\explorer.exe"},
        {107, longName + u"Drovik.exe"},                                  // a name past the classic limit, elsewhere
        {108, u"C:\\Program Files (x86)\\Drovik\\DrovikIniUpdater.exe"},  // this very process
        {109, u"C:\\Program Files (x86)\\Drovik\\DrovikIniUpdater.exe"},  // another run of this program
    };
    // Process 109 has another id but the same executable as 108. Leaving out the own id alone
    // would still list it, and the expected list has neither.
    standIn.self = 108;
    // The folders of the other processes are missing on purpose: they cannot be opened, and the
    // listing has to cope with that without failing as a whole.
    standIn.resolved = {{u"C:\\Program Files (x86)\\Drovik", u"\\\\?\\C:\\Program Files (x86)\\Drovik"},
                        {u"C:\\PROGRA~2\\Drovik", u"\\\\?\\C:\\Program Files (x86)\\Drovik"},
                        {u"C:\\Program Files (x86)\\Drovik\\DrovikIniUpdater.exe",
                         u"\\\\?\\C:\\Program Files (x86)\\Drovik\\DrovikIniUpdater.exe"}};
    // The order is that of the snapshot, the spelling is that of each process, and two processes
    // of one executable give two entries: ids 100, 101, 102 and 103.
    const std::vector<std::u16string> expected = {
        u"C:\\Program Files (x86)\\Drovik\\Drovik.exe", u"C:\\Program Files (x86)\\Drovik\\Drovik.exe",
        u"c:\\program files (x86)\\DROVIK\\Helper.exe", u"C:\\PROGRA~2\\Drovik\\Drovik.exe"};
    // The folder as the run names it, in the long form, and by its 8.3 name.
    for (const std::u16string folder :
         {u"C:\\Program Files (x86)\\Drovik\\", u"\\\\?\\C:\\Program Files (x86)\\Drovik", u"C:\\PROGRA~2\\Drovik"}) {
        SCOPED_TRACE(U8(folder));
        RunningPrograms programs;
        {
            // The inner block ends the swap before the expectations run, while the result outlives
            // it.
            const StandInCalls swapped;
            programs = ListProgramsRunningFrom(folder);
        }
        EXPECT_TRUE(programs.listed);
        EXPECT_EQ(programs.executables, expected);
        // The count is not reset between the spellings, so a handle left open in one round also
        // shows in the following ones.
        EXPECT_EQ(standIn.handlesOpen, 0) << "handles left open";
    }
}

TEST(RunningPrograms, ThatCannotBeListedSayWhy) {
    standIn = StandInSystem{};
    standIn.snapshotFails = true;
    const StandInCalls swapped;
    const RunningPrograms programs = ListProgramsRunningFrom(u"C:\\Drovik\\");
    EXPECT_FALSE(programs.listed);
    EXPECT_FALSE(programs.reason.empty());
    // The reason has to be usable as a single line of text.
    EXPECT_EQ(programs.reason.find(u'\n'), std::u16string::npos);
}

// Compares ordinally and without regard to letter case, because the path the system reports for a
// process may be spelled differently from the one the test built.
bool Lists(const RunningPrograms& programs, const std::u16string& executable) {
    return std::any_of(programs.executables.begin(), programs.executables.end(), [&](const std::u16string& listed) {
        return ::CompareStringOrdinal(Wide(listed), static_cast<int>(listed.size()), Wide(executable),
                                      static_cast<int>(executable.size()), TRUE) == CSTR_EQUAL;
    });
}

// The folder of this test program, where the build put the waiting program.
std::u16string OwnExecutable() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return FromWide(path);
}

// A real program started from a folder of its own is listed for that folder,
// by its long and its 8.3 name, until it ends; this program is never listed.
TEST(RunningPrograms, IncludeARealProgramStartedFromTheFolder) {
    const std::u16string own = OwnExecutable();
    // The + 1 keeps the trailing backslash, so a file name can be appended directly.
    const std::u16string ownFolder = own.substr(0, own.rfind(u'\\') + 1);
    const std::u16string folder = NewFolder("a folder with a long name");
    const std::u16string program = folder + u"Drovik.exe";
    ASSERT_TRUE(::CopyFileW(Wide(ownFolder + u"drovik_waiting_program.exe"), Wide(program), FALSE));
    wchar_t shortFolder[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW(Wide(folder), shortFolder, MAX_PATH), 0u);

    // With nothing listed before the start, the single entry expected later can only be the
    // program started below.
    EXPECT_TRUE(ListProgramsRunningFrom(folder).executables.empty());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write to the command line, so it needs a buffer of its own that can be
    // changed. The quotes keep a path with spaces together as one argument.
    std::u16string commandLine = u"\"" + program + u"\"";
    ASSERT_TRUE(::CreateProcessW(Wide(program), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, FALSE,
                                 0, nullptr, Wide(folder), &startup, &started));
    ::WaitForInputIdle(started.hProcess, 10000);
    for (const std::u16string& spelling : {folder, FromWide(shortFolder)}) {
        SCOPED_TRACE(U8(spelling));
        const RunningPrograms programs = ListProgramsRunningFrom(spelling);
        EXPECT_TRUE(programs.listed) << U8(programs.reason);
        EXPECT_TRUE(Lists(programs, program)) << programs.executables.size() << " listed";
        EXPECT_EQ(programs.executables.size(), 1u);
    }
    ::TerminateProcess(started.hProcess, 1);
    // TerminateProcess returns before the process is gone. Without this wait the next listing
    // could still find it, and its executable could not yet be deleted.
    EXPECT_EQ(::WaitForSingleObject(started.hProcess, 30000), WAIT_OBJECT_0);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    EXPECT_TRUE(ListProgramsRunningFrom(folder).executables.empty());

    // This program is never among them, in its own folder.
    EXPECT_FALSE(Lists(ListProgramsRunningFrom(ownFolder), own));
    RemoveFolder(folder);
}

}  // namespace
