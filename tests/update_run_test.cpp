// The run from start to exit on a stand-in platform that records every box
// shown and every file operation asked for, and fails where a case says so.
#include <gtest/gtest.h>

#include <algorithm>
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
constexpr std::u16string_view Confirm = u"Update Drovik ini version from v0.12 to v0.13\n";
constexpr std::u16string_view Cancelled = u"Cancelled!\n";
constexpr std::u16string_view CannotFind = u"Cannot found Drovik.ini in current directory!\n";
constexpr std::u16string_view AlreadyUpdated = u"Drovik.ini already updated!\n";
constexpr std::u16string_view Complete = u"Update complete!\nBackup obsolete INI to Drovik.ini.v012\n";
constexpr std::u16string_view CannotUpdate = u"Cannot update Drovik.ini!\n";
constexpr unsigned ConfirmStyle = 0x21, PlainStyle = 0x00, ErrorStyle = 0x10, WarningStyle = 0x30,
                   InformationStyle = 0x40;

const std::u16string ExecutableDirectory = u"/opt/drovik/";
const std::u16string ConfigurationPath = u"/opt/drovik/Drovik.ini";
const std::u16string LocalFile = u"Drovik.ini";
const std::u16string BackupFile = u"Drovik.ini.v012";

const std::string OldLayout =
    "[Settings]\r\nColumn1=1\r\n[General]\r\nCount=2\r\nName0=A\r\nEditor0=a.exe\r\nName1=B\r\n";
const std::string OldLayoutConverted =
    "[Settings]\r\n[General]\r\nCount=2\r\n"
    "\r\n[Program0]\r\nName=A\r\nPath=a.exe\r\nParam=\r\nMode=0\r\nType=\r\n"
    "\r\n[Program1]\r\nName=B\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n";
const std::string NewLayoutWithStaleColumn =
    "[Settings]\r\nColumn2=1\r\n[General]\r\nCount=2\r\n\r\n[Program0]\r\nName=A\r\n";
const std::string NewLayoutWithoutStaleColumn = "[Settings]\r\n[General]\r\nCount=2\r\n\r\n[Program0]\r\nName=A\r\n";
const std::string OnlyColumnsLeft = "[Settings]\r\nColumn3=9\r\nFont=x\r\n[General]\r\nCount=0\r\n";
const std::string DamagedCount = "[Settings]\r\nColumn1=1\r\n[General]\r\nCount=2000000000\r\nName0=A\r\nName1=B\r\n";

struct Box {
    std::u16string text;
    std::u16string caption;
    unsigned style;
};

// A small world of files, by the names the run uses for them.
struct StandInSystem {
    MessageAnswer confirmation = MessageAnswer::Ok;
    PathResult executableDirectory{true, ExecutableDirectory};
    std::map<std::u16string, FileReadResult> files;
    bool copySucceeds = true;
    bool sourceVanishesDuringCopy = false;
    bool replaceSucceeds = true;
    std::set<std::u16string> cannotBeReplaced;  // the reason is "in use"
    bool lockRefused = false;
    bool readRunsOutOfMemory = false;
    std::function<std::string(std::string)> spoilSave;  // a faulty save, between writing and reading back

    bool locked = false;
    int locksTaken = 0;

    std::vector<Box> boxes;
    std::vector<std::string> reads;   // every look at a file
    std::vector<std::string> writes;  // every copy and replacement asked for, in order
};

void PutFile(StandInSystem& system, const std::u16string& path, std::string bytes) {
    system.files[path] = {FileReadStatus::Read, std::move(bytes), {}};
}

UpdateRunPlatform StandInPlatform(StandInSystem& system) {
    UpdateRunPlatform platform;
    platform.showMessageBox = [&system](std::u16string_view text, std::u16string_view caption, unsigned style) {
        system.boxes.push_back({std::u16string(text), std::u16string(caption), style});
        return system.boxes.size() == 1 ? system.confirmation : MessageAnswer::Ok;
    };
    platform.getExecutableDirectory = [&system] {
        system.reads.push_back("executable directory");
        return system.executableDirectory;
    };
    platform.isReadableFile = [&system](const std::u16string& path) {
        system.reads.push_back("check " + U8(path));
        const auto file = system.files.find(path);
        return file != system.files.end() && file->second.status == FileReadStatus::Read;
    };
    platform.readWholeFile = [&system](const std::u16string& path) {
        system.reads.push_back("read " + U8(path));
        const auto file = system.files.find(path);
        if (system.readRunsOutOfMemory) throw std::bad_alloc();
        EXPECT_TRUE(system.locked) << "the file is read before the run holds it";
        return file == system.files.end() ? FileReadResult{FileReadStatus::Missing, {}, u"No such file"}
                                          : file->second;
    };
    platform.checkReplaceable = [&system](const std::u16string& path) {
        system.reads.push_back("can replace " + U8(path));
        if (system.cannotBeReplaced.contains(path)) return FileOutcome{false, u"in use"};
        return FileOutcome{true, {}};
    };
    platform.lockConfiguration = [&system](const std::u16string&) {
        ++system.locksTaken;
        if (system.lockRefused) return ConfigurationLock{false, -1, u"no lock"};
        system.locked = true;
        return ConfigurationLock{true, 7, {}};
    };
    platform.unlockConfiguration = [&system](ConfigurationLock& lock) {
        EXPECT_TRUE(lock.held);
        EXPECT_EQ(lock.handle, 7);
        system.locked = false;
    };
    platform.copyFileReplacing = [&system](const std::u16string& from, const std::u16string& to) {
        system.writes.push_back("copy " + U8(from) + " to " + U8(to));
        EXPECT_TRUE(system.locked) << "the backup is taken while the run does not hold the file";
        if (system.sourceVanishesDuringCopy) {
            system.files.erase(from);
            return FileOutcome{false, u"No such file"};
        }
        const auto source = system.files.find(from);
        if (!system.copySucceeds || source == system.files.end() || source->second.status != FileReadStatus::Read)
            return FileOutcome{false, u"No space left on device"};
        system.files[to] = source->second;
        return FileOutcome{true, {}};
    };
    platform.replaceFileContent = [&system](const std::u16string& path, const ContentProducer& produce,
                                            const ContentCheck& check) {
        system.writes.push_back("replace " + U8(path));
        EXPECT_TRUE(system.locked) << "the file is saved while the run does not hold it";
        if (!system.replaceSucceeds) return FileOutcome{false, u"Read-only file system"};
        std::string bytes;
        if (!produce([&bytes](std::string_view piece) {
                bytes += piece;
                return true;
            }))
            return FileOutcome{false, u"not produced"};
        if (system.spoilSave) bytes = system.spoilSave(bytes);
        if (std::u16string rejected = check(bytes); !rejected.empty()) return FileOutcome{false, rejected};
        PutFile(system, path, std::move(bytes));
        return FileOutcome{true, {}};
    };
    return platform;
}

const std::string CopyToBackup = "copy Drovik.ini to Drovik.ini.v012";
const std::string ReplaceConfiguration = "replace /opt/drovik/Drovik.ini";

struct RunCase {
    const char* name;
    std::function<void(StandInSystem&)> arrange;
    std::u16string_view outcomeText;
    unsigned outcomeStyle;
    std::vector<std::string> writes;
    std::optional<std::string> savedConfiguration;  // nothing: the file beside the executable stays as it was
};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.name; }

// Both files in place, as when the updater is started from its own folder.
std::function<void(StandInSystem&)> BothFiles(std::string bytes, std::function<void(StandInSystem&)> more = {}) {
    return [bytes, more](StandInSystem& system) {
        PutFile(system, LocalFile, bytes);
        PutFile(system, ConfigurationPath, bytes);
        if (more) more(system);
    };
}

std::function<void(StandInSystem&)> ConfigurationIs(FileReadStatus status) {
    return [status](StandInSystem& system) {
        PutFile(system, LocalFile, OldLayout);
        system.files[ConfigurationPath] = {status, {}, u"denied or missing"};
    };
}

class UpdateRun : public testing::TestWithParam<RunCase> {};

TEST_P(UpdateRun, ShowsTwoBoxesWritesWhatItMustAndExitsWithZero) {
    StandInSystem system;
    GetParam().arrange(system);
    const std::map<std::u16string, FileReadResult> filesBefore = system.files;

    EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);

    ASSERT_EQ(system.boxes.size(), 2u);
    EXPECT_EQ(system.boxes[0].text, Confirm);
    EXPECT_EQ(system.boxes[0].caption, Caption);
    EXPECT_EQ(system.boxes[0].style, ConfirmStyle);
    // A failure says why on one more line, after the text of the table.
    const std::u16string& outcome = system.boxes[1].text;
    if (GetParam().outcomeText == CannotUpdate) {
        ASSERT_TRUE(outcome.starts_with(CannotUpdate)) << U8(outcome);
        const std::u16string reason = outcome.substr(CannotUpdate.size());
        EXPECT_GT(reason.size(), 1u) << "no reason is given";
        EXPECT_EQ(reason.find(u'\n'), reason.size() - 1) << "the reason is not one line: " << U8(reason);
    } else {
        EXPECT_EQ(outcome, GetParam().outcomeText);
    }
    EXPECT_FALSE(system.locked) << "the run ends holding the file";
    EXPECT_LE(system.locksTaken, 1);
    EXPECT_EQ(system.boxes[1].caption, Caption);
    EXPECT_EQ(system.boxes[1].style, GetParam().outcomeStyle);
    EXPECT_EQ(system.writes, GetParam().writes);

    const auto configuration = system.files.find(ConfigurationPath);
    const auto configurationBefore = filesBefore.find(ConfigurationPath);
    if (GetParam().savedConfiguration) {
        ASSERT_NE(configuration, system.files.end());
        EXPECT_EQ(configuration->second.bytes, *GetParam().savedConfiguration);
    } else if (configurationBefore != filesBefore.end()) {
        EXPECT_EQ(configuration->second.bytes, configurationBefore->second.bytes);
    }
    // A backup taken is the current directory's file as it was before the
    // run; without one, an earlier backup stays as it was.
    const bool backedUp = system.copySucceeds && std::find(GetParam().writes.begin(), GetParam().writes.end(),
                                                           CopyToBackup) != GetParam().writes.end();
    if (backedUp) {
        EXPECT_EQ(system.files.at(BackupFile).bytes, filesBefore.at(LocalFile).bytes);
    } else {
        ASSERT_EQ(system.files.contains(BackupFile), filesBefore.contains(BackupFile));
        if (filesBefore.contains(BackupFile)) {
            EXPECT_EQ(system.files.at(BackupFile).bytes, filesBefore.at(BackupFile).bytes);
        }
    }
}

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
                    system.files[LocalFile] = {FileReadStatus::NotAFile, {}, {}};
                    PutFile(system, ConfigurationPath, OldLayout);
                },
                CannotFind, ErrorStyle, {}, std::nullopt},
        RunCase{"ExecutableDirectoryUnknown",
                BothFiles(OldLayout, [](StandInSystem& system) { system.executableDirectory = {}; }), CannotUpdate,
                ErrorStyle, {}, std::nullopt},
        RunCase{"ConfigurationMissing", ConfigurationIs(FileReadStatus::Missing), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"ConfigurationIsAFolder", ConfigurationIs(FileReadStatus::NotAFile), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"ConfigurationDenied", ConfigurationIs(FileReadStatus::Denied), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"ConfigurationReadFails", ConfigurationIs(FileReadStatus::Failed), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"DamagedCountIsRefusedBeforeTheBackup", BothFiles(DamagedCount), CannotUpdate, ErrorStyle, {},
                std::nullopt},
        RunCase{"OldLayoutIsBackedUpThenConverted", BothFiles(OldLayout), Complete, InformationStyle,
                {CopyToBackup, ReplaceConfiguration}, OldLayoutConverted},
        RunCase{"OldLayoutReplacesAnEarlierBackup",
                BothFiles(OldLayout, [](StandInSystem& system) { PutFile(system, BackupFile, "earlier"); }),
                Complete, InformationStyle, {CopyToBackup, ReplaceConfiguration}, OldLayoutConverted},
        RunCase{"BackupThatCannotBeWrittenStopsTheRun",
                BothFiles(OldLayout, [](StandInSystem& system) { system.copySucceeds = false; }), CannotUpdate,
                ErrorStyle, {CopyToBackup}, std::nullopt},
        RunCase{"FileGoneBeforeTheBackupStopsTheRun",
                BothFiles(OldLayout, [](StandInSystem& system) { system.copySucceeds = false; system.sourceVanishesDuringCopy = true; }),
                CannotFind, ErrorStyle, {CopyToBackup}, std::nullopt},
        RunCase{"FailedSaveIsNotReportedAsSuccess",
                BothFiles(OldLayout, [](StandInSystem& system) { system.replaceSucceeds = false; }), CannotUpdate,
                ErrorStyle, {CopyToBackup, ReplaceConfiguration}, std::nullopt},
        RunCase{"NewLayoutKeepsStaleColumnsAndIsNotWritten", BothFiles(NewLayoutWithStaleColumn), AlreadyUpdated,
                WarningStyle, {}, std::nullopt},
        RunCase{"NewLayoutWithoutStaleColumnsIsNotWritten", BothFiles(NewLayoutWithoutStaleColumn), AlreadyUpdated,
                WarningStyle, {}, std::nullopt},
        RunCase{"NewLayoutIsNotEvenTriedToBeSaved",
                BothFiles(NewLayoutWithStaleColumn, [](StandInSystem& system) { system.replaceSucceeds = false; }),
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
                {CopyToBackup, ReplaceConfiguration}, "[Settings]\r\nFont=x\r\n[General]\r\nCount=0\r\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Whatever a faulty save does to the new file, the check finds it before the
// file takes the old one's place: the user is told, the file is as it was,
// and the backup just taken stays.
TEST(UpdateRun, ANewFileThatDoesNotReadBackAsTheOldIsNotPutInPlace) {
    const std::vector<std::function<std::string(std::string)>> spoils = {
        [](std::string bytes) { return bytes.substr(0, bytes.rfind("Name=B")); },
        [](std::string bytes) { return bytes.replace(bytes.find("a.exe"), 5, "a.ex"); },
        [](std::string bytes) { return bytes.replace(bytes.find("[General]\r\n"), 11, "[General]\r\nType=\r\n"); },
        [](std::string bytes) {
            for (auto at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at)) bytes.erase(at, 1);
            return bytes;
        },
        [](std::string bytes) { return "\xEF\xBB\xBF" + bytes; },
    };
    for (const auto& spoil : spoils) {
        StandInSystem system;
        BothFiles(OldLayout)(system);
        system.spoilSave = spoil;
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        ASSERT_EQ(system.boxes.size(), 2u);
        const std::string shown = U8(system.boxes[1].text);
        EXPECT_EQ(shown.rfind("Cannot update Drovik.ini!\n/opt/drovik/Drovik.ini: the new file did not read back as "
                              "the old one",
                              0),
                  0u)
            << shown;
        EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayout);
        EXPECT_EQ(system.files.at(BackupFile).bytes, OldLayout);
        EXPECT_FALSE(system.locked);
    }
}

TEST(UpdateRun, CancelLooksAtNoFileAtAll) {
    StandInSystem system;
    BothFiles(OldLayout)(system);
    system.confirmation = MessageAnswer::Cancel;
    EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
    EXPECT_TRUE(system.reads.empty());
    EXPECT_TRUE(system.writes.empty());
}

TEST(UpdateRun, WithoutTheCurrentDirectoryFileTheOtherIsNotEvenRead) {
    StandInSystem system;
    PutFile(system, ConfigurationPath, OldLayout);
    RunUpdateOn(StandInPlatform(system));
    EXPECT_EQ(system.reads, std::vector<std::string>{"check Drovik.ini"});
}

// From another folder: the backup is of the current directory's file, the
// conversion of the one beside the executable.
TEST(UpdateRun, BacksUpTheCurrentDirectoryFileAndConvertsTheOneBesideTheExecutable) {
    StandInSystem system;
    const std::string local = "[General]\r\nCount=1\r\nName0=local\r\n";
    PutFile(system, LocalFile, local);
    PutFile(system, ConfigurationPath, OldLayout);
    EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
    EXPECT_EQ(system.boxes.back().text, Complete);
    EXPECT_EQ(system.files.at(BackupFile).bytes, local);
    EXPECT_EQ(system.files.at(LocalFile).bytes, local);
    EXPECT_EQ(system.files.at(ConfigurationPath).bytes, OldLayoutConverted);
}

// Paths are not limited to the platform's 260 characters, and whatever
// separator the directory ends with is kept.
TEST(UpdateRun, AnyExecutableDirectoryWorks) {
    for (const std::u16string& directory : std::vector<std::u16string>{
             u"C:\\Program Files\\Drovik\\", u"/" + std::u16string(1000, u'd') + u"/", u"/"}) {
        StandInSystem system;
        system.executableDirectory = {true, directory};
        PutFile(system, LocalFile, OldLayout);
        PutFile(system, directory + u"Drovik.ini", OldLayout);
        EXPECT_EQ(RunUpdateOn(StandInPlatform(system)), 0);
        EXPECT_EQ(system.boxes.back().text, Complete) << U8(directory);
        EXPECT_EQ(system.files.at(directory + u"Drovik.ini").bytes, OldLayoutConverted);
    }
}

}  // namespace
