// The run from start to exit on a stand-in platform that records every box
// shown and every file operation asked for, and fails where a case says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "run/update_run.h"
#include "test_support.h"

namespace {

// The texts and styles exactly as the user must see them.
constexpr std::u16string_view Caption = u"Drovik Ini updater";
// The closing line feed belongs to each text and is compared with it. CannotUpdate is also used as
// a prefix, because a failure adds its reason as one more line; the other outcomes are compared
// whole in the table of runs.
constexpr std::u16string_view Confirm = u"Update Drovik ini version from v0.12 to v0.13\n";
constexpr std::u16string_view Cancelled = u"Cancelled!\n";
constexpr std::u16string_view CannotFind = u"Cannot found Drovik.ini in current directory!\n";
constexpr std::u16string_view AlreadyUpdated = u"Drovik.ini already updated!\n";
constexpr std::u16string_view Complete = u"Update complete!\nBackup obsolete INI to Drovik.ini.v012\n";
constexpr std::u16string_view CannotUpdate = u"Cannot update Drovik.ini!\n";
// The table of runs pairs them with the outcomes: plain for a cancelled run, error for a file not
// found or not updated, warning for one already updated and information for a completed update.
constexpr unsigned ConfirmStyle = 0x21, PlainStyle = 0x00, ErrorStyle = 0x10, WarningStyle = 0x30,
                   InformationStyle = 0x40;

// The directory ends with its separator, because the names of files are appended to it as they
// are. The short names below are the same files seen from the current directory, but the platform
// here takes them for different files until otherNames joins them.
const std::u16string ExecutableDirectory = u"/opt/drovik/";
const std::u16string ConfigurationPath = u"/opt/drovik/Drovik.ini";
const std::u16string LocalFile = u"Drovik.ini";
const std::u16string BackupFile = u"Drovik.ini.v012";

// Entry 1 has no Editor1 on purpose, so that the conversion has a missing value to fill in as well
// as one to carry over.
const std::string OldLayout =
    "[Settings]\r\nColumn1=1\r\n[General]\r\nCount=2\r\nName0=A\r\nEditor0=a.exe\r\nName1=B\r\n";
// Column1 is gone, Name0 and Editor0 have become Name and Path of [Program0], and keys with no old
// value get their defaults: an empty Path for entry 1, and an empty Param, Mode=0 and an empty
// Type for both. A blank line comes before each new section.
const std::string OldLayoutConverted =
    "[Settings]\r\n[General]\r\nCount=2\r\n"
    "\r\n[Program0]\r\nName=A\r\nPath=a.exe\r\nParam=\r\nMode=0\r\nType=\r\n"
    "\r\n[Program1]\r\nName=B\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n";
// A column left over in a file that already has [Program0] is no reason to write it: the runs on
// this text expect "already updated" and the same bytes afterwards.
const std::string NewLayoutWithStaleColumn =
    "[Settings]\r\nColumn2=1\r\n[General]\r\nCount=2\r\n\r\n[Program0]\r\nName=A\r\n";
const std::string NewLayoutWithoutStaleColumn = "[Settings]\r\n[General]\r\nCount=2\r\n\r\n[Program0]\r\nName=A\r\n";
// There are no entries here in either layout, so Column3 is the one thing that makes the file an
// old one. The run on it must remove that line and keep Font.
const std::string OnlyColumnsLeft = "[Settings]\r\nColumn3=9\r\nFont=x\r\n[General]\r\nCount=0\r\n";
// This count still fits a signed 32-bit integer, whose highest value is 2,147,483,647, so it is
// refused for its size and not because it failed to parse.
const std::string DamagedCount = "[Settings]\r\nColumn1=1\r\n[General]\r\nCount=2000000000\r\nName0=A\r\nName1=B\r\n";

struct Box {
    // The texts are copied, because the views handed to the message box need not outlive the call.
    std::u16string text;
    std::u16string caption;
    unsigned style;
};

struct StoredFile {
    FileReadStatus status = FileReadStatus::Read;
    std::string bytes;
    std::uint64_t id = 0;
    std::int64_t version = 0;
    std::uint32_t names = 1;  // its hard links
    std::int64_t sizeTold = -1;  // the size the system tells, where it is not that of `bytes`
};

// A small world of files. A name may be another spelling of a file's (the
// current directory's file when the run starts in the program's folder), and
// a name may be a symbolic link, which is followed unless the name is taken
// as itself.
struct StandInSystem {
    MessageAnswer confirmation = MessageAnswer::Ok;
    PathResult executableDirectory{true, ExecutableDirectory};
    std::map<std::u16string, std::u16string> otherNames;
    std::map<std::u16string, std::u16string> links;  // a link's name and what it leads to
    std::map<std::u16string, StoredFile> files;
    std::map<std::u16string, StoredFile> newFiles;  // under their hidden names: made, or moved out by an exchange
    bool exchangeUnsupported = false;               // as on Windows: new files are renamed over
    std::set<std::u16string> cannotBeReplaced;       // the reason is "in use"
    bool lockRefused = false;
    int lockBusyFor = 0;        // the waits another run outlasts
    int noticeAnsweredAt = -1;  // the look at the notice that finds it answered (-1: never)
    std::map<std::u16string, std::u16string> virtualCopies;  // a file's VirtualStore copy, by the file's name
    bool elevated = false;
    // An old Drovik that Windows redirects, as the user signed in runs it.
    VirtualizationFacts facts{Told::No, Told::No, {}, {}, Told::No, Told::Yes, Told::No, Told::Yes, {}};
    std::vector<std::u16string> runningPrograms;
    RunningPrograms processList{true, {}, {}};    // its reason, where it cannot be taken
    RunningPrograms executablesInUse{true, {}, {}};  // beside the file converted, whoever runs them
    std::u16string executablesAskedIn;
    bool readRunsOutOfMemory = false;
    // Whether the file read is watched for writers, and whether a program
    // began to open it for writing meanwhile (set by `meanwhile`).
    WriterWatchStatus writerWatch = WriterWatchStatus::Unsupported;
    bool writerCame = false;
    std::optional<std::string> writerWatchEndedWith;  // Drovik.ini as the watch ended
    // A call that fails: its name and its target, and the reason it gives.
    std::function<std::optional<std::u16string>(const std::string& call, const std::u16string& target)> fault;
    // Another program at work just before a call.
    std::function<void(StandInSystem& system, const std::string& call, const std::u16string& target)> meanwhile;
    std::function<std::string(std::string)> spoilSave;  // a faulty save, between writing and reading back
    std::function<std::string(std::string)> spoilBackup;  // the same, for the backup

    std::uint64_t nextId = 100;
    std::set<std::uint64_t> madeIds;  // the files the run made
    bool locked = false;
    int locksTaken = 0;
    bool lockHeldAtLastBox = false;
    std::vector<std::uint32_t> lockWaits;  // how long each attempt would wait
    std::vector<std::u16string> notices;   // the waiting notices shown
    int noticeLooks = 0;
    bool noticeOpen = false;
    bool noticeOpenAtLastBox = false;

    std::vector<Box> boxes;
    std::u16string standardOutput;
    std::vector<std::string> reads;   // every look at a file
    std::vector<std::string> writes;  // every file put in place, in order
    // A set, so that the two new files asking for the same source count once, while a second
    // source would show.
    std::set<std::u16string> permissionsFrom;

    // Two steps at most: another spelling is turned into the stored name, then a link is followed
    // once. "Drovik.ini" becomes "/opt/drovik/Drovik.ini" and, if that is a link to the backup,
    // the backup's name. With NameItself the spelling still applies and only the link is left
    // unfollowed.
    std::u16string Resolve(const std::u16string& path, LinkUse use = LinkUse::Follow) const {
        const auto other = otherNames.find(path);
        const std::u16string name = other == otherNames.end() ? path : other->second;
        const auto link = links.find(name);
        return link == links.end() || use == LinkUse::NameItself ? name : link->second;
    }
    // Hidden names are tried first and exactly as given, since no spelling or link leads to them.
    // Any other path is resolved through links. The pointer goes into the map, so it must not be
    // used after that entry is erased.
    const StoredFile* Find(const std::u16string& path) const {
        if (const auto hidden = newFiles.find(path); hidden != newFiles.end()) return &hidden->second;
        const auto file = files.find(Resolve(path));
        return file == files.end() ? nullptr : &file->second;
    }
    // The other program acts before the failure is decided, and both happen before the caller
    // looks at the files. A platform call must therefore ask this before it calls Find or touches
    // a map, or it would act on the files as they were before the edit.
    std::optional<std::u16string> Fails(const std::string& call, const std::u16string& target) {
        if (meanwhile) meanwhile(*this, call, target);
        return fault ? fault(call, target) : std::nullopt;
    }
};

void PutFile(StandInSystem& system, const std::u16string& path, std::string bytes) {
    // Links are followed here, so a test that wants a link in place adds it after the files it
    // stores.
    StoredFile& file = system.files[system.Resolve(path)];
    // The whole entry is replaced, even where a file exists, so the path gets a fresh id, version
    // 0 and a single name. That is also what an editor's save under the old name looks like, and
    // it means that a status or a number of names must be set after this call.
    file = {FileReadStatus::Read, std::move(bytes), system.nextId++, 0};
}

// Another program edits the file in place: same file, new version.
void EditInPlace(StandInSystem& system, const std::u16string& path, const std::string& appended) {
    // The id stays and the version moves on. The size grows as well, so two parts of the identity
    // differ after one edit.
    StoredFile& file = system.files[system.Resolve(path)];
    file.bytes += appended;
    ++file.version;
}

FileIdentity IdentityOf(const StoredFile& file) {
    return {1, file.id, file.sizeTold >= 0 ? file.sizeTold : static_cast<std::int64_t>(file.bytes.size()),
            file.version, file.names};
}

// One hidden name for each target, so a leftover of an earlier run sits exactly where the next new
// file for that target will be made.
std::u16string NewFileName(const std::u16string& target) { return target + u".~new"; }

// The rename over the version read, as the system does it where no exchange
// exists: a look through the platform's read, then its rename.
auto LookThenRename(const UpdateRunPlatform& platform) {
    return [read = platform.readWholeFile, rename = platform.renameReplacing](
               const std::u16string& from, const std::u16string& to, const FileIdentity& version,
               std::string_view bytes) {
        const FileReadResult current = read(to);
        if (current.status == FileReadStatus::Missing) return ReplaceOutcome{ReplaceStatus::Changed, {}};
        if (current.status != FileReadStatus::Read) return ReplaceOutcome{ReplaceStatus::Failed, current.reason};
        if (!IsSameVersion(current.identity, version) ||
            std::string_view(current.bytes.data(), current.bytes.size()) != bytes)
            return ReplaceOutcome{ReplaceStatus::Changed, {}};
        if (const FileOutcome renamed = rename(from, to); !renamed)
            return ReplaceOutcome{ReplaceStatus::Failed, renamed.reason};
        return ReplaceOutcome{ReplaceStatus::Done, {}};
    };
}

UpdateRunPlatform StandInPlatform(StandInSystem& system) {
    UpdateRunPlatform platform;
    platform.showMessageBox = [&system](std::u16string_view text, std::u16string_view caption, unsigned style) {
        system.boxes.push_back({std::u16string(text), std::u16string(caption), style});
        system.lockHeldAtLastBox = system.locked;
        system.noticeOpenAtLastBox = system.noticeOpen;
        return system.boxes.size() == 1 ? system.confirmation : MessageAnswer::Ok;
    };
    platform.writeStandardOutput = [&system](std::u16string_view text) { system.standardOutput += text; };
    platform.getExecutableDirectory = [&system] {
        system.reads.push_back("executable directory");
        return system.executableDirectory;
    };
    platform.identifyFile = [&system](const std::u16string& path, LinkUse links) {
        system.reads.push_back("identify " + U8(path));
        if (const auto reason = system.Fails("identify", path)) return FileLookup{FileReadStatus::Failed, {}, *reason};
        if (links == LinkUse::NameItself && system.links.contains(system.Resolve(path, links)))
            return FileLookup{FileReadStatus::Read, {2, 1, 0, 0}, {}};  // the link itself
        const StoredFile* file = system.Find(path);
        if (!file) return FileLookup{FileReadStatus::Missing, {}, u"No such file"};
        if (file->status == FileReadStatus::NotAFile) return FileLookup{file->status, {}, u"Not a regular file"};
        if (file->status == FileReadStatus::BrokenLink) return FileLookup{file->status, {}, u"No such file"};
        return FileLookup{FileReadStatus::Read, IdentityOf(*file), {}};
    };
    platform.readWholeFile = [&system](const std::u16string& path) {
        system.reads.push_back("read " + U8(path));
        if (system.readRunsOutOfMemory) throw std::bad_alloc();
        EXPECT_TRUE(system.locked) << "the file is read before the run holds it";
        const StoredFile* file = system.Find(path);
        if (!file) return FileReadResult{FileReadStatus::Missing, {}, {}, u"No such file"};
        if (file->status != FileReadStatus::Read) return FileReadResult{file->status, {}, {}, u"denied or missing"};
        return FileReadResult{FileReadStatus::Read, FileBytes(file->bytes), IdentityOf(*file), {}};
    };
    platform.readFileInPieces = [&system](const std::u16string& path, char* buffer, std::size_t size,
                                          const TakePiece& take) {
        system.reads.push_back("read in pieces " + U8(path));
        const StoredFile* file = system.Find(path);
        if (!file) return FileLookup{FileReadStatus::Missing, {}, u"No such file"};
        if (file->status != FileReadStatus::Read) return FileLookup{file->status, {}, u"denied or missing"};
        for (std::size_t at = 0; at < file->bytes.size(); at += size) {
            const std::size_t piece = std::min(size, file->bytes.size() - at);
            std::memcpy(buffer, file->bytes.data() + at, piece);
            if (!take(std::string_view(buffer, piece))) break;
        }
        return FileLookup{FileReadStatus::Read, IdentityOf(*file), {}};
    };
    platform.checkReplaceable = [&system](const std::u16string& path, LinkUse, const std::u16string&) {
        system.reads.push_back("can replace " + U8(path));
        if (system.cannotBeReplaced.contains(path)) return FileOutcome{false, u"in use"};
        return FileOutcome{true, {}};
    };
    platform.createNewFileBeside = [&system](const std::u16string& path, LinkUse links) {
        const std::u16string target = system.Resolve(path, links);
        if (const auto reason = system.Fails("create", target)) return NewFile{false, -1, {}, {}, *reason};
        system.madeIds.insert(system.nextId);
        system.newFiles[NewFileName(target)] = {FileReadStatus::Read, "", system.nextId++, 0};
        return NewFile{true, 5, NewFileName(target), target, {}};
    };
    platform.writeNewFile = [&system](const NewFile& file, std::string_view bytes) {
        EXPECT_TRUE(system.locked) << "a new file is written while the run does not hold the file";
        if (const auto reason = system.Fails("write", file.targetPath)) return FileOutcome{false, *reason};
        system.newFiles.at(file.path).bytes += bytes;
        return FileOutcome{true, {}};
    };
    platform.flushNewFile = [&system](const NewFile& file) {
        if (const auto reason = system.Fails("flush", file.targetPath)) return FileOutcome{false, *reason};
        // A faulty layer below may spoil what reaches the disk.
        if (system.spoilSave && file.targetPath == ConfigurationPath)
            system.newFiles.at(file.path).bytes = system.spoilSave(system.newFiles.at(file.path).bytes);
        if (system.spoilBackup && file.targetPath != ConfigurationPath)
            system.newFiles.at(file.path).bytes = system.spoilBackup(system.newFiles.at(file.path).bytes);
        return FileOutcome{true, {}};
    };
    platform.readNewFile = [&system](const NewFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
        if (const auto reason = system.Fails("read back", file.targetPath)) return PieceRead{false, 0, *reason};
        const std::string& bytes = system.newFiles.at(file.path).bytes;
        const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes.size()));
        const std::size_t got = std::min(size, bytes.size() - at);
        std::copy_n(bytes.data() + at, got, buffer);
        return PieceRead{true, got, {}};
    };
    platform.giveNewFilePermissions = [&system](const NewFile& file, const std::u16string& from) {
        system.permissionsFrom.insert(from);
        if (const auto reason = system.Fails("permissions", file.targetPath)) return FileOutcome{false, *reason};
        return FileOutcome{true, {}};
    };
    platform.closeNewFile = [&system](NewFile& file) {
        file.handle = -1;
        if (const auto reason = system.Fails("close", file.targetPath)) return FileOutcome{false, *reason};
        return FileOutcome{true, {}};
    };
    platform.renameReplacing = [&system](const std::u16string& from, const std::u16string& to) {
        EXPECT_TRUE(system.locked) << "a file is put in place while the run does not hold the file";
        if (const auto reason = system.Fails("rename", to)) return FileOutcome{false, *reason};
        system.writes.push_back("put in place " + U8(to));
        // The rename replaces the name, a link there as itself.
        system.links.erase(to);
        system.files[system.Resolve(to)] = system.newFiles.at(from);
        system.newFiles.erase(from);
        return FileOutcome{true, {}};
    };
    // An exchange: the new file takes the name, what was there takes the
    // new file's hidden name.
    platform.exchangeFiles = [&system](const std::u16string& hidden, const std::u16string& to) {
        if (system.exchangeUnsupported) return SwapOutcome{SwapStatus::Unsupported, u"Invalid argument"};
        EXPECT_TRUE(system.locked) << "a file is exchanged while the run does not hold the file";
        if (const auto reason = system.Fails("exchange", to)) return SwapOutcome{SwapStatus::Failed, *reason};
        const std::u16string name = system.Resolve(to, LinkUse::NameItself);
        if (system.links.erase(name) != 0) {  // a link there, as itself
            system.writes.push_back("put in place " + U8(to));
            system.files[name] = system.newFiles.at(hidden);
            system.newFiles[hidden] = {FileReadStatus::Read, "", 1, 0};
            return SwapOutcome{SwapStatus::Done, {}};
        }
        const auto there = system.files.find(name);
        if (there == system.files.end()) return SwapOutcome{SwapStatus::TargetMissing, u"No such file"};
        const bool back = system.madeIds.contains(there->second.id);
        system.writes.push_back((back ? "taken back " : "put in place ") + U8(to));
        std::swap(there->second, system.newFiles.at(hidden));
        return SwapOutcome{SwapStatus::Done, {}};
    };
    platform.renameWithoutReplacing = [&system](const std::u16string& hidden, const std::u16string& to) {
        if (system.exchangeUnsupported) return SwapOutcome{SwapStatus::Unsupported, u"Invalid argument"};
        if (const auto reason = system.Fails("place", to)) return SwapOutcome{SwapStatus::Failed, *reason};
        const std::u16string name = system.Resolve(to, LinkUse::NameItself);
        if (system.links.contains(name) || system.files.contains(name))
            return SwapOutcome{SwapStatus::TargetExists, u"File exists"};
        system.writes.push_back("put in place " + U8(to));
        system.files[name] = system.newFiles.at(hidden);
        system.newFiles.erase(hidden);
        return SwapOutcome{SwapStatus::Done, {}};
    };
    platform.removeFile = [&system](const std::u16string& path) {
        if (const auto reason = system.Fails("remove", path)) return FileOutcome{false, *reason};
        if (system.newFiles.erase(path) == 0 && system.files.erase(system.Resolve(path, LinkUse::NameItself)) != 0)
            system.writes.push_back("taken back " + U8(path));
        return FileOutcome{true, {}};
    };
    platform.replaceVersion = LookThenRename(platform);
    platform.flushFolderOf = [](const std::u16string&) {};
    platform.watchForWriters = [&system](const std::u16string& path) {
        system.reads.push_back("watch " + U8(path));
        WriterWatch watch;
        watch.status = system.writerWatch;
        if (const StoredFile* file = system.Find(path)) watch.identity = IdentityOf(*file);
        if (watch.status == WriterWatchStatus::Watching) watch.handle = 9;
        return watch;
    };
    platform.writerCameMeanwhile = [&system](const WriterWatch& watch) {
        EXPECT_EQ(watch.handle, system.writerWatch == WriterWatchStatus::Watching ? 9 : -1) << "a watch ended early";
        return watch.status == WriterWatchStatus::Watching && system.writerCame;
    };
    platform.endWriterWatch = [&system](WriterWatch& watch) {
        if (watch.handle >= 0) system.writerWatchEndedWith = system.files.at(system.Resolve(ConfigurationPath)).bytes;
        watch = {};
    };
    platform.listLeftoverNewFiles = [&system](const std::u16string& path, LinkUse links) {
        std::vector<std::u16string> leftovers;
        if (system.newFiles.contains(NewFileName(system.Resolve(path, links))))
            leftovers.push_back(NewFileName(system.Resolve(path, links)));
        return leftovers;
    };
    platform.findVirtualStoreCopy = [&system](const std::u16string& path) {
        system.reads.push_back("virtual copy of " + U8(path));
        const auto copy = system.virtualCopies.find(path);
        VirtualStoreCopy found;
        if (copy != system.virtualCopies.end()) found = {copy->second, system.Find(copy->second) != nullptr};
        return found;
    };
    platform.readVirtualizationFacts = [&system](const std::u16string& path, const std::u16string& program) {
        system.reads.push_back("facts of " + U8(path) + " and " + U8(program));
        VirtualizationFacts facts = system.facts;
        if (system.elevated) facts.elevated = Told::Yes;
        return facts;
    };
    platform.listProgramsRunningFrom = [&system](const std::u16string& folder) {
        EXPECT_EQ(folder, system.executableDirectory.path);
        RunningPrograms list = system.processList;
        list.executables = system.runningPrograms;
        return list;
    };
    platform.findExecutablesInUse = [&system](const std::u16string& folder) {
        system.executablesAskedIn = folder;
        return system.executablesInUse;
    };
    platform.lockConfiguration = [&system](const std::u16string&, std::uint32_t milliseconds) {
        system.lockWaits.push_back(milliseconds);
        if (system.lockBusyFor > 0 && milliseconds != WaitForever) {
            --system.lockBusyFor;
            return ConfigurationLock{false, -1, {}, true};
        }
        system.lockBusyFor = 0;
        ++system.locksTaken;
        if (system.lockRefused) return ConfigurationLock{false, -1, u"no lock"};
        system.locked = true;
        return ConfigurationLock{true, 7, {}};
    };
    platform.showWaitingNotice = [&system](std::u16string_view text, std::u16string_view caption) {
        EXPECT_FALSE(system.noticeOpen);
        EXPECT_EQ(caption, Caption);
        system.notices.emplace_back(text);
        system.noticeOpen = true;
        return WaitingNotice{42};
    };
    platform.waitingNoticeAnswered = [&system](const WaitingNotice& notice) {
        EXPECT_EQ(notice.handle, 42);
        return system.noticeLooks++ == system.noticeAnsweredAt;
    };
    platform.closeWaitingNotice = [&system](WaitingNotice& notice) {
        EXPECT_EQ(notice.handle, 42);
        EXPECT_TRUE(system.noticeOpen);
        system.noticeOpen = false;
    };
    platform.unlockConfiguration = [&system](ConfigurationLock& lock) {
        EXPECT_TRUE(lock.held);
        EXPECT_EQ(lock.handle, 7);
        system.locked = false;
    };
    return platform;
}

const std::u16string ProgramFolderBackup = ExecutableDirectory + u"Drovik.ini.v012";
// These repeat the words that the platform records, with the full path of the target, so a change
// of wording there has to be made here too.
const std::string PutBackupInPlace = "put in place " + U8(ProgramFolderBackup);
const std::string PutConfigurationInPlace = "put in place /opt/drovik/Drovik.ini";
const std::string TakeBackupBack = "taken back " + U8(ProgramFolderBackup);

struct RunCase {
    const char* name;
    std::function<void(StandInSystem&)> arrange;
    std::u16string_view outcomeText;
    unsigned outcomeStyle;
    // The whole list is compared, order included; an empty one means that nothing was put in place
    // or taken back.
    std::vector<std::string> writes;
    std::optional<std::string> savedConfiguration;  // nothing: the file beside the executable stays as it was
};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.name; }

// Started from the program's own folder: the current directory's names are
// the program folder's files.
void StartedInTheProgramFolder(StandInSystem& system) {
    // Only the names are joined here and no file is made. After this PutFile may use either
    // spelling and reaches the same entry.
    system.otherNames[LocalFile] = ConfigurationPath;
    system.otherNames[BackupFile] = ProgramFolderBackup;
}

std::function<void(StandInSystem&)> BothFiles(std::string bytes, std::function<void(StandInSystem&)> more = {}) {
    // The arguments are captured by value, because the function runs long after this call has
    // returned. The names are joined first, then the file is stored, and the extra step comes last
    // so that it can change either of them.
    return [bytes, more](StandInSystem& system) {
        StartedInTheProgramFolder(system);
        PutFile(system, ConfigurationPath, bytes);
        if (more) more(system);
    };
}

std::function<void(StandInSystem&)> ConfigurationIs(FileReadStatus status) {
    return [status](StandInSystem& system) {
        StartedInTheProgramFolder(system);
        PutFile(system, ConfigurationPath, OldLayout);
        // The bytes stay in place behind the status, so the check after the run can still show
        // that the refused file was not changed.
        system.files[ConfigurationPath].status = status;
    };
}

// The one call that fails, on the one target.
std::function<void(StandInSystem&)> Failing(const std::string& call, const std::u16string& target) {
    return BothFiles(OldLayout, [call, target](StandInSystem& system) {
        // An earlier backup is laid down in each of these cases, so that they also show whether it
        // survives the failure.
        PutFile(system, ProgramFolderBackup, EarlierBackup);
        system.fault = [call, target](const std::string& made, const std::u16string& on) {
            // Each call that matches fails, not just the first, and the match is on the resolved
            // target. A failed exchange on the configuration therefore leaves the exchange on the
            // backup working, which is what lets the run undo it.
            return made == call && on == target ? std::optional<std::u16string>(u"No space left on device")
                                                : std::nullopt;
        };
    });
}

// As on Windows: no rename that exchanges.
std::function<void(StandInSystem&)> WithoutExchange(std::function<void(StandInSystem&)> arrange) {
    return [arrange](StandInSystem& system) {
        arrange(system);
        // The switch is set after the arrangement, so it can be wrapped round any case without the
        // case knowing about it.
        system.exchangeUnsupported = true;
    };
}

class UpdateRun : public testing::TestWithParam<RunCase> {};

TEST_P(UpdateRun, ShowsTwoBoxesWritesWhatItMustAndExitsWithZero) {
    StandInSystem system;
    GetParam().arrange(system);
    // The copy is taken after the arrangement and before the run, so it is the state that a
    // refused run has to leave behind.
    const std::map<std::u16string, StoredFile> filesBefore = system.files;

    // With boxes the exit status is zero in every row, failures included; the quiet runs are the
    // ones that tell outcomes apart by status.
    EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);

    // Asserted rather than expected, since the lines below index both boxes.
    ASSERT_EQ(system.boxes.size(), 2u);
    EXPECT_EQ(system.boxes[0].text, Confirm);
    EXPECT_EQ(system.boxes[0].caption, Caption);
    EXPECT_EQ(system.boxes[0].style, ConfirmStyle);
    // A failure says why on one more line, after the text of the table.
    const std::u16string& outcome = system.boxes[1].text;
    // Only this outcome carries a reason that varies, so it is checked by its start and its shape,
    // while the other texts must match to the last character.
    if (GetParam().outcomeText == CannotUpdate) {
        ASSERT_TRUE(outcome.starts_with(CannotUpdate)) << U8(outcome);
        const std::u16string reason = outcome.substr(CannotUpdate.size());
        // A size of 1 would be the closing line feed alone.
        EXPECT_GT(reason.size(), 1u) << "no reason is given";
        // The first line feed must also be the last character, which rules out both a second line
        // and a missing end.
        EXPECT_EQ(reason.find(u'\n'), reason.size() - 1) << "the reason is not one line: " << U8(reason);
    } else {
        EXPECT_EQ(outcome, GetParam().outcomeText);
    }
    EXPECT_FALSE(system.locked) << "the run ends holding the file";
    EXPECT_FALSE(system.lockHeldAtLastBox) << "the last box waits for the user while the run holds the file";
    // Runs that stop before they need the file take no lock at all, so zero is as good as one.
    EXPECT_LE(system.locksTaken, 1);
    EXPECT_EQ(system.boxes[1].caption, Caption);
    EXPECT_EQ(system.boxes[1].style, GetParam().outcomeStyle);
    EXPECT_EQ(system.writes, GetParam().writes);
    EXPECT_TRUE(system.newFiles.empty()) << "a new file was left behind";
    // Both new files take the permissions of the file converted.
    if (!system.permissionsFrom.empty()) {
        // The check is skipped when the run never got as far as permissions. Otherwise the set
        // must hold the configuration alone, so the backup may not keep the permissions of the
        // earlier backup.
        EXPECT_EQ(system.permissionsFrom, std::set<std::u16string>{ConfigurationPath});
    }

    const auto configuration = system.files.find(ConfigurationPath);
    const auto configurationBefore = filesBefore.find(ConfigurationPath);
    if (GetParam().savedConfiguration) {
        ASSERT_NE(configuration, system.files.end());
        EXPECT_EQ(configuration->second.bytes, *GetParam().savedConfiguration);
    } else if (configurationBefore != filesBefore.end()) {
        EXPECT_EQ(configuration->second.bytes, configurationBefore->second.bytes);
    }
    // A backup put in place is the file as it was before the run; without
    // one, or once taken back, an earlier backup stays byte for byte.
    const std::vector<std::string>& writes = GetParam().writes;
    // The list of writes decides what the backup must hold: placed and not taken back, it has the
    // bytes of the file before the run; in the other cases it must be present or absent as it was
    // before.
    if (std::find(writes.begin(), writes.end(), PutBackupInPlace) != writes.end() &&
        std::find(writes.begin(), writes.end(), TakeBackupBack) == writes.end()) {
        EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, filesBefore.at(ConfigurationPath).bytes);
    } else {
        ASSERT_EQ(system.files.contains(ProgramFolderBackup), filesBefore.contains(ProgramFolderBackup));
        if (filesBefore.contains(ProgramFolderBackup)) {
            EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, filesBefore.at(ProgramFolderBackup).bytes);
        }
    }
}

// The order matters: the backup is in place before the converted file takes the name, so there is
// no moment at which the old settings exist under neither name.
const std::vector<std::string> BothPutInPlace = {PutBackupInPlace, PutConfigurationInPlace};

// The first field of each row becomes the name of the test, so it has to be unique and made of
// letters and digits. Where a row gives no saved bytes, the file beside the program must come out
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Branches, UpdateRun,
    testing::Values(
        RunCase{"Cancel",
                BothFiles(OldLayout, [](StandInSystem& system) { system.confirmation = MessageAnswer::Cancel; }),
                Cancelled, PlainStyle, {}, std::nullopt},
        RunCase{"NoFileInTheCurrentDirectory",
                [](StandInSystem& system) { PutFile(system, ConfigurationPath, OldLayout); }, CannotFind, ErrorStyle,
                {}, std::nullopt},
        RunCase{"FolderInPlaceOfTheCurrentDirectoryFile",
                [](StandInSystem& system) {
                    StartedInTheProgramFolder(system);
                    PutFile(system, ConfigurationPath, OldLayout);
                    // A folder under the name counts as no file found, with the text for that, and
                    // not as a file that could not be updated.
                    system.files[ConfigurationPath].status = FileReadStatus::NotAFile;
                },
                CannotFind, ErrorStyle, {}, std::nullopt},
        RunCase{"ExecutableDirectoryUnknown",
                BothFiles(OldLayout, [](StandInSystem& system) { system.executableDirectory = {}; }), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        RunCase{"ConfigurationMissingBesideTheProgram",
                [](StandInSystem& system) { PutFile(system, LocalFile, OldLayout); }, CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"ConfigurationDenied", ConfigurationIs(FileReadStatus::Denied), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"ConfigurationReadFails", ConfigurationIs(FileReadStatus::Failed), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"DamagedCountIsRefusedBeforeTheBackup", BothFiles(DamagedCount), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"OldLayoutIsBackedUpThenConverted", BothFiles(OldLayout), Complete, InformationStyle, BothPutInPlace,
                OldLayoutConverted},
        RunCase{"OldLayoutReplacesAnEarlierBackup",
                BothFiles(OldLayout, [](StandInSystem& system) { PutFile(system, BackupFile, EarlierBackup); }),
                Complete, InformationStyle, BothPutInPlace, OldLayoutConverted},
        RunCase{"LeftoversOfAKilledRunGoAndTheRunGoesOn",
                BothFiles(OldLayout,
                          [](StandInSystem& system) {
                              // Half-written files wait under the very names that the run will
                              // use. The common check for an empty list of new files then proves
                              // that they were cleared away or taken over, and the expected bytes
                              // prove that nothing was added to them.
                              system.newFiles[NewFileName(ConfigurationPath)] = {FileReadStatus::Read, "half a fi", 1, 0};
                              system.newFiles[NewFileName(ProgramFolderBackup)] = {FileReadStatus::Read, "half a ba", 2, 0};
                          }),
                Complete, InformationStyle, BothPutInPlace, OldLayoutConverted},
        // The backup's name is never followed: a link there is replaced by
        // the backup itself, and the file it led to is left alone.
        RunCase{"BackupNameThatIsALinkToTheFileIsReplacedByTheBackup",
                BothFiles(OldLayout,
                          [](StandInSystem& system) { system.links[ProgramFolderBackup] = ConfigurationPath; }),
                Complete, InformationStyle, BothPutInPlace, OldLayoutConverted},
        // Drovik.ini a link to the backup's name: one file, no copy.
        RunCase{"ConfigurationThatIsALinkToTheBackupNameIsRefused",
                BothFiles(OldLayout,
                          [](StandInSystem& system) {
                              PutFile(system, ProgramFolderBackup, OldLayout);
                              // The stored file goes before the link takes its name, so that one
                              // file is left under two names. Otherwise an unreachable entry would
                              // stay behind the link.
                              system.files.erase(ConfigurationPath);
                              system.links[ConfigurationPath] = ProgramFolderBackup;
                          }),
                CannotUpdate, ErrorStyle, {}, std::nullopt},
        RunCase{"StartedFromAnotherFolderWithItsOwnFileIsRefused",
                [](StandInSystem& system) {
                    // The names are not joined here, so this is a second file. Its bytes equal
                    // those beside the program and only the id differs: equal contents are not
                    // enough for the run to go on.
                    PutFile(system, LocalFile, OldLayout);
                    PutFile(system, BackupFile, EarlierBackup);
                    PutFile(system, ConfigurationPath, OldLayout);
                },
                CannotUpdate, ErrorStyle, {}, std::nullopt},
        RunCase{"StartedFromAnotherSpellingOfTheProgramFolderGoesOn",
                [](StandInSystem& system) {
                    // A link to the program's folder: other names, one file.
                    system.otherNames[LocalFile] = ConfigurationPath;
                    system.otherNames[BackupFile] = ProgramFolderBackup;
                    PutFile(system, ConfigurationPath, OldLayout);
                },
                Complete, InformationStyle, BothPutInPlace, OldLayoutConverted},
        RunCase{"BackupThatCannotBeWrittenStopsTheRun", Failing("write", ProgramFolderBackup), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        RunCase{"ConvertedFileThatCannotBeMadeKeepsTheEarlierBackup", Failing("create", ConfigurationPath),
                CannotUpdate, ErrorStyle, {}, std::nullopt},
        RunCase{"DiskFullWhileConvertingKeepsTheEarlierBackup", Failing("write", ConfigurationPath), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        RunCase{"FailedFlushKeepsTheEarlierBackup", Failing("flush", ConfigurationPath), CannotUpdate, ErrorStyle,
                {}, std::nullopt},
        RunCase{"FailedReadBackKeepsTheEarlierBackup", Failing("read back", ProgramFolderBackup), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        RunCase{"PermissionsThatCannotBeGivenKeepTheEarlierBackup", Failing("permissions", ConfigurationPath),
                CannotUpdate, ErrorStyle, {}, std::nullopt},
        RunCase{"FailedCloseKeepsTheEarlierBackup", Failing("close", ConfigurationPath), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"BackupThatCannotBeExchangedStopsTheRun", Failing("exchange", ProgramFolderBackup), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        // The earlier backup, exchanged out, is exchanged back.
        RunCase{"ConvertedFileThatCannotBeExchangedBringsTheEarlierBackupBack",
                Failing("exchange", ConfigurationPath), CannotUpdate, ErrorStyle,
                {PutBackupInPlace, TakeBackupBack}, std::nullopt},
        RunCase{"BackupThatCannotBeRenamedStopsTheRun", WithoutExchange(Failing("rename", ProgramFolderBackup)),
                CannotUpdate, ErrorStyle, {}, std::nullopt},
        // Where no exchange exists, the one instant named in the README: the
        // new backup is in place, the file is not converted, and the box says so.
        RunCase{"ConvertedFileThatCannotBeRenamedLeavesTheNewBackup",
                WithoutExchange(Failing("rename", ConfigurationPath)), CannotUpdate, ErrorStyle, {PutBackupInPlace},
                std::nullopt},
        RunCase{"WithoutExchangeTheBackupIsRenamedThenTheFile", WithoutExchange(BothFiles(OldLayout)), Complete,
                InformationStyle, BothPutInPlace, OldLayoutConverted},
        RunCase{"NewLayoutKeepsStaleColumnsAndIsNotWritten", BothFiles(NewLayoutWithStaleColumn), AlreadyUpdated,
                WarningStyle, {}, std::nullopt},
        RunCase{"NewLayoutWithoutStaleColumnsIsNotWritten", BothFiles(NewLayoutWithoutStaleColumn), AlreadyUpdated,
                WarningStyle, {}, std::nullopt},
        RunCase{"NewLayoutIsNotEvenTriedToBeSaved",
                BothFiles(NewLayoutWithStaleColumn,
                          [](StandInSystem& system) {
                              // Everything but a look fails here. The read does not pass through
                              // this check, so the run can still find the new layout; one attempt
                              // to create or replace a file would turn the outcome into "cannot
                              // update".
                              system.fault = [](const std::string& call, const std::u16string&) {
                                  return call == "identify" ? std::nullopt
                                                            : std::optional<std::u16string>(u"Read-only file system");
                              };
                          }),
                AlreadyUpdated, WarningStyle, {}, std::nullopt},
        RunCase{"ConfigurationThatCannotBeReplacedIsRefusedBeforeTheBackup",
                BothFiles(OldLayout, [](StandInSystem& system) { system.cannotBeReplaced.insert(ConfigurationPath); }),
                CannotUpdate, ErrorStyle, {}, std::nullopt},
        RunCase{"BackupThatCannotBeReplacedIsRefusedBeforeTheBackup",
                BothFiles(OldLayout, [](StandInSystem& system) { system.cannotBeReplaced.insert(BackupFile); }),
                CannotUpdate, ErrorStyle, {}, std::nullopt},
        RunCase{"LockThatCannotBeTakenStopsTheRunBeforeTheRead",
                BothFiles(OldLayout, [](StandInSystem& system) { system.lockRefused = true; }), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        RunCase{"OutOfMemoryEndsWithABoxAndTheFileAsItWas",
                BothFiles(OldLayout, [](StandInSystem& system) { system.readRunsOutOfMemory = true; }), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        RunCase{"OnlyStaleColumnsCountAsConverted", BothFiles(OnlyColumnsLeft), Complete, InformationStyle,
                BothPutInPlace, "[Settings]\r\nFont=x\r\n[General]\r\nCount=0\r\n"},
        // Old files that a faulty reading of the layout would find updated.
        RunCase{"Name1WithoutName0IsConverted", BothFiles(ReadFixture("faults/old-layout-without-name0.ini")), Complete,
                InformationStyle, BothPutInPlace,
                "; Entry 0 has lost its name; entry 1 tells the layout\r\n[General]\r\nCount=2\r\n"
                "\r\n[Program0]\r\nName=\r\nPath=C:\\Windows\\notepad.exe\r\nParam=\r\nMode=0\r\nType=\r\n"
                "\r\n[Program1]\r\nName=Paint\r\nPath=C:\\Windows\\System32\\mspaint.exe\r\nParam=\r\nMode=1\r\n"
                "Type=\r\n"},
        RunCase{"ColumnsWithoutCountAreRemoved", BothFiles(ReadFixture("faults/old-layout-without-count.ini")), Complete,
                InformationStyle, BothPutInPlace,
                "; No entries and no Count: only the obsolete columns are left to go\r\n[Settings]\r\n"
                "Language=English\r\n\r\n[General]\r\nLastUsed=0\r\n"},
        RunCase{"QuotedCountWithATabIsConverted", BothFiles(ReadFixture("faults/old-layout-quoted-count.ini")), Complete,
                InformationStyle, BothPutInPlace,
                "[General]\r\nCount=\"\t2\"\r\n"
                "\r\n[Program0]\r\nName=Notepad\r\nPath=C:\\Windows\\notepad.exe\r\nParam=\r\nMode=0\r\nType=\r\n"
                "\r\n[Program1]\r\nName=Paint\r\nPath=\r\nParam=\r\nMode=1\r\nType=\r\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// What the backup holds once a run over an earlier backup has given up: with
// an exchange, the earlier backup came back; renamed over, it may hold the
// bytes read instead, never a mix.
void ExpectEarlierBackupOrBytesRead(const StandInSystem& system, bool exchange) {
    const std::string backup = system.files.at(ProgramFolderBackup).bytes;
    if (exchange) {
        EXPECT_EQ(backup, EarlierBackup);
    } else {
        EXPECT_TRUE(backup == EarlierBackup || backup == OldLayout) << backup;
    }
}

// Another program changes the file after the run has read it: whatever the
// moment up to the moment the new file takes its name, its edit is kept, the
// box says the file changed, and the backup holds no mix: with an exchange,
// the earlier backup comes back. An edit that keeps the size within one tick
// of the clock looks like the version read to every look but the bytes.
TEST(UpdateRun, AnEditMadeDuringTheRunIsNeverLost) {
    const std::vector<std::pair<std::string, std::u16string>> moments = {
        {"create", {}},      {"write", {}},   {"flush", {}},
        {"read back", {}},   {"permissions", {}}, {"close", {}},
        {"exchange", ProgramFolderBackup}, {"exchange", ConfigurationPath}, {"rename", ProgramFolderBackup}};
    const std::string sameSize = std::string(OldLayout).replace(OldLayout.find("a.exe"), 5, "b.exe");
    const std::vector<std::pair<std::function<void(StandInSystem&)>, std::string>> edits = {
        {[](StandInSystem& system) { EditInPlace(system, ConfigurationPath, "Name2=edit\r\n"); },
         OldLayout + "Name2=edit\r\n"},
        // An editor's save: a new file under the old name.
        {[](StandInSystem& system) { PutFile(system, ConfigurationPath, OldLayout + "Name2=edit\r\n"); },
         OldLayout + "Name2=edit\r\n"},
        // Rewritten at the same size within the same tick: same file, size and time.
        {[&](StandInSystem& system) { system.files[ConfigurationPath].bytes = sameSize; }, sameSize},
    };
    for (const bool exchange : {true, false}) {
        for (const auto& momentAndTarget : moments) {
            // Named copies, not a structured binding: a lambda below takes them.
            const std::string& moment = momentAndTarget.first;
            const std::u16string& on = momentAndTarget.second;
            if (exchange == (moment == "rename")) continue;
            for (std::size_t edit = 0; edit < edits.size(); ++edit) {
                SCOPED_TRACE(moment + " " + U8(on) + ", edit " + std::to_string(edit) +
                             (exchange ? ", exchanged" : ", renamed over"));
                StandInSystem system;
                BothFiles(OldLayout, [](StandInSystem& s) { PutFile(s, BackupFile, EarlierBackup); })(system);
                system.exchangeUnsupported = !exchange;
                bool edited = false;
                system.meanwhile = [&](StandInSystem& s, const std::string& call, const std::u16string& target) {
                    if (call == moment && (on.empty() || on == target) && !edited) {
                        edited = true;
                        edits[edit].first(s);
                    }
                };
                EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
                ASSERT_TRUE(edited);
                ASSERT_EQ(system.boxes.size(), 2u);
                EXPECT_EQ(U8(system.boxes[1].text),
                          "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: the file changed while it was being "
                          "updated; close Drovik and start the updater again.\n");
                EXPECT_EQ(system.files.at(ConfigurationPath).bytes, edits[edit].second);
                ExpectEarlierBackupOrBytesRead(system, exchange);
                EXPECT_TRUE(system.newFiles.empty());
            }
        }
    }
}

// A program that begins to open the file read for writing while the run
// watches it waits until the watch ends, and then writes into whatever file
// stands at the name: at any moment up to the proof of the new file where it
// stands, the run gives up and ends the watch only once the file read is back
// at its name; the earlier backup comes back too. One that holds the file open
// for writing as the run begins is refused before anything is written.
TEST(UpdateRun, AWriterThatComesWhileTheFileIsWatchedWritesIntoTheFileRead) {
    const std::vector<std::pair<std::string, std::u16string>> moments = {
        {"create", {}},  {"write", {}},   {"flush", {}},   {"read back", {}}, {"close", {}},
        {"exchange", ProgramFolderBackup}, {"exchange", ConfigurationPath}, {"rename", ProgramFolderBackup},
        {"rename", ConfigurationPath}};
    const std::string changed =
        "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: the file changed while it was being updated; close "
        "Drovik and start the updater again.\n";
    for (const bool exchange : {true, false}) {
        for (const auto& momentAndTarget : moments) {
            const std::string& moment = momentAndTarget.first;
            const std::u16string& on = momentAndTarget.second;
            if (exchange == (moment == "rename")) continue;
            SCOPED_TRACE(moment + " " + U8(on) + (exchange ? ", exchanged" : ", renamed over"));
            StandInSystem system;
            BothFiles(OldLayout, [](StandInSystem& s) { PutFile(s, BackupFile, EarlierBackup); })(system);
            system.exchangeUnsupported = !exchange;
            system.writerWatch = WriterWatchStatus::Watching;
            system.meanwhile = [&](StandInSystem& s, const std::string& call, const std::u16string& target) {
                if (call == moment && (on.empty() || on == target)) s.writerCame = true;
            };
            EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
            ASSERT_TRUE(system.writerCame);
            ASSERT_EQ(system.boxes.size(), 2u);
            EXPECT_EQ(U8(system.boxes[1].text), changed);
            EXPECT_EQ(system.writerWatchEndedWith, OldLayout) << "the writer was let go onto another file";
            EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayout);
            ExpectEarlierBackupOrBytesRead(system, exchange);
            EXPECT_TRUE(system.newFiles.empty());
        }
    }

    StandInSystem system;
    BothFiles(OldLayout, [](StandInSystem& s) { PutFile(s, BackupFile, EarlierBackup); })(system);
    system.writerWatch = WriterWatchStatus::InUse;
    EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
    ASSERT_EQ(system.boxes.size(), 2u);
    EXPECT_EQ(U8(system.boxes[1].text),
              "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: the file is in use by another program, which "
              "holds it open for writing; close Drovik or the program holding it, then start the updater again.\n");
    EXPECT_TRUE(system.writes.empty());
    EXPECT_TRUE(system.newFiles.empty());
    EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayout);
    EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, EarlierBackup);
}

// A file that cannot be looked at is not one that changed: the box gives
// the system's reason, and nothing is put in place.
TEST(UpdateRun, ALookThatFailsIsToldAsItIsAndChangesNothing) {
    struct Look {
        std::u16string name;
        int failingFrom;  // the first look at it that fails, counted from 1
        std::string shown;
        std::vector<std::string> writes;
    };
    // The name is matched as the run spells it, so the short and the full name of the backup are
    // counted apart although they are one file. The first look at a file adds advice to the
    // reason; a look made just before an exchange gives the bare reason.
    const std::vector<Look> looks = {
        {ConfigurationPath, 1,
         "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: it cannot be read (Input/output error); check the disk "
         "it is on, then start the updater again.\n",
         {}},
        // The look before the backup's exchange, and the one before the
        // file's, after which the earlier backup comes back.
        {ConfigurationPath, 2, "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: Input/output error\n", {}},
        {ConfigurationPath, 3, "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: Input/output error\n",
         {PutBackupInPlace, TakeBackupBack}},
        {BackupFile, 1,
         "Cannot update Drovik.ini!\nDrovik.ini.v012: it cannot be read (Input/output error); check the disk it is "
         "on, then start the updater again.\n",
         {}},
        // The look at the earlier backup before its exchange.
        {ProgramFolderBackup, 1, "Cannot update Drovik.ini!\nDrovik.ini.v012: Input/output error\n", {}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(U8(look.name) + " from look " + std::to_string(look.failingFrom));
        StandInSystem system;
        BothFiles(OldLayout, [](StandInSystem& s) { PutFile(s, BackupFile, EarlierBackup); })(system);
        int seen = 0;
        system.fault = [&](const std::string& call, const std::u16string& target) -> std::optional<std::u16string> {
            // The order of the tests matters: the counter moves only for a look at the name in
            // question. With failingFrom 2 the first look counts 1 and passes, the second counts 2
            // and fails, and so does each one after it.
            if (call != "identify" || target != look.name || ++seen < look.failingFrom) return std::nullopt;
            return u"Input/output error";
        };
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        EXPECT_EQ(U8(system.boxes[1].text), look.shown);
        EXPECT_EQ(system.writes, look.writes);
        EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayout);
        EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, EarlierBackup);
        EXPECT_TRUE(system.newFiles.empty());
    }
}

// Whatever a faulty save does to the new file, the check finds it before the
// file takes the old one's place: the user is told, and both the file and
// the earlier backup are as they were.
TEST(UpdateRun, ANewFileThatDoesNotReadBackAsTheOldIsNotPutInPlace) {
    // They are applied to the converted text: the last entry cut off, a path one character short,
    // a key added to a section that had none of that name, the carriage returns removed, and a
    // byte order mark put in front. The last two leave every value as it was, so comparing values
    // alone would miss them.
    const std::vector<std::function<std::string(std::string)>> spoils = {
        [](std::string bytes) { return bytes.substr(0, bytes.rfind("Name=B")); },
        [](std::string bytes) { return bytes.replace(bytes.find("a.exe"), 5, "a.ex"); },
        [](std::string bytes) { return bytes.replace(bytes.find("[General]\r\n"), 11, "[General]\r\nType=\r\n"); },
        [](std::string bytes) {
            // Erasing the carriage return moves the line feed to the same position, so the search
            // can go on from there without skipping a line end.
            for (auto at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at)) bytes.erase(at, 1);
            return bytes;
        },
        [](std::string bytes) { return "\xEF\xBB\xBF" + bytes; },
    };
    for (const auto& spoil : spoils) {
        StandInSystem system;
        BothFiles(OldLayout, [](StandInSystem& s) { PutFile(s, BackupFile, EarlierBackup); })(system);
        system.spoilSave = spoil;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        const std::string shown = U8(system.boxes[1].text);
        // Searching backwards from position 0 can match only at the start, so this checks how the
        // text begins and leaves the rest of the reason open.
        EXPECT_EQ(shown.rfind("Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: the new file did not read back as "
                              "the old one",
                              0),
                  0u)
            << shown;
        EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayout);
        EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, EarlierBackup);
        // Not even the backup was placed: the converted file is read back and checked before
        // either name is touched, so there is nothing to undo.
        EXPECT_TRUE(system.writes.empty());
        EXPECT_FALSE(system.locked);
    }
}

// Nor a backup that does not read back as the very bytes read.
TEST(UpdateRun, ABackupThatDoesNotReadBackAsTheFileIsNotPutInPlace) {
    // One byte lost, one added, one changed at the same length, and everything gone. A check of
    // the size alone would miss the third.
    const std::vector<std::function<std::string(std::string)>> spoils = {
        [](std::string bytes) { return bytes.substr(0, bytes.size() - 1); },
        [](std::string bytes) { return bytes + "\n"; },
        [](std::string bytes) { return bytes.replace(bytes.find("a.exe"), 1, "b"); },
        [](std::string) { return std::string(); },
    };
    for (const auto& spoil : spoils) {
        StandInSystem system;
        BothFiles(OldLayout, [](StandInSystem& s) { PutFile(s, BackupFile, EarlierBackup); })(system);
        system.spoilBackup = spoil;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        const std::string shown = U8(system.boxes[1].text);
        // The reason names the backup by its short name, while the failed save of the
        // configuration is told with the full path. What follows the name is left open.
        EXPECT_EQ(shown.rfind("Cannot update Drovik.ini!\nDrovik.ini.v012: ", 0), 0u) << shown;
        EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayout);
        EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, EarlierBackup);
        EXPECT_TRUE(system.writes.empty());
        EXPECT_TRUE(system.newFiles.empty());
    }
}

// A faulty layer below the run harms a new file after its proof, as it
// takes its name: a byte is added to it or one is changed, its size kept
// (which only its bytes tell), the rename or exchange reports
// success and does nothing, or the two new files are swapped (each takes the
// other's name). Only the first put-in-place of a name is harmed, not a
// taking back. None of it is ever reported as complete; with an exchange,
// the file and the earlier backup are as they were; without one, the file
// is the one read.
TEST(UpdateRun, ANewFileHarmedAfterItsProofIsNeverReportedComplete) {
    enum class Harm { ByteAdded, ByteChanged, NothingDone, Swapped };
    struct HarmCase {
        const char* name;
        Harm harm;
        std::u16string target;  // the name whose put-in-place is harmed; both for a swap
    };
    const std::vector<HarmCase> harms = {
        {"a byte added to the backup", Harm::ByteAdded, ProgramFolderBackup},
        {"a byte added to the file", Harm::ByteAdded, ConfigurationPath},
        {"a byte of the backup changed", Harm::ByteChanged, ProgramFolderBackup},
        {"a byte of the file changed", Harm::ByteChanged, ConfigurationPath},
        {"the backup's put-in-place doing nothing", Harm::NothingDone, ProgramFolderBackup},
        {"the file's put-in-place doing nothing", Harm::NothingDone, ConfigurationPath},
        {"the two new files swapped", Harm::Swapped, {}},
        {"the file's put-in-place taking the backup", Harm::Swapped, ConfigurationPath},
    };
    const auto other = [](const std::u16string& target) {
        return target == ConfigurationPath ? ProgramFolderBackup : ConfigurationPath;
    };
    for (const HarmCase& harmCase : harms) {
        for (const bool exchange : {true, false}) {
            for (const bool earlier : {true, false}) {
                SCOPED_TRACE(std::string(harmCase.name) + (exchange ? ", exchanged" : ", renamed over") +
                             (earlier ? ", over an earlier backup" : ", with no earlier backup"));
                StandInSystem system;
                BothFiles(OldLayout, [earlier](StandInSystem& s) {
                    if (earlier) PutFile(s, BackupFile, EarlierBackup);
                })(system);
                system.exchangeUnsupported = !exchange;
                UpdateRunPlatform platform = StandInPlatform(system);
                std::set<std::u16string> harmed;
                const auto isHarmed = [&](const std::u16string& to) {
                    return (harmCase.target.empty() || harmCase.target == to) && harmed.insert(to).second;
                };
                const auto from = [&](const std::u16string& hidden, const std::u16string& to) {
                    return harmCase.harm == Harm::Swapped ? NewFileName(other(to)) : hidden;
                };
                const auto addByte = [&](const std::u16string& to) {
                    std::string& bytes = system.files[to].bytes;
                    if (harmCase.harm == Harm::ByteAdded) bytes += '\n';
                    if (harmCase.harm == Harm::ByteChanged) bytes[bytes.size() / 2] ^= 0x20;
                };
                platform.exchangeFiles = [&, put = platform.exchangeFiles](const std::u16string& hidden,
                                                                           const std::u16string& to) {
                    if (system.exchangeUnsupported || !isHarmed(to)) return put(hidden, to);
                    if (harmCase.harm == Harm::NothingDone) return SwapOutcome{SwapStatus::Done, {}};
                    if (!system.newFiles.contains(from(hidden, to)))
                        return SwapOutcome{SwapStatus::TargetMissing, u"No such file"};
                    const SwapOutcome done = put(from(hidden, to), to);
                    if (done.status == SwapStatus::Done) addByte(to);
                    return done;
                };
                platform.renameWithoutReplacing = [&, put = platform.renameWithoutReplacing](
                                                      const std::u16string& hidden, const std::u16string& to) {
                    if (system.exchangeUnsupported || !isHarmed(to)) return put(hidden, to);
                    if (harmCase.harm == Harm::NothingDone) return SwapOutcome{SwapStatus::Done, {}};
                    if (!system.newFiles.contains(from(hidden, to)))
                        return SwapOutcome{SwapStatus::TargetMissing, u"No such file"};
                    const SwapOutcome done = put(from(hidden, to), to);
                    if (done.status == SwapStatus::Done) addByte(to);
                    return done;
                };
                platform.renameReplacing = [&, put = platform.renameReplacing](const std::u16string& hidden,
                                                                             const std::u16string& to) {
                    if (!isHarmed(to)) return put(hidden, to);
                    if (harmCase.harm == Harm::NothingDone) return FileOutcome{true, {}};
                    if (!system.newFiles.contains(from(hidden, to))) return FileOutcome{false, u"No such file"};
                    const FileOutcome done = put(from(hidden, to), to);
                    if (done) addByte(to);
                    return done;
                };
                platform.replaceVersion = LookThenRename(platform);

                EXPECT_EQ(RunUpdateOn(platform), 0);
                ASSERT_EQ(system.boxes.size(), 2u);
                const std::string shown = U8(system.boxes[1].text);
                EXPECT_FALSE(harmed.empty()) << "nothing was harmed: " << shown;
                EXPECT_EQ(shown.rfind(U8(CannotUpdate), 0), 0u) << shown;
                EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayout);
                if (exchange) {
                    if (earlier) {
                        EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, EarlierBackup);
                    } else {
                        EXPECT_FALSE(system.files.contains(ProgramFolderBackup));
                    }
                }
                EXPECT_TRUE(system.newFiles.empty()) << "a new file was left behind";
            }
        }
    }
}

// Without an exchange, a new file that does not read back as checked once
// in place is replaced by the bytes read; where that rename fails too, the
// box says the backup holds the file as read, and no new file stays.
TEST(UpdateRun, AFileReadThatCannotBePutBackIsFoundInTheBackup) {
    StandInSystem system;
    BothFiles(OldLayout, [](StandInSystem& s) { PutFile(s, BackupFile, EarlierBackup); })(system);
    system.exchangeUnsupported = true;
    UpdateRunPlatform platform = StandInPlatform(system);
    int renames = 0;
    platform.renameReplacing = [&, put = platform.renameReplacing](const std::u16string& hidden,
                                                                 const std::u16string& to) {
        if (to != ConfigurationPath) return put(hidden, to);
        if (++renames > 1) return FileOutcome{false, u"Access is denied."};
        const FileOutcome done = put(hidden, to);
        system.files[to].bytes += '\n';  // harmed as it takes its name
        return done;
    };
    platform.replaceVersion = LookThenRename(platform);
    EXPECT_EQ(RunUpdateOn(platform), 0);
    ASSERT_EQ(system.boxes.size(), 2u);
    EXPECT_EQ(U8(system.boxes[1].text),
              "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: once in place, the new file did not read back as it "
              "was checked, and the file read cannot be put back here: Drovik.ini.v012 holds it as it was read. Check "
              "the disk, copy that file over Drovik.ini, then start the updater again.\n");
    EXPECT_EQ(renames, 2);
    EXPECT_EQ(system.files.at(ProgramFolderBackup).bytes, OldLayout);
    EXPECT_TRUE(system.newFiles.empty()) << "a new file was left behind";
}

TEST(UpdateRun, CancelLooksAtNoFileAtAll) {
    StandInSystem system;
    BothFiles(OldLayout)(system);
    system.confirmation = MessageAnswer::Cancel;
    EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
    // The list also holds the question for the executable's directory, so the answer to the first
    // box must come before the run finds out where it is.
    EXPECT_TRUE(system.reads.empty());
    EXPECT_TRUE(system.writes.empty());
}

TEST(UpdateRun, WithoutTheCurrentDirectoryFileTheOtherIsNotEvenRead) {
    StandInSystem system;
    PutFile(system, ConfigurationPath, OldLayout);
    RunUpdateOn(StandInPlatform(system));
    // The whole list is compared, so it also fixes the order: the copy is asked about before the
    // file is looked at. No entry names /opt/drovik, although a file is waiting there.
    EXPECT_EQ(system.reads, (std::vector<std::string>{"virtual copy of Drovik.ini", "identify Drovik.ini"}));
}

// A folder may be named with a line feed, a terminal's escape sequence or a
// right-to-left mark: wherever a path enters a box, it is shown escaped, so
// that the box reads as it was written.
TEST(UpdateRun, PathsInABoxAreShownWithTheirControlCharactersEscaped) {
    // The text after the line feed imitates a success message, and the escape sequence would move
    // a terminal's cursor up a line. Shown raw, a failure could read as a completed update.
    const std::u16string odd = u"C:\\Drovik\nUpdate complete!\u202E\x1B[1A\\";
    const std::string shownOdd = "C:\\Drovik\\x0AUpdate complete!\\u202E\\x1B[1A\\";
    struct Shown {
        const char* name;
        std::function<void(StandInSystem&)> arrange;
        std::string shown;
    };
    const std::vector<Shown> cases = {
        {"the file that could not be updated",
         [&](StandInSystem& system) { PutFile(system, odd + u"Drovik.ini", DamagedCount); },
         "Cannot update Drovik.ini!\n" + shownOdd +
             "Drovik.ini: Count is above 1,000,000, which no list of programs holds: the file is taken for a damaged "
             "one and left as it is.\n"},
        {"a program running from the folder",
         [&](StandInSystem& system) {
             PutFile(system, odd + u"Drovik.ini", OldLayout);
             system.runningPrograms = {odd + u"Drovik.exe"};
         },
         "Cannot update Drovik.ini!\n" + shownOdd + "Drovik.ini: " + shownOdd +
             "Drovik.exe is running from the folder of Drovik.ini; close it first, then start the updater again.\n"},
        {"the copy converted",
         [&](StandInSystem& system) {
             PutFile(system, odd + u"Drovik.ini", OldLayout);
             system.virtualCopies[LocalFile] = odd + u"Drovik.ini";
             // The copy is the file beside the program itself, under both spellings. One stored
             // file is then enough to bring the path into the line about the file converted.
             system.virtualCopies[odd + u"Drovik.ini"] = odd + u"Drovik.ini";
         },
         U8(Complete) + "Converted: " + shownOdd +
             "Drovik.ini (the copy of the settings Windows keeps for Drovik for this user)\n"},
    };
    for (const Shown& shown : cases) {
        SCOPED_TRACE(shown.name);
        StandInSystem system;
        system.executableDirectory = {true, odd};
        // The short name is joined before the case is arranged, so the cases need to store only
        // the file with the full path.
        system.otherNames[LocalFile] = odd + u"Drovik.ini";
        shown.arrange(system);
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        EXPECT_EQ(U8(system.boxes[1].text), shown.shown);
    }
}

// Paths are not limited to the platform's 260 characters, and whatever
// separator the directory ends with is kept.
TEST(UpdateRun, AnyExecutableDirectoryWorks) {
    // The second directory is 1,002 characters long, and with the name of the file the path comes
    // to 1,012. The last one is the root, where the directory is nothing but its separator and
    // must not get a second.
    for (const std::u16string& directory : std::vector<std::u16string>{
             u"C:\\Program Files\\Drovik\\", u"/" + std::u16string(1000, u'd') + u"/", u"/"}) {
        StandInSystem system;
        system.executableDirectory = {true, directory};
        system.otherNames[LocalFile] = directory + u"Drovik.ini";
        PutFile(system, directory + u"Drovik.ini", OldLayout);
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        EXPECT_EQ(system.boxes.back().text, Complete) << U8(directory);
        EXPECT_EQ(system.files.at(directory + u"Drovik.ini").bytes, OldLayoutConverted);
    }
}

// Under Program Files, Drovik reads the copy Windows keeps for this user in
// its VirtualStore: that copy is converted and backed up beside itself, the
// file under Program Files is left alone, and the box says which file it was.
const std::u16string ProgramFilesFolder = u"C:\\Program Files (x86)\\Drovik\\";
const std::u16string VirtualFolder = u"C:\\Users\\u\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Drovik\\";

void UnderProgramFiles(StandInSystem& system) {
    system.executableDirectory = {true, ProgramFilesFolder};
    system.otherNames[LocalFile] = ProgramFilesFolder + u"Drovik.ini";
    // This file starts with a comment that the other one lacks, so the bytes show which of the two
    // was converted and which was backed up.
    PutFile(system, ProgramFilesFolder + u"Drovik.ini", "; the installer's stale copy\r\n" + OldLayout);
    PutFile(system, VirtualFolder + u"Drovik.ini", OldLayout);
    PutFile(system, VirtualFolder + u"Drovik.ini.v012", EarlierBackup);
    // The copy is entered under the short and the full name, since the run may ask by either. The
    // short name of the backup is not joined to anything here; a test in which the backup goes
    // under Program Files has to add that.
    system.virtualCopies[LocalFile] = VirtualFolder + u"Drovik.ini";
    system.virtualCopies[ProgramFilesFolder + u"Drovik.ini"] = VirtualFolder + u"Drovik.ini";
}

TEST(UpdateRun, UnderProgramFilesTheVirtualStoreCopyIsConverted) {
    StandInSystem system;
    UnderProgramFiles(system);
    EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
    ASSERT_EQ(system.boxes.size(), 2u);
    EXPECT_EQ(system.boxes[1].text,
              std::u16string(Complete) + u"Converted: " + VirtualFolder +
                  u"Drovik.ini (the copy of the settings Windows keeps for Drovik for this user)\n");
    EXPECT_EQ(system.boxes[1].style, InformationStyle);
    EXPECT_EQ(system.files.at(VirtualFolder + u"Drovik.ini").bytes, OldLayoutConverted);
    EXPECT_EQ(system.files.at(VirtualFolder + u"Drovik.ini.v012").bytes, OldLayout);
    EXPECT_EQ(system.files.at(ProgramFilesFolder + u"Drovik.ini").bytes, "; the installer's stale copy\r\n" + OldLayout);
    EXPECT_FALSE(system.files.contains(ProgramFilesFolder + u"Drovik.ini.v012"));
    // The executables looked at are those beside the copy: only a Drovik
    // that reads it could write it back, and the Program Files folder is
    // not this user's to open for writing.
    EXPECT_EQ(U8(system.executablesAskedIn), U8(VirtualFolder));
}

// What a run must refuse before it reads anything: started as administrator
// where a VirtualStore copy exists (it would convert the stale file), or
// with Drovik running from the folder (it would write its old keys back).
TEST(UpdateRun, RefusesWhatWouldConvertTheWrongFileOrBeUndone) {
    struct Refusal {
        const char* name;
        std::function<void(StandInSystem&)> arrange;
        std::string shown;
    };
    const std::vector<Refusal> refusals = {
        {"elevated with a VirtualStore copy",
         [](StandInSystem& system) {
             UnderProgramFiles(system);
             system.elevated = true;
         },
         "Cannot update Drovik.ini!\n" + U8(VirtualFolder) +
             "Drovik.ini: this is the copy of the settings that Drovik reads; start the updater without \"Run as "
             "administrator\" so that it converts this copy.\n"},
        {"a VirtualStore copy while Drovik's program cannot be read",
         [](StandInSystem& system) {
             UnderProgramFiles(system);
             system.facts.programRedirected = Told::Unknown;
             system.facts.unknown = u"C:\\Program Files (x86)\\Drovik\\Drovik.exe: Access is denied.";
         },
         "Cannot update Drovik.ini!\nC:\\Program Files (x86)\\Drovik\\Drovik.ini: the updater cannot tell whether "
         "Drovik reads this file or its copy " + U8(VirtualFolder) + "Drovik.ini (C:\\Program Files (x86)\\Drovik\\"
         "Drovik.exe: Access is denied.); rename the one that Drovik does not read (the one it did not change last) to "
         "Drovik.ini.unused, then start the updater again.\n"},
        {"elevated as another account while the user signed in has a copy",
         [](StandInSystem& system) {
             UnderProgramFiles(system);
             system.virtualCopies.clear();
             system.elevated = true;
             system.facts.anotherAccount = Told::Yes;
             system.facts.sessionUser = u"u";
             system.facts.sessionUserCopy = VirtualFolder + u"Drovik.ini";
             system.facts.sessionUserCopyExists = Told::Yes;
             system.virtualCopies[ProgramFilesFolder + u"Drovik.ini"] =
                 u"C:\\Users\\admin\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Drovik\\Drovik.ini";
         },
         "Cannot update Drovik.ini!\nC:\\Program Files (x86)\\Drovik\\Drovik.ini: the updater runs as another account "
         "than u, who is signed in, and whose copy of the settings is " + U8(VirtualFolder) +
             "Drovik.ini; start the updater as u, without \"Run as administrator\".\n"},
        {"Drovik running from the folder",
         [](StandInSystem& system) {
             BothFiles(OldLayout)(system);
             system.runningPrograms = {u"/opt/drovik/Drovik.exe"};
         },
         "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: /opt/drovik/Drovik.exe is running from the folder of "
         "Drovik.ini; close it first, then start the updater again.\n"},
        {"Drovik run by another account, which the process list does not show",
         [](StandInSystem& system) {
             BothFiles(OldLayout)(system);
             system.executablesInUse.executables = {u"/opt/drovik/Drovik.exe"};
         },
         "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: /opt/drovik/Drovik.exe is running from the folder of "
         "Drovik.ini; close it first, then start the updater again.\n"},
        {"a process list that cannot be taken",
         [](StandInSystem& system) {
             BothFiles(OldLayout)(system);
             system.processList = {false, {}, u"Not enough memory resources are available to process this command."};
         },
         "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: the running programs cannot be listed (Not enough memory "
         "resources are available to process this command.), so Drovik may be open; close Drovik, then start the "
         "updater again.\n"},
        {"an executable that cannot be looked at",
         [](StandInSystem& system) {
             BothFiles(OldLayout)(system);
             system.executablesInUse = {false, {}, u"/opt/drovik/Drovik.exe cannot be looked at (Access is denied.)"};
         },
         "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: whether Drovik is open cannot be told: "
         "/opt/drovik/Drovik.exe cannot be looked at (Access is denied.); close Drovik in every account where it is "
         "open, then start the updater again as an administrator.\n"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        StandInSystem system;
        refusal.arrange(system);
        const std::map<std::u16string, StoredFile> before = system.files;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        EXPECT_EQ(U8(system.boxes[1].text), refusal.shown);
        EXPECT_TRUE(system.writes.empty());
        for (const auto& [name, file] : before) EXPECT_EQ(system.files.at(name).bytes, file.bytes) << U8(name);
        EXPECT_FALSE(std::any_of(system.reads.begin(), system.reads.end(),
                                 [](const std::string& read) { return read.starts_with("read "); }))
            << "the file was read";
    }
}

// Marked "Run this program as an administrator" (or with redirection off),
// Drovik reads the file under Program Files: that file is converted, the
// stale copy is left as it is, and the box names both.
TEST(UpdateRun, WhereDrovikReadsTheProgramFilesFileThatIsConvertedAndTheCopyLeft) {
    // The mark on the program decides and not how the updater was started, so both ways must give
    // the same box and the same files. The same folder without the mark is refused when elevated.
    for (const bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        StandInSystem system;
        UnderProgramFiles(system);
        system.elevated = elevated;
        system.facts.runAsAdministrator = Told::Yes;
        // The backup now belongs beside the file under Program Files, so its short name has to
        // lead there.
        system.otherNames[BackupFile] = ProgramFilesFolder + u"Drovik.ini.v012";
        const std::string programFilesOld = system.files.at(ProgramFilesFolder + u"Drovik.ini").bytes;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        EXPECT_EQ(U8(system.boxes[1].text),
                  U8(Complete) + "Converted: " + U8(ProgramFilesFolder) + "Drovik.ini\nLeft as it is: " +
                      U8(VirtualFolder) +
                      "Drovik.ini (a copy of the settings that Drovik does not read: Drovik is marked \"Run this "
                      "program as an administrator\")\n");
        EXPECT_EQ(system.files.at(ProgramFilesFolder + u"Drovik.ini.v012").bytes, programFilesOld);
        // The added comment makes the exact result differ from OldLayoutConverted, so only the
        // fact that the file changed is checked here.
        EXPECT_NE(system.files.at(ProgramFilesFolder + u"Drovik.ini").bytes, programFilesOld);
        EXPECT_EQ(system.files.at(VirtualFolder + u"Drovik.ini").bytes, OldLayout);
        EXPECT_EQ(system.files.at(VirtualFolder + u"Drovik.ini.v012").bytes, EarlierBackup);
        // The copy may be looked at, as the box has to name it, but its contents must not be read.
        EXPECT_EQ(system.reads.end(), std::find(system.reads.begin(), system.reads.end(),
                                                "read " + U8(VirtualFolder) + "Drovik.ini"));
    }
}

}  // namespace

namespace {

// A quiet run shows no box at all: the confirmation counts as given, and the
// outcome box's text, reason included, goes to standard output, while the
// exit status tells the outcome.
TEST(UpdateRun, AQuietRunShowsNoBoxAndTellsItsOutcomeByStatusAndOutput) {
    struct QuietCase {
        const char* name;
        std::function<void(StandInSystem&)> arrange;
        // Here the four outcomes differ: 0 for converted, 1 for a file that could not be updated,
        // 2 for one already updated and 3 for none in the current directory. A caller without a
        // screen has this and the text to go by.
        int status;
        std::string output;  // its start, for a reason that follows
        std::optional<std::string> savedConfiguration;
    };
    const std::vector<QuietCase> cases = {
        {"converted", BothFiles(OldLayout), 0, U8(Complete), OldLayoutConverted},
        {"already updated", BothFiles(NewLayoutWithoutStaleColumn), 2, U8(AlreadyUpdated), std::nullopt},
        {"cannot update", BothFiles(DamagedCount), 1,
         "Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: Count is above 1,000,000", std::nullopt},
        {"not found", [](StandInSystem& system) { PutFile(system, ConfigurationPath, OldLayout); }, 3, U8(CannotFind),
         std::nullopt},
        // Cancel is never asked for: the stand-in would answer it.
        {"confirmation not asked",
         BothFiles(OldLayout, [](StandInSystem& system) { system.confirmation = MessageAnswer::Cancel; }), 0,
         U8(Complete), OldLayoutConverted},
    };
    for (const QuietCase& quiet : cases) {
        SCOPED_TRACE(quiet.name);
        StandInSystem system;
        quiet.arrange(system);
        // It is read by its full path and before the run, so the rows without a saved text compare
        // the file with itself, the one whose short name finds nothing included.
        const std::string before = system.files.at(ConfigurationPath).bytes;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system), RunMode::Quiet), quiet.status);
        // The streamed part is evaluated only when the expectation fails, and then there is a box,
        // so front() is never asked of an empty list.
        EXPECT_TRUE(system.boxes.empty()) << U8(system.boxes.front().text);
        EXPECT_TRUE(U8(system.standardOutput).starts_with(quiet.output)) << U8(system.standardOutput);
        EXPECT_TRUE(system.standardOutput.ends_with(u"\n"));
        EXPECT_EQ(system.files.at(ConfigurationPath).bytes, quiet.savedConfiguration.value_or(before));
        EXPECT_FALSE(system.locked);
    }
}

// A run that another keeps waiting says so after a moment, and goes on
// when the other has finished; a user who stops waiting changes nothing.
TEST(UpdateRun, AWaitForAnotherRunIsSaidAndCanBeGivenUp) {
    const std::u16string waiting = u"Waiting for another run of the updater to finish\u2026";
    struct WaitCase {
        const char* name;
        RunMode mode;
        int busyFor;         // the waits the other run outlasts
        int answeredAt;      // the look at the notice that finds it answered
        bool noticeShown;    // a box (or, quiet, a line of output) says the wait
        std::u16string_view outcome;
        std::optional<std::string> savedConfiguration;
    };
    const std::vector<WaitCase> cases = {
        {"no wait, no notice", RunMode::AskAndTell, 0, -1, false, Complete, OldLayoutConverted},
        {"a long wait is said, then the run goes on", RunMode::AskAndTell, 1, -1, true, Complete,
         OldLayoutConverted},
        {"a longer wait keeps one notice", RunMode::AskAndTell, 5, -1, true, Complete, OldLayoutConverted},
        {"the notice answered gives up the wait", RunMode::AskAndTell, 5, 2, true, Cancelled, std::nullopt},
        {"answered as the other finishes, the user is heard", RunMode::AskAndTell, 1, 0, true, Cancelled,
         std::nullopt},
        {"a quiet run says the wait on its output", RunMode::Quiet, 3, -1, true, Complete, OldLayoutConverted},
    };
    for (const WaitCase& wait : cases) {
        SCOPED_TRACE(wait.name);
        StandInSystem system;
        BothFiles(OldLayout)(system);
        system.lockBusyFor = wait.busyFor;
        system.noticeAnsweredAt = wait.answeredAt;
        const std::string before = system.files.at(ConfigurationPath).bytes;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system), wait.mode), 0);
        ASSERT_FALSE(system.lockWaits.empty());
        // The first wait is silent and short: a moment's overlap says nothing.
        EXPECT_GT(system.lockWaits.front(), 0u);
        EXPECT_LE(system.lockWaits.front(), 2000u);
        if (wait.mode == RunMode::Quiet) {
            EXPECT_TRUE(system.boxes.empty());
            EXPECT_TRUE(system.notices.empty());
            EXPECT_EQ(system.standardOutput.starts_with(waiting + u"\n"), wait.noticeShown) << U8(system.standardOutput);
            EXPECT_TRUE(system.standardOutput.ends_with(wait.outcome)) << U8(system.standardOutput);
        } else {
            EXPECT_EQ(system.notices, wait.noticeShown ? std::vector<std::u16string>{waiting}
                                                       : std::vector<std::u16string>{});
            ASSERT_EQ(system.boxes.size(), 2u);
            EXPECT_EQ(system.boxes[1].text, wait.outcome);
            EXPECT_TRUE(system.standardOutput.empty());
        }
        EXPECT_FALSE(system.noticeOpen) << "the notice outlives the wait";
        EXPECT_FALSE(system.noticeOpenAtLastBox) << "the notice is still up beside the last box";
        EXPECT_EQ(system.files.at(ConfigurationPath).bytes, wait.savedConfiguration.value_or(before));
        if (!wait.savedConfiguration) {
            EXPECT_TRUE(system.writes.empty());
            EXPECT_EQ(system.Find(BackupFile), nullptr);
        }
        EXPECT_FALSE(system.locked);
    }
}

// With boxes the run writes nothing to standard output: the boxes say it all.
TEST(UpdateRun, ARunWithBoxesWritesNothingToStandardOutput) {
    StandInSystem system;
    BothFiles(OldLayout)(system);
    EXPECT_EQ(RunUpdateOn(StandInPlatform(system), RunMode::AskAndTell), 0);
    EXPECT_EQ(system.boxes.size(), 2u);
    EXPECT_TRUE(system.standardOutput.empty());
}

}  // namespace

namespace {

// Every obstacle the user can remove is named as it is, and the reason ends
// with what to do; nothing is written.
TEST(UpdateRun, EachObstacleIsNamedWithWhatToDo) {
    const std::string cannotUpdate = "Cannot update Drovik.ini!\n";
    const std::string noSettings =
        "/opt/drovik/Drovik.ini: it holds no settings in either layout (no section at all: it is empty or damaged), "
        "so it was left as it is; if you have a copy of your settings, put it back as Drovik.ini and start the "
        "updater again.\n";
    const std::string linkToNothing =
        ": it is a link to a file that does not exist; remove the link, or put back the file it leads to, then start "
        "the updater again.\n";
    const std::string tooLarge =
        "/opt/drovik/Drovik.ini: it is 4 GiB or larger, far more than any list of programs, so it is taken for a "
        "damaged file and left as it is; if you have a copy of your settings, put it back as Drovik.ini and start "
        "the updater again.\n";
    struct Obstacle {
        const char* name;
        std::function<void(StandInSystem&)> arrange;
        std::string reason;  // the line after "Cannot update Drovik.ini!"
    };
    const auto brokenLink = [](const std::u16string& name) {
        return [name](StandInSystem& system) {
            BothFiles(OldLayout)(system);
            system.files[system.Resolve(name)].status = FileReadStatus::BrokenLink;
        };
    };
    const std::vector<Obstacle> obstacles = {
        {"unreadable file", ConfigurationIs(FileReadStatus::Denied),
         "/opt/drovik/Drovik.ini: it cannot be read (denied or missing); give this user the right to read and change "
         "it, and close any program that holds it, then start the updater again.\n"},
        {"file that fails to read", ConfigurationIs(FileReadStatus::Failed),
         "/opt/drovik/Drovik.ini: it cannot be read (denied or missing); check the disk it is on, then start the "
         "updater again.\n"},
        {"empty file", BothFiles(""), noSettings},
        {"UTF-8 byte order mark alone", BothFiles("\xEF\xBB\xBF"), noSettings},
        {"UTF-16 byte order mark alone", BothFiles("\xFF\xFE"), noSettings},
        {"damaged bytes", BothFiles(std::string("\x00\x81\xFE]garbage[\r\nName0=A\r\n", 19)), noSettings},
        {"comments and keys but no section", BothFiles("; settings\r\nCount=1\r\nName0=A\r\n"), noSettings},
        {"Drovik.ini a link to nothing", brokenLink(LocalFile), "Drovik.ini" + linkToNothing},
        {"a file of 4 GiB",
         BothFiles(OldLayout, [](StandInSystem& system) { system.files[ConfigurationPath].sizeTold = 4LL << 30; }),
         tooLarge},
        {"a file of more than 4 GiB",
         BothFiles(OldLayout,
                   [](StandInSystem& system) { system.files[ConfigurationPath].sizeTold = (5LL << 30) + 17; }),
         tooLarge},
        {"updater not beside the file",
         [](StandInSystem& system) { PutFile(system, LocalFile, OldLayout); },
         "There is no Drovik.ini beside the updater, in /opt/drovik/; put the updater in the folder of Drovik.ini "
         "and start it there.\n"},
        {"started from another folder with its own file",
         [](StandInSystem& system) {
             PutFile(system, LocalFile, OldLayout);
             PutFile(system, ConfigurationPath, OldLayout);
         },
         "/opt/drovik/Drovik.ini: this Drovik.ini, beside the updater, is not the one in the current folder, which "
         "would be backed up in its place; put the updater in the folder of Drovik.ini and start it there.\n"},
    };
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.name);
        for (const RunMode mode : {RunMode::AskAndTell, RunMode::Quiet}) {
            StandInSystem system;
            obstacle.arrange(system);
            const std::map<std::u16string, StoredFile> before = system.files;
            const int status = RunUpdateOn(StandInPlatform(system), mode);
            const std::string shown = mode == RunMode::Quiet ? U8(system.standardOutput) : U8(system.boxes.back().text);
            EXPECT_EQ(shown, cannotUpdate + obstacle.reason);
            EXPECT_EQ(status, mode == RunMode::Quiet ? 1 : 0);
            EXPECT_TRUE(system.writes.empty());
            for (const auto& [name, file] : before) EXPECT_EQ(system.files.at(name).bytes, file.bytes) << U8(name);
            if (const auto told = system.files.find(ConfigurationPath);
                told != system.files.end() && told->second.sizeTold >= 0) {
                EXPECT_EQ(std::count(system.reads.begin(), system.reads.end(), "read /opt/drovik/Drovik.ini"), 0)
                    << "the file was read before its size was looked at";
            }
        }
    }
}

}  // namespace

namespace {

// A file with other hard links: the converted file takes the name
// Drovik.ini, and the completion says the other names keep the old file.
TEST(UpdateRun, TheCompletionSaysThatOtherNamesKeepTheOldFile) {
    // The number counts Drovik.ini itself, so 1 means no other name and adds nothing. With 2 there
    // is exactly one other, which gets the singular sentence, and from there on the plural is
    // expected, shown here with 5.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {1, ""},
        {2, "Drovik.ini had a second name (a hard link elsewhere), which keeps the 0.12 file.\n"},
        {5, "Drovik.ini had other names (hard links elsewhere), which keep the 0.12 file.\n"},
    };
    for (const auto& [names, said] : cases) {
        SCOPED_TRACE(names);
        StandInSystem system;
        BothFiles(OldLayout)(system);
        // This comes after the file is stored, because PutFile sets the number of names back to 1.
        system.files[ConfigurationPath].names = names;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        EXPECT_EQ(U8(system.boxes[1].text), U8(Complete) + said);
        EXPECT_EQ(system.boxes[1].style, InformationStyle);
    }
}

}  // namespace
