// Whole runs of the updater on the real file system in which one system call
// goes wrong: it fails with an error, is interrupted, or moves fewer bytes
// than asked. Every call that a clean run makes is spoiled in turn. Whatever
// goes wrong, "Drovik.ini" must be wholly old or wholly new, the backup
// absent, the earlier one or the whole original, no temporary file may be
// left, and the box must tell what really happened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "os/os.h"
#include "os/linux/system_calls.h"
#include "run/update_run.h"
#include "linux_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

enum class Fault { None, Error, Interrupted, ShortTransfer };

// Which call of the run goes wrong, and how; what the run called.
struct FaultPlan {
    long callToSpoil = 0;  // counted from 1; 0 spoils none
    Fault fault = Fault::None;
    int error = 0;
    long callsMade = 0;
    std::vector<std::string> callNames;
    long callToDisturb = 0;            // counted from 1; 0 disturbs none
    std::function<void()> disturb;     // done just before that call, outside the layer
};

FaultPlan plan;
const LinuxSystemCalls realCalls = RealLinuxSystemCalls();

Fault CountCall(const char* name) {
    ++plan.callsMade;
    plan.callNames.emplace_back(name);
    if (plan.callsMade == plan.callToDisturb && plan.disturb) plan.disturb();
    return plan.callsMade == plan.callToSpoil ? plan.fault : Fault::None;
}

// What a spoiled call gives back: its failure value, with errno set.
template <typename Result>
Result Failed(Result failure) {
    errno = plan.fault == Fault::Interrupted ? EINTR : plan.error;
    return failure;
}

size_t Shortened(size_t size) { return size > 1 ? size / 2 : size; }

int SpoiledOpen(const char* path, int flags, mode_t mode) {
    if (CountCall("open") != Fault::None) return Failed(-1);
    return realCalls.open(path, flags, mode);
}
ssize_t SpoiledRead(int fd, void* buffer, size_t size) {
    const Fault fault = CountCall("read");
    if (fault == Fault::ShortTransfer) return realCalls.read(fd, buffer, Shortened(size));
    if (fault != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.read(fd, buffer, size);
}
ssize_t SpoiledPread(int fd, void* buffer, size_t size, off_t offset) {
    const Fault fault = CountCall("pread");
    if (fault == Fault::ShortTransfer) return realCalls.pread(fd, buffer, Shortened(size), offset);
    if (fault != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.pread(fd, buffer, size, offset);
}
ssize_t SpoiledWrite(int fd, const void* buffer, size_t size) {
    const Fault fault = CountCall("write");
    if (fault == Fault::ShortTransfer) return realCalls.write(fd, buffer, Shortened(size));
    if (fault != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.write(fd, buffer, size);
}
int SpoiledFsync(int fd) {
    if (CountCall("fsync") != Fault::None) return Failed(-1);
    return realCalls.fsync(fd);
}
int SpoiledClose(int fd) {
    // Linux releases the descriptor even when close reports an error.
    if (CountCall("close") != Fault::None) {
        realCalls.close(fd);
        return Failed(-1);
    }
    return realCalls.close(fd);
}
int SpoiledFstat(int fd, struct stat* info) {
    if (CountCall("fstat") != Fault::None) return Failed(-1);
    return realCalls.fstat(fd, info);
}
int SpoiledStat(const char* path, struct stat* info) {
    if (CountCall("stat") != Fault::None) return Failed(-1);
    return realCalls.stat(path, info);
}
int SpoiledLstat(const char* path, struct stat* info) {
    if (CountCall("lstat") != Fault::None) return Failed(-1);
    return realCalls.lstat(path, info);
}
int SpoiledAccess(const char* path, int mode) {
    if (CountCall("access") != Fault::None) return Failed(-1);
    return realCalls.access(path, mode);
}
char* SpoiledRealpath(const char* path, char* resolved) {
    if (CountCall("realpath") != Fault::None) return Failed<char*>(nullptr);
    return realCalls.realpath(path, resolved);
}
ssize_t SpoiledReadlink(const char* path, char* buffer, size_t size) {
    if (CountCall("readlink") != Fault::None) return Failed<ssize_t>(-1);
    return realCalls.readlink(path, buffer, size);
}
int SpoiledMkostemp(char* pattern, int flags) {
    if (CountCall("mkostemp") != Fault::None) return Failed(-1);
    return realCalls.mkostemp(pattern, flags);
}
int SpoiledFchmod(int fd, mode_t mode) {
    if (CountCall("fchmod") != Fault::None) return Failed(-1);
    return realCalls.fchmod(fd, mode);
}
int SpoiledFchown(int fd, uid_t owner, gid_t group) {
    if (CountCall("fchown") != Fault::None) return Failed(-1);
    return realCalls.fchown(fd, owner, group);
}
int SpoiledRename(const char* from, const char* to) {
    if (CountCall("rename") != Fault::None) return Failed(-1);
    return realCalls.rename(from, to);
}
int SpoiledUnlink(const char* path) {
    if (CountCall("unlink") != Fault::None) return Failed(-1);
    return realCalls.unlink(path);
}
DIR* SpoiledOpendir(const char* path) {
    if (CountCall("opendir") != Fault::None) return Failed<DIR*>(nullptr);
    return realCalls.opendir(path);
}
struct dirent* SpoiledReaddir(DIR* directory) {
    if (CountCall("readdir") != Fault::None) return Failed<struct dirent*>(nullptr);
    return realCalls.readdir(directory);
}
int SpoiledClosedir(DIR* directory) {
    if (CountCall("closedir") != Fault::None) {
        realCalls.closedir(directory);
        return Failed(-1);
    }
    return realCalls.closedir(directory);
}
int SpoiledFlock(int fd, int operation) {
    if (CountCall("flock") != Fault::None) return Failed(-1);
    return realCalls.flock(fd, operation);
}

LinuxSystemCalls SpoilingCalls() {
    return {SpoiledOpen,  SpoiledRead,  SpoiledPread,   SpoiledWrite,    SpoiledFsync,  SpoiledClose,  SpoiledFstat,
            SpoiledStat,  SpoiledLstat,  SpoiledAccess,  SpoiledRealpath, SpoiledReadlink, SpoiledMkostemp, SpoiledFchmod,
            SpoiledFchown, SpoiledRename,  SpoiledUnlink,   SpoiledOpendir, SpoiledReaddir, SpoiledClosedir, SpoiledFlock};
}

// The errors each call may plausibly meet, and whether it can be
// interrupted by a signal or move fewer bytes than asked.
struct CallFaults {
    std::string call;
    std::vector<int> errors;
    bool canBeInterrupted = false;
    bool canFallShort = false;
};

const std::vector<CallFaults>& FaultsOfEachCall() {
    static const std::vector<CallFaults> table = {
        {"open", {EACCES, EIO, EMFILE}, true, false},
        {"read", {EIO}, true, true},
        {"pread", {EIO}, true, true},
        {"write", {ENOSPC, EIO, EDQUOT}, true, true},
        {"fsync", {EIO, ENOSPC}, true, false},
        {"close", {EIO}, true, false},
        {"fstat", {EIO}, false, false},
        {"stat", {EACCES, EIO}, false, false},
        {"lstat", {EACCES, EIO}, false, false},
        {"access", {EACCES, EROFS, ETXTBSY}, false, false},
        {"realpath", {EACCES, EIO}, false, false},
        {"readlink", {EACCES}, false, false},
        {"mkostemp", {EACCES, ENOSPC, EROFS}, true, false},
        {"fchmod", {EPERM, EROFS}, false, false},
        {"fchown", {EPERM}, false, false},
        {"rename", {EACCES, EIO, ENOSPC}, false, false},
        {"unlink", {EACCES, EIO}, false, false},
        {"opendir", {EACCES, EMFILE}, false, false},
        {"readdir", {EIO}, false, false},
        {"closedir", {EIO}, false, false},
        {"flock", {ENOLCK}, true, false},
    };
    return table;
}

struct PlannedFault {
    Fault fault;
    int error;
};

std::vector<PlannedFault> FaultsFor(const std::string& call) {
    std::vector<PlannedFault> faults;
    for (const CallFaults& entry : FaultsOfEachCall()) {
        if (entry.call != call) continue;
        for (const int error : entry.errors) faults.push_back({Fault::Error, error});
        if (entry.canBeInterrupted) faults.push_back({Fault::Interrupted, EINTR});
        if (entry.canFallShort) faults.push_back({Fault::ShortTransfer, 0});
    }
    return faults;
}

std::string Describe(Fault fault, int error) {
    switch (fault) {
        case Fault::Error: return std::string("error ") + strerrorname_np(error);
        case Fault::Interrupted: return "interrupted (EINTR)";
        case Fault::ShortTransfer: return "short transfer";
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
    std::optional<std::string> configuration;  // Drovik.ini as read through a link
    bool configurationIsLink = false;
    std::optional<std::string> backup;
    std::set<std::string> names;  // everything in the folder, subfolders included
};

struct Scenario {
    const char* name;
    const char* fixture;              // becomes Drovik.ini
    const char* earlierBackup;        // an existing Drovik.ini.v012, or null
    bool throughSymbolicLink;         // Drovik.ini links to store/Drovik.ini
    const char* leftover;             // a temporary file left by a killed run, or null
    std::u16string_view doneText;     // the box of a run that went through
};

// Names the scenario in test output instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

struct FaultInjection : testing::TestWithParam<Scenario> {
    fs::path folder;
    std::string original;
    std::string converted;

    void SetUp() override {
        folder = MakeScratchFolder("faults");
        ASSERT_FALSE(folder.empty());
        original = ReadFixture(std::string("faults/") + GetParam().fixture);
        ASSERT_FALSE(original.empty());
        IniFile file = ParseIniFile(original);
        ConvertLayout(file);
        converted = SerializeIniFile(file);
        // Only a file in the new layout is left as it is.
        ASSERT_EQ(converted == original, GetParam().doneText == AlreadyUpdatedText);
    }

    void TearDown() override { RemoveScratchFolder(folder); }

    void PrepareFolder() {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        const Scenario& scenario = GetParam();
        if (scenario.throughSymbolicLink) {
            fs::create_directory(folder / "store");
            WriteFile(folder / "store" / "Drovik.ini", original);
            fs::create_symlink("store/Drovik.ini", folder / "Drovik.ini");
        } else {
            WriteFile(folder / "Drovik.ini", original);
        }
        if (scenario.earlierBackup) WriteFile(folder / "Drovik.ini.v012", scenario.earlierBackup);
        if (scenario.leftover) WriteFile(folder / scenario.leftover, "partial copy");
    }

    // One whole run in the folder, answering OK, with `fault` at call k.
    RunResult Run(long k, Fault fault, int error) {
        PrepareFolder();
        RunResult result;
        UpdateRunPlatform platform = NativeUpdateRunPlatform();
        platform.showMessageBox = [&](std::u16string_view text, std::u16string_view, unsigned style) {
            result.boxes.push_back({std::u16string(text), style});
            return MessageAnswer::Ok;
        };
        const std::u16string directory = U16(folder.string() + "/");
        platform.getExecutableDirectory = [directory] { return PathResult{true, directory}; };

        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        plan = FaultPlan{k, fault, error, 0, {}, 0, {}};
        ActiveLinuxSystemCalls() = SpoilingCalls();
        result.status = RunUpdateOn(platform);
        ActiveLinuxSystemCalls() = RealLinuxSystemCalls();
        fs::current_path(previous);

        result.configuration = ReadIfPresent(folder / "Drovik.ini");
        result.configurationIsLink = fs::is_symlink(folder / "Drovik.ini");
        result.backup = ReadIfPresent(folder / "Drovik.ini.v012");
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            result.names.insert(entry.path().lexically_relative(folder).string());
        return result;
    }

    // A refusal is "Cannot update Drovik.ini!" and one more line: the file
    // that stood in the way, and why, in the system's words; those of the
    // injected error when one was injected.
    void CheckRefusalSaysWhy(const std::u16string& text, const std::u16string& injectedReason) {
        ASSERT_TRUE(text.starts_with(UpdateFailedText));
        const std::u16string line = text.substr(UpdateFailedText.size());
        ASSERT_TRUE(line.ends_with(u'\n') && line.find(u'\n') == line.size() - 1)
            << "not exactly one more line: " << U8(text);
        // The one refusal that has no file to name.
        if (line == u"The folder of the program cannot be found.\n") return;
        const std::size_t colon = line.find(u": ");
        ASSERT_NE(colon, std::u16string::npos) << "no file named: " << U8(line);
        const std::u16string file = line.substr(0, colon);
        const std::u16string reason = line.substr(colon + 2, line.size() - colon - 3);
        EXPECT_TRUE(file == U16((folder / "Drovik.ini").string()) || file == BackupFileName)
            << "names another file: " << U8(file);
        EXPECT_FALSE(reason.empty() || reason == u"unknown error") << "no reason given: " << U8(line);
        if (!injectedReason.empty()) {
            EXPECT_EQ(U8(reason), U8(injectedReason)) << "the reason is not the failing call's";
        }
    }

    // Everything that must hold after a run, whatever went wrong in it; the
    // system's words for the error injected into it, if any.
    void CheckNothingLost(const RunResult& result, const std::u16string& injectedReason = {}) {
        const Scenario& scenario = GetParam();
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(result.boxes.size(), 2u);
        EXPECT_EQ(result.boxes[0].text, ConfirmText);
        const Box& outcome = result.boxes[1];

        ASSERT_TRUE(result.configuration) << "Drovik.ini is gone";
        const bool isOld = *result.configuration == original;
        const bool isNew = *result.configuration == converted;
        EXPECT_TRUE(isOld || isNew) << "Drovik.ini is neither the old nor the new content:\n" << *result.configuration;
        EXPECT_EQ(result.configurationIsLink, scenario.throughSymbolicLink);

        const std::optional<std::string> earlier =
            scenario.earlierBackup ? std::optional<std::string>(scenario.earlierBackup) : std::nullopt;
        const bool backupUntouched = result.backup == earlier;
        const bool backupTaken = result.backup == original;
        EXPECT_TRUE(backupUntouched || backupTaken) << "the backup is neither the earlier one nor the original";

        std::set<std::string> expectedNames = {"Drovik.ini"};
        if (result.backup) expectedNames.insert("Drovik.ini.v012");
        if (scenario.throughSymbolicLink) expectedNames.insert({"store", "store/Drovik.ini"});
        // A leftover goes once a save begins; one that cannot be removed, or a
        // run that fails before saving, leaves it where it was.
        if (scenario.leftover && result.names.count(scenario.leftover)) expectedNames.insert(scenario.leftover);
        EXPECT_EQ(result.names, expectedNames) << "a file was left behind";

        // The box tells what happened.
        if (outcome.text == scenario.doneText) {
            EXPECT_TRUE(isNew) << "success was reported but Drovik.ini is not the new content";
            if (scenario.doneText == CompletedText) {
                EXPECT_TRUE(backupTaken) << "success reported without a backup";
            }
        } else if (outcome.text.starts_with(UpdateFailedText) || outcome.text == NotFoundText) {
            EXPECT_EQ(outcome.style, MessageOk | MessageIconError);
            EXPECT_TRUE(isOld) << "a failure was reported but Drovik.ini was changed";
            if (outcome.text != NotFoundText) CheckRefusalSaysWhy(outcome.text, injectedReason);
            if (outcome.text == NotFoundText) {
                EXPECT_TRUE(backupUntouched) << "the backup box was shown but a backup was made";
            }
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
TEST_P(FaultInjection, NoFailureOfAnyCallLosesTheFileOrIsReportedAsSuccess) {
    const RunResult clean = Run(0, Fault::None, 0);
    CheckNothingLost(clean);
    ASSERT_EQ(clean.boxes.size(), 2u);
    ASSERT_EQ(clean.boxes[1].text, GetParam().doneText);
    if (GetParam().leftover) {
        EXPECT_EQ(clean.names.count(GetParam().leftover), 0u) << "the leftover was not removed";
    }
    const std::vector<std::string> calls = plan.callNames;
    ASSERT_FALSE(calls.empty());

    for (long k = 1; k <= static_cast<long>(calls.size()); ++k) {
        const std::string& call = calls[static_cast<std::size_t>(k - 1)];
        const std::vector<PlannedFault> faults = FaultsFor(call);
        ASSERT_FALSE(faults.empty()) << "no faults listed for " << call;
        for (const PlannedFault& planned : faults) {
            SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls.size()) + " (" + call +
                         "): " + Describe(planned.fault, planned.error));
            const RunResult result = Run(k, planned.fault, planned.error);
            ASSERT_GE(plan.callNames.size(), static_cast<std::size_t>(k)) << "the run no longer reaches this call";
            ASSERT_EQ(plan.callNames[static_cast<std::size_t>(k - 1)], call) << "the run took another path";
            CheckNothingLost(result, planned.fault == Fault::ShortTransfer
                                         ? std::u16string()
                                         : U16(std::strerror(planned.error)));
            // Reading and writing carry on after an interruption or a short
            // transfer, as the system allows them to.
            const bool resumable = planned.fault == Fault::ShortTransfer ||
                                   (planned.fault == Fault::Interrupted && (call == "read" || call == "write"));
            if (resumable && result.boxes.size() == 2) {
                EXPECT_EQ(result.boxes[1].text, GetParam().doneText);
            }
        }
    }
}

// Once the new file has been renamed into place, a failing flush of the
// folder cannot bring the old file back: the file is new for every reader,
// and the run says so rather than claiming a failure it cannot undo.
TEST_P(FaultInjection, FailingFlushOfTheFolderAfterTheRenameReportsTheNewFile) {
    if (converted == original) GTEST_SKIP() << "a file left as it is is not saved at all";
    Run(0, Fault::None, 0);
    const std::vector<std::string> calls = plan.callNames;
    long lastRename = 0;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == "rename") lastRename = static_cast<long>(i + 1);
    ASSERT_NE(lastRename, 0);
    long folderFlush = 0;
    for (std::size_t i = static_cast<std::size_t>(lastRename); i < calls.size(); ++i)
        if (calls[i] == "fsync") folderFlush = static_cast<long>(i + 1);
    ASSERT_NE(folderFlush, 0) << "the folder is not flushed after the rename";

    const RunResult result = Run(folderFlush, Fault::Error, EIO);
    CheckNothingLost(result);
    ASSERT_EQ(result.boxes.size(), 2u);
    EXPECT_EQ(result.boxes[1].text, GetParam().doneText);
    EXPECT_EQ(result.configuration, converted);
}

// ---- The backup's copy on its own, of a file longer than one piece.

struct CopyRun {
    FileOutcome outcome;
    std::optional<std::string> backup;
    std::optional<std::string> source;  // Drovik.ini as the copy left it
    std::set<std::string> names;
};

class ChunkedCopy : public testing::Test {
protected:
    void SetUp() override {
        folder = MakeScratchFolder("copy-faults");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { RemoveScratchFolder(folder); }

    fs::path Source() const { return folder / "Drovik.ini"; }

    // Copies `bytes`, as Drovik.ini, over an earlier backup, with `planned`.
    CopyRun Copy(const std::string& bytes, FaultPlan planned) {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        WriteFile(Source(), bytes);
        WriteFile(folder / "Drovik.ini.v012", EarlierBackup);
        plan = std::move(planned);
        ActiveLinuxSystemCalls() = SpoilingCalls();
        CopyRun run;
        run.outcome = CopyFileReplacing(U16(Source().string()), U16((folder / "Drovik.ini.v012").string()));
        ActiveLinuxSystemCalls() = RealLinuxSystemCalls();
        run.backup = ReadIfPresent(folder / "Drovik.ini.v012");
        run.source = ReadIfPresent(Source());
        run.names = NamesIn(folder.string());
        return run;
    }

    fs::path folder;
};


// Each call of a copy in pieces goes wrong in turn, in each way, for files of
// several pieces and a part, of exactly one piece, and empty: a short or
// interrupted transfer in the middle is carried on; any other failure leaves
// the earlier backup as it was, says why in the system's words, and leaves
// nothing behind.
TEST_F(ChunkedCopy, EachCallFailingInTurnLeavesTheEarlierBackupOrAWholeCopy) {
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
                             std::to_string(calls.size()) + " (" + call + "): " + Describe(planned.fault, planned.error));
                const CopyRun run = Copy(bytes, {k, planned.fault, planned.error, 0, {}, 0, {}});
                ASSERT_GE(plan.callNames.size(), static_cast<std::size_t>(k));
                ASSERT_EQ(plan.callNames[static_cast<std::size_t>(k - 1)], call) << "the copy took another path";
                EXPECT_EQ(run.names, (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}))
                    << "a file was left behind";
                if (run.outcome.done) {
                    EXPECT_TRUE(run.backup == bytes) << "a copy reported done is not the file";
                } else {
                    EXPECT_EQ(run.backup, EarlierBackup) << "a failed copy changed the earlier backup";
                    if (planned.fault != Fault::ShortTransfer) {
                        EXPECT_EQ(U8(run.outcome.reason), std::strerror(planned.error));
                    }
                }
                const bool resumable = planned.fault == Fault::ShortTransfer ||
                                       (planned.fault == Fault::Interrupted &&
                                        (call == "read" || call == "pread" || call == "write"));
                if (resumable) {
                    EXPECT_TRUE(run.outcome.done) << U8(run.outcome.reason);
                }
            }
        }
    }
}

// Changes the file as another program writing it would, while the copy
// holds it open for reading.
void ChangeFile(const fs::path& path, const SourceChange& change) {
    if (change.cut > 0) fs::resize_file(path, fs::file_size(path) - change.cut);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(0, std::ios::end);
    file << change.added;
    if (change.first != '\0') {
        file.seekp(0);
        file.put(change.first);
    }
}

// The source changes at each moment of the copy in turn, as another program
// writing it would change it (see ExpectCopyOfChangedSource).
TEST_F(ChunkedCopy, ASourceThatChangesDuringTheCopyIsNeverTakenForIt) {
    const std::string bytes = NumberedLines(SeveralPiecesAndAPart);
    ASSERT_NE(bytes[0], '#');
    ASSERT_TRUE(Copy(bytes, {}).outcome.done);
    const std::vector<std::string> calls = plan.callNames;
    const CopyMoments moments{FirstCall(calls, "fstat"), FirstCall(calls, "read"), FirstCall(calls, "pread"),
                              LastCall(calls, "fstat")};
    ASSERT_TRUE(moments.sizeTaken < moments.firstRead && moments.firstRead < moments.firstReadAgain &&
                moments.firstReadAgain < moments.sizeTakenAgain);

    for (const SourceChange& change : SourceChanges) {
        for (long k = 1; k <= static_cast<long>(calls.size()); ++k) {
            SCOPED_TRACE(std::string("the file ") + change.name + " before call " + std::to_string(k) + " (" +
                         calls[static_cast<std::size_t>(k - 1)] + ")");
            const fs::path source = Source();
            const CopyRun run = Copy(bytes, {0, Fault::None, 0, 0, {}, k, [&] { ChangeFile(source, change); }});
            ASSERT_TRUE(run.source && *run.source != bytes) << "the file was not changed";
            EXPECT_EQ(run.names, (std::set<std::string>{"Drovik.ini", "Drovik.ini.v012"}));
            ExpectCopyOfChangedSource(run, bytes, change, moments, k);
        }
    }
}

const Scenario scenarios[] = {
    {"OldLayout", "old-layout.ini", nullptr, false, nullptr, CompletedText},
    {"OldLayoutWithEarlierBackup", "old-layout.ini", "; an earlier backup\n[General]\nCount=0\n", false, nullptr,
     CompletedText},
    {"OldLayoutThroughSymbolicLink", "old-layout.ini", nullptr, true, nullptr, CompletedText},
    {"OldLayoutWithLeftoverOfKilledRun", "old-layout.ini", nullptr, false, ".Drovik.ini.~update-K1lled", CompletedText},
    {"NewLayoutWithStaleColumn", "new-layout-stale-column.ini", "; the true old file\n[General]\nCount=1\n", false,
     nullptr, AlreadyUpdatedText},
};

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjection, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& run) { return std::string(run.param.name); });

}  // namespace
