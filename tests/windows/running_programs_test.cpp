// Listing the programs that run from a folder: through stand-in calls, for
// every kind of process the system may show; and on Wine, with a real
// program started from a folder of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/windows/system_calls.h"
#include "windows_test_support.h"

namespace {

// The system's own primitives, called as the run calls them.
const UpdateRunPlatform native = NativeUpdateRunPlatform();

// A process with an empty executable still turns up in the snapshot with its id. Only opening it
// fails, so the listing has to step over it and go on.
struct StandInProcess {
    DWORD id;
    std::u16string executable;  // empty: the process cannot be asked
};

// Everything the replaced calls answer from and write down. They are plain function pointers with
// the system's signatures and can carry nothing themselves, so this state is global. A test
// assigns a fresh StandInSystem to clear counts, cursors and records together.
struct StandInSystem {
    bool snapshotFails = false;
    DWORD self = 100;
    std::vector<StandInProcess> processes;
    std::size_t next = 0;
    std::map<std::u16string, std::u16string> resolved;  // what each path that can be opened resolves to
    // The position of a path here is its handle less 0x1000. Nothing is taken out on closing, so a
    // handle's number is not given twice while this object lasts.
    std::vector<std::u16string> opened;
    // Raised by each call that gives out a handle (snapshot, process, file, search) and lowered by
    // StandInClose and StandInFindClose. Zero after a run means that as many were closed as were
    // opened.
    int handlesOpen = 0;
    // The folder's entries matched by *.exe, or the error of listing them.
    std::vector<std::pair<std::u16string, DWORD>> entries;  // name and attributes
    DWORD listError = 0;
    // What the search reports once the entries run out. ERROR_NO_MORE_FILES is the ordinary end;
    // another code means the listing broke off, although the entries before it were handed over.
    DWORD listEndError = ERROR_NO_MORE_FILES;
    // Zero lets the opening succeed. A path with no entry here answers ERROR_FILE_NOT_FOUND. Keys
    // are compared exactly, letter case included.
    std::map<std::u16string, DWORD> openErrors;  // each executable's error when opened for writing
    std::vector<std::u16string> probed;          // opened for writing, each with full sharing
    bool wrongProbe = false;                     // asked for more, or created or shared less
};
StandInSystem standIn;

HANDLE WINAPI StandInSnapshot(DWORD flags, DWORD) {
    // A snapshot of anything but processes fails like one that cannot be taken, so a change of the
    // flags shows up as a listing that failed.
    if (standIn.snapshotFails || flags != TH32CS_SNAPPROCESS) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    ++standIn.handlesOpen;
    // Handles are plain numbers in ranges of their own: 0x5000 the snapshot, 0x7000 a search,
    // 0x9000 an executable opened for writing, from 0x1000 a path to resolve, from 0x10000 a
    // process. The real calls must not be given any of them.
    return reinterpret_cast<HANDLE>(std::intptr_t{0x5000});
}

BOOL WINAPI StandInNext(HANDLE, LPPROCESSENTRY32W entry) {
    // The caller must fill in dwSize first, as the real call demands. Without it the walk ends at
    // once and the list comes out empty.
    if (entry->dwSize != sizeof(PROCESSENTRY32W) || standIn.next >= standIn.processes.size()) {
        ::SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // Only the id is filled in. The name in the entry stays as the caller left it, so the
    // executable has to be found through the process handle.
    entry->th32ProcessID = standIn.processes[standIn.next++].id;
    return TRUE;
}

// Rewinds before handing out the first process, so that each pass over the same StandInSystem sees
// the whole list again.
BOOL WINAPI StandInFirst(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    standIn.next = 0;
    return StandInNext(snapshot, entry);
}

// The pointer leads into standIn.processes and holds only until that list changes. Null means no
// process has this id.
const StandInProcess* Find(DWORD id) {
    for (const StandInProcess& process : standIn.processes)
        if (process.id == id) return &process;
    return nullptr;
}

HANDLE WINAPI StandInOpenProcess(DWORD access, BOOL, DWORD id) {
    const StandInProcess* process = Find(id);
    // Only the limited right to query is granted, and a request for more is refused. An unknown id
    // gets the same error as a process that cannot be asked.
    if (access != PROCESS_QUERY_LIMITED_INFORMATION || process == nullptr || process->executable.empty()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ++standIn.handlesOpen;
    // The id is carried in the handle: process 103 becomes 0x10067, and StandInImageName subtracts
    // 0x10000 to come back to 103.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x10000 + id));
}

// The handle must come from StandInOpenProcess, which gives one only for a process that Find
// knows. On success the size becomes the length without the terminator. When the buffer is too
// short it is left unchanged, so the caller has to choose a larger one by itself.
BOOL WINAPI StandInImageName(HANDLE process, DWORD, LPWSTR name, PDWORD size) {
    const std::u16string& executable =
        Find(static_cast<DWORD>(reinterpret_cast<std::intptr_t>(process) - 0x10000))->executable;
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

// Gives the path back as it came: no 8.3 name is expanded and no relative path completed.
// Spellings of one folder can therefore be brought together only by opening them and asking for
// the final path.
DWORD WINAPI StandInFullPath(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR*) {
    const std::u16string full = FromWide(path);
    // The two kinds of result differ by the terminator: a buffer that is too small is answered
    // with the size needed including it, a filled one with the length without it.
    if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
    std::copy(full.begin(), full.end(), buffer);
    buffer[full.size()] = L'\0';
    return static_cast<DWORD>(full.size());
}

BOOL WINAPI StandInClose(HANDLE) {
    --standIn.handlesOpen;
    return TRUE;
}

// Serves two uses, told apart by the access asked for: any right to write or delete marks a probe
// whether an executable is in use; everything else is an opening that only serves to resolve a
// path.
HANDLE WINAPI StandInCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                                DWORD, HANDLE) {
    const std::u16string asked = FromWide(path);
    if (access & (FILE_WRITE_DATA | GENERIC_WRITE | DELETE | FILE_APPEND_DATA)) {
        // Once set, the flag stays set for the rest of the case. Sharing less than everything
        // could make the opening clash with someone else's open handle, and the refusal would then
        // no longer point to a running program.
        standIn.wrongProbe = standIn.wrongProbe || access != FILE_WRITE_DATA || disposition != OPEN_EXISTING ||
                             share != (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        standIn.probed.push_back(asked);
        const auto known = standIn.openErrors.find(asked);
        const DWORD error = known == standIn.openErrors.end() ? ERROR_FILE_NOT_FOUND : known->second;
        if (error != 0) {
            ::SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        ++standIn.handlesOpen;
        // One number does for all probes, because nothing is asked of such a handle afterwards; it
        // only has to be closed.
        return reinterpret_cast<HANDLE>(std::intptr_t{0x9000});
    }
    if (!standIn.resolved.contains(asked)) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    standIn.opened.push_back(asked);
    ++standIn.handlesOpen;
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x1000 + standIn.opened.size() - 1));
}

// Goes from the handle back to the path asked for, then to what it resolves to: 0x1001 is
// opened[1]. A handle that StandInCreateFile did not give out for resolving makes at() throw.
DWORD WINAPI StandInFinalPath(HANDLE file, LPWSTR buffer, DWORD size, DWORD) {
    const std::u16string& resolved = standIn.resolved.at(
        standIn.opened.at(static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(file) - 0x1000)));
    if (resolved.size() + 1 > size) return static_cast<DWORD>(resolved.size() + 1);
    std::copy(resolved.begin(), resolved.end(), buffer);
    buffer[resolved.size()] = L'\0';
    return static_cast<DWORD>(resolved.size());
}

// The search's cursor lies outside StandInSystem, so a fresh StandInSystem does not reset it;
// StandInFindFirst does.
std::size_t nextEntry = 0;

BOOL WINAPI StandInFindNext(HANDLE, LPWIN32_FIND_DATAW found) {
    if (nextEntry >= standIn.entries.size()) {
        ::SetLastError(standIn.listEndError);
        return FALSE;
    }
    const auto& [name, attributes] = standIn.entries[nextEntry++];
    *found = WIN32_FIND_DATAW{};
    found->dwFileAttributes = attributes;
    // No terminator is copied with the name. It comes from the clearing of the whole structure
    // just before, so a name must be shorter than cFileName.
    std::copy(name.begin(), name.end(), found->cFileName);
    return TRUE;
}

HANDLE WINAPI StandInFindFirst(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    // The pattern is checked but not applied: entries has to hold exactly what the system would
    // match, including names that match only by their 8.3 form.
    EXPECT_TRUE(FromWide(pattern).ends_with(u"\\*.exe")) << U8(FromWide(pattern));
    nextEntry = 0;
    // When nothing matches, Windows reports ERROR_FILE_NOT_FOUND from the first call instead of an
    // empty search, and no search handle is there to be closed.
    if (standIn.listError != 0 || standIn.entries.empty()) {
        ::SetLastError(standIn.listError != 0 ? standIn.listError : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    ++standIn.handlesOpen;
    // The first entry comes with the opening of the search, so the next StandInFindNext starts at
    // the second.
    StandInFindNext(nullptr, found);
    return reinterpret_cast<HANDLE>(std::intptr_t{0x7000});
}

BOOL WINAPI StandInFindClose(HANDLE) {
    --standIn.handlesOpen;
    return TRUE;
}

// Puts the calls above in place for as long as the object lives. Calls not named here stay the
// real ones. The destructor installs the real table, not the one found before, so two of these
// must not be nested.
struct StandInCalls {
    StandInCalls() {
        WindowsSystemCalls calls = RealWindowsSystemCalls();
        calls.createToolhelp32Snapshot = StandInSnapshot;
        calls.process32First = StandInFirst;
        calls.process32Next = StandInNext;
        calls.openProcess = StandInOpenProcess;
        calls.queryFullProcessImageName = StandInImageName;
        calls.getCurrentProcessId = StandInSelf;
        calls.getFullPathName = StandInFullPath;
        calls.closeHandle = StandInClose;
        calls.findFirstFile = StandInFindFirst;
        calls.findNextFile = StandInFindNext;
        calls.findClose = StandInFindClose;
        calls.createFile = StandInCreateFile;
        calls.getFinalPathNameByHandle = StandInFinalPath;
        ActiveWindowsSystemCalls() = calls;
    }
    ~StandInCalls() { ActiveWindowsSystemCalls() = RealWindowsSystemCalls(); }
};

// The result keeps the order of the snapshot, the spelling each process reports, and both entries
// of a program that runs twice. The three spellings of the folder must give the same list.
TEST(RunningPrograms, AreThoseWhoseExecutableLiesInTheFolder) {
    // The start has 30 characters and each round adds 7, so 53 rounds make 401. With Drovik.exe
    // the name has 411 and needs a buffer of 412, well past MAX_PATH.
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
    // Leaves out process 108 and also 109, which has another id but the same executable.
    standIn.self = 108;
    // The folder's long and 8.3 names lead to one final path. The spelling in other letter case
    // has no entry, so Helper.exe has to be matched by comparing names without regard to case.
    // C:\Windows cannot be opened at all, and the listing must still count as complete.
    standIn.resolved = {{u"C:\\Program Files (x86)\\Drovik", u"\\\\?\\C:\\Program Files (x86)\\Drovik"},
                        {u"C:\\PROGRA~2\\Drovik", u"\\\\?\\C:\\Program Files (x86)\\Drovik"},
                        {u"C:\\Program Files (x86)\\Drovik\\DrovikIniUpdater.exe",
                         u"\\\\?\\C:\\Program Files (x86)\\Drovik\\DrovikIniUpdater.exe"}};
    const std::vector<std::u16string> expected = {
        u"C:\\Program Files (x86)\\Drovik\\Drovik.exe", u"C:\\Program Files (x86)\\Drovik\\Drovik.exe",
        u"c:\\program files (x86)\\DROVIK\\Helper.exe", u"C:\\PROGRA~2\\Drovik\\Drovik.exe"};
    // The folder as the run names it, in the long form, and by its 8.3 name.
    for (const std::u16string folder :
         {u"C:\\Program Files (x86)\\Drovik\\", u"\\\\?\\C:\\Program Files (x86)\\Drovik", u"C:\\PROGRA~2\\Drovik"}) {
        SCOPED_TRACE(U8(folder));
        RunningPrograms programs;
        {
            // Lives only for the one call, so the expectations below run with the real system
            // calls back in place.
            const StandInCalls swapped;
            programs = native.listProgramsRunningFrom(folder);
        }
        EXPECT_TRUE(programs.listed);
        EXPECT_EQ(programs.executables, expected);
        // The count runs on through all three spellings, because standIn is set up once before the
        // loop; each pass has to bring it back to zero.
        EXPECT_EQ(standIn.handlesOpen, 0) << "handles left open";
    }
}

TEST(RunningPrograms, ThatCannotBeListedSayWhy) {
    standIn = StandInSystem{};
    standIn.snapshotFails = true;
    const StandInCalls swapped;
    const RunningPrograms programs = native.listProgramsRunningFrom(u"C:\\Drovik\\");
    EXPECT_FALSE(programs.listed);
    EXPECT_FALSE(programs.reason.empty());
    // The reason has to fit on one line, so a line break from a system message must not be left in
    // it.
    EXPECT_EQ(programs.reason.find(u'\n'), std::u16string::npos);
}

// Each executable in the folder is opened for writing with everything
// shared, and closed unwritten: one that runs refuses it, whoever runs it;
// one that cannot be looked at, or a folder that cannot be listed, is said.
TEST(RunningPrograms, ExecutablesInUseAreSeenWhoeverRunsThem) {
    const std::u16string folder = u"C:\\Program Files (x86)\\Drovik";
    const std::u16string drovik = folder + u"\\Drovik.exe";
    // The folder's entry is spelled Helper.EXE. This spelling only marks the helper in the table
    // and is exchanged for the real one before comparing.
    const std::u16string helper = folder + u"\\Helper.exe";
    struct Case {
        const char* name;
        DWORD drovikError;  // when Drovik.exe is opened for writing
        DWORD helperError;
        DWORD listError;
        DWORD listEndError;
        std::vector<std::u16string> inUse;
        // Empty means that all could be told; the test then expects listed to be true, otherwise
        // false.
        std::u16string_view unknown;  // part of the reason where something cannot be told
    };
    const Case cases[] = {
        {"none runs", 0, 0, 0, ERROR_NO_MORE_FILES, {}, {}},
        {"Drovik runs, in any session, for any account", ERROR_SHARING_VIOLATION, 0, 0, ERROR_NO_MORE_FILES, {drovik},
         {}},
        {"both run", ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, 0, ERROR_NO_MORE_FILES, {drovik, helper}, {}},
        {"one went away meanwhile", ERROR_FILE_NOT_FOUND, 0, 0, ERROR_NO_MORE_FILES, {}, {}},
        {"Drovik cannot be looked at", ERROR_ACCESS_DENIED, 0, 0, ERROR_NO_MORE_FILES, {},
         u"Drovik.exe cannot be looked at ("},
        {"Drovik cannot be looked at, the helper runs", ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, 0,
         ERROR_NO_MORE_FILES, {helper}, u"Drovik.exe cannot be looked at ("},
        {"no executable there", 0, 0, ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_FILES, {}, {}},
        {"the folder cannot be listed", 0, 0, ERROR_ACCESS_DENIED, ERROR_NO_MORE_FILES, {}, u"Drovik: "},
        {"the folder cannot be listed to its end", 0, 0, 0, ERROR_NETNAME_DELETED, {}, u"cannot be listed to the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standIn = StandInSystem{};
        // This very program runs from the folder too, and is not Drovik.
        standIn.processes = {{100, folder + u"\\DrovikIniUpdater.exe"}};
        // Three of the five are to be probed: the extension counts in any letter case and the
        // read-only attribute does not matter, while Drovik.exe.old does not end in .exe and
        // Plugins.exe is a folder.
        standIn.entries = {{u"DrovikIniUpdater.exe", FILE_ATTRIBUTE_ARCHIVE},
                           {u"Drovik.exe", FILE_ATTRIBUTE_ARCHIVE},
                           {u"Drovik.exe.old", FILE_ATTRIBUTE_ARCHIVE},  // matched by its 8.3 name DROVIK~1.EXE
                           {u"Plugins.exe", FILE_ATTRIBUTE_DIRECTORY},
                           {u"Helper.EXE", FILE_ATTRIBUTE_READONLY}};
        standIn.listError = c.listError;
        standIn.listEndError = c.listEndError;
        // The updater's own executable always refuses, as that of a running program does, yet no
        // case expects it in the result: process 100 is the current one and runs from exactly that
        // path.
        standIn.openErrors = {{drovik, c.drovikError},
                              {folder + u"\\Helper.EXE", c.helperError},
                              {folder + u"\\DrovikIniUpdater.exe", ERROR_SHARING_VIOLATION}};
        RunningPrograms found;
        {
            const StandInCalls swapped;
            found = native.findExecutablesInUse(folder + u"\\");
        }
        std::vector<std::u16string> inUse = c.inUse;
        for (std::u16string& path : inUse)
            if (path == helper) path = folder + u"\\Helper.EXE";
        EXPECT_EQ(found.executables, inUse);
        EXPECT_EQ(found.listed, c.unknown.empty());
        // Searching for an empty text finds it at position 0, so this line asks nothing of the
        // cases where all could be told.
        EXPECT_NE(found.reason.find(c.unknown), std::u16string::npos) << U8(found.reason);
        EXPECT_EQ(found.reason.find(u'\n'), std::u16string::npos);
        EXPECT_EQ(standIn.handlesOpen, 0) << "handles left open";
        EXPECT_FALSE(standIn.wrongProbe) << "an executable was opened otherwise than for writing with full sharing";
        // Holds also for a listing that breaks off at its end: the entries received before the
        // error are still probed, in the order of the listing.
        if (c.listError == 0) {
            EXPECT_EQ(standIn.probed, (std::vector<std::u16string>{folder + u"\\DrovikIniUpdater.exe", drovik,
                                                                   folder + u"\\Helper.EXE"}))
                << "only the executables are opened";
        }
    }
}

bool Lists(const RunningPrograms& programs, const std::u16string& executable) {
    return std::any_of(programs.executables.begin(), programs.executables.end(), [&](const std::u16string& listed) {
        // Ordinal comparison without regard to case, as Windows compares file names; the result
        // may spell the folder or the program in other letters than the test does.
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
    // The closing backslash is kept, so that a file name can be appended directly. The paths from
    // NewFolder are used the same way.
    const std::u16string ownFolder = own.substr(0, own.rfind(u'\\') + 1);
    const std::u16string folder = NewFolder("a folder with a long name");
    const std::u16string program = folder + u"Drovik.exe";
    // A copy under another name in a new folder makes sure that nothing else runs from there, so
    // the counts below can be exact.
    ASSERT_TRUE(::CopyFileW(Wide(ownFolder + u"drovik_waiting_program.exe"), Wide(program), FALSE));
    wchar_t shortFolder[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW(Wide(folder), shortFolder, MAX_PATH), 0u);

    EXPECT_TRUE(native.listProgramsRunningFrom(folder).executables.empty());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into its command line, so it gets a string of its own. The quotes
    // keep a path with spaces together as one argument.
    std::u16string commandLine = u"\"" + program + u"\"";
    ASSERT_TRUE(::CreateProcessW(Wide(program), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, FALSE,
                                 0, nullptr, Wide(folder), &startup, &started));
    ::WaitForInputIdle(started.hProcess, 10000);
    for (const std::u16string& spelling : {folder, FromWide(shortFolder)}) {
        SCOPED_TRACE(U8(spelling));
        const RunningPrograms programs = native.listProgramsRunningFrom(spelling);
        EXPECT_TRUE(programs.listed) << U8(programs.reason);
        EXPECT_TRUE(Lists(programs, program)) << programs.executables.size() << " listed";
        EXPECT_EQ(programs.executables.size(), 1u);
    }
    // Seen by its image, too, which no account or session hides; nothing
    // in the folder is written.
    const std::u16string other = folder + u"Other.exe";
    // A second copy that is not started: it has to be opened for writing without trouble and stay
    // out of the result, which shows that running programs are told from idle ones.
    ASSERT_TRUE(::CopyFileW(Wide(ownFolder + u"drovik_waiting_program.exe"), Wide(other), FALSE));
    // The bytes are compared again after the probe, since opening a file for writing could empty
    // or change it if done with another disposition.
    const std::optional<std::string> before = ReadIfThere(program);
    const RunningPrograms inUse = native.findExecutablesInUse(folder);
    EXPECT_TRUE(inUse.listed) << U8(inUse.reason);
    EXPECT_TRUE(Lists(inUse, program)) << inUse.executables.size() << " in use";
    EXPECT_EQ(inUse.executables.size(), 1u) << "an executable that does not run was taken for one that does";
    EXPECT_EQ(ReadIfThere(program), before);
    ::TerminateProcess(started.hProcess, 1);
    // TerminateProcess returns before the process is gone, and its executable stays in use until
    // then. Without the wait the next expectation would depend on timing.
    EXPECT_EQ(::WaitForSingleObject(started.hProcess, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(native.findExecutablesInUse(folder).executables.empty());
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    EXPECT_TRUE(native.listProgramsRunningFrom(folder).executables.empty());

    // This program is never among them, in its own folder.
    EXPECT_FALSE(Lists(native.listProgramsRunningFrom(ownFolder), own));
    EXPECT_FALSE(Lists(native.findExecutablesInUse(ownFolder), own));
    RemoveFolder(folder);
}

}  // namespace
