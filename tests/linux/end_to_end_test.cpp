// The built program, run as a user runs it: copied into a fresh folder
// beside a "Drovik.ini", started with some folder as its current directory,
// its answers typed on standard input. What it prints and every byte of the
// files it leaves are checked.
//
// Where a folder must refuse writing, the program runs as the user "nobody"
// when the tests run as root, since root may write anywhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ini/ini_file.h"
#include "linux_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string ProgramName = "drovik-ini-updater";

// What the terminal shows for each box.
const std::string ConfirmBox =
    "Drovik Ini updater (question)\nUpdate Drovik ini version from v0.12 to v0.13\n[OK/Cancel] > ";
const std::string AskAgain = "Please answer OK or Cancel.\n[OK/Cancel] > ";
const std::string CancelledBox = "Drovik Ini updater\nCancelled!\n[OK] > ";
const std::string CannotFindBox = "Drovik Ini updater (error)\nCannot found Drovik.ini in current directory!\n[OK] > ";
// The refusal, with the line that says which file and why.
std::string CannotUpdateBox(const std::string& reasonLine) {
    return "Drovik Ini updater (error)\nCannot update Drovik.ini!\n" + reasonLine + "\n[OK] > ";
}
const std::string AlreadyUpdatedBox = "Drovik Ini updater (warning)\nDrovik.ini already updated!\n[OK] > ";
const std::string CompleteBox =
    "Drovik Ini updater (information)\nUpdate complete!\nBackup obsolete INI to Drovik.ini.v012\n[OK] > ";

// OK at the confirmation, then a line that closes the outcome box.
const std::string AnswerOk = "ok\n\n";

const std::string SmallOldLayout = "[Settings]\nColumn1=5\n[General]\nCount=2\nName0=A\nEditor0=a\nName1=B\n";
const std::string SmallOldLayoutConverted =
    "[Settings]\n[General]\nCount=2\n\n[Program0]\nName=A\nPath=a\nParam=\nMode=0\nType=\n"
    "\n[Program1]\nName=B\nPath=\nParam=\nMode=0\nType=\n";

// The processes that wait, as /proc/locks shows them, for a flock on the file
// or folder with this inode.
std::set<pid_t> WaitingForFlock(ino_t inode) {
    std::set<pid_t> waiting;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, access, device;
        long pid = 0;
        if (!(words >> number >> arrow >> kind >> advisory >> access >> pid >> device)) continue;
        if (arrow != "->" || kind != "FLOCK") continue;
        if (device.substr(device.rfind(':') + 1) == std::to_string(inode)) waiting.insert(static_cast<pid_t>(pid));
    }
    return waiting;
}

bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        scratch = MakeScratchFolder("run").string();
        ASSERT_FALSE(scratch.empty());
    }
    void TearDown() override { RemoveScratchFolder(scratch); }

    // A new folder in the scratch folder, open to everyone for looking.
    std::string MakeFolder(const std::string& name) {
        const std::string folder = scratch + "/" + name;
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        return folder;
    }

    // The program copied into `folder`, as a user puts it beside Drovik.ini.
    std::string PlaceProgram(const std::string& folder) {
        const std::string program = folder + "/" + ProgramName;
        fs::copy_file(DROVIK_UPDATER_PROGRAM, program, fs::copy_options::overwrite_existing);
        ::chmod(program.c_str(), 0755);
        return program;
    }

    std::string scratch;
};

// Started from its own folder with an old-layout file: the usual run.
TEST_F(EndToEnd, ConvertsARealisticFileAndKeepsEveryUntouchedByte) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    const std::string original = ReadFixture("end_to_end/realistic-0.12.ini");
    WriteBytes(folder + "/Drovik.ini", original);

    const ProgramRun run = RunProgram(program, folder, AnswerOk);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CompleteBox);

    const std::string converted = ReadBytes(folder + "/Drovik.ini").value_or("<missing>");
    EXPECT_EQ(converted, ReadFixture("end_to_end/realistic-0.13.ini"));
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), original);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini", "Drovik.ini.v012"}));

    const IniFile before = ParseIniFile(original);
    const IniFile after = ParseIniFile(converted);
    for (const std::u16string n : {u"0", u"1", u"2"}) {
        const std::u16string section = u"Program" + n;
        SCOPED_TRACE(U8(section));
        EXPECT_EQ(ReadIniText(after, section, u"Name", u"?"), ReadIniText(before, u"General", u"Name" + n, u""));
        EXPECT_EQ(ReadIniText(after, section, u"Path", u"?"), ReadIniText(before, u"General", u"Editor" + n, u""));
        EXPECT_EQ(ReadIniText(after, section, u"Param", u"?"), ReadIniText(before, u"General", u"Param" + n, u""));
        EXPECT_EQ(ReadIniText(after, section, u"Type", u"?"), ReadIniText(before, u"General", u"Type" + n, u""));
        EXPECT_EQ(ReadIniInteger(after, section, u"Mode", 99), ReadIniInteger(before, u"General", u"Mode" + n, 0));
    }
    EXPECT_EQ(ReadIniText(after, u"Program2", u"Path", u"").size(), 300u);
}

TEST_F(EndToEnd, ASecondRunFindsTheFileUpdatedAndKeepsTheBackupOfTheOriginal) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    const std::string original = ReadFixture("end_to_end/realistic-0.12.ini");
    WriteBytes(folder + "/Drovik.ini", original);
    ASSERT_EQ(RunProgram(program, folder, AnswerOk).output, ConfirmBox + CompleteBox);
    const std::optional<std::string> converted = ReadBytes(folder + "/Drovik.ini");

    const ProgramRun second = RunProgram(program, folder, AnswerOk);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(second.output, ConfirmBox + AlreadyUpdatedBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), converted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), original);
}

// Two runs started at once on one old-layout file, both answered OK: one
// converts it, the other then finds it updated, and the backup is the
// original. The test holds the folder's lock while both start, so that both
// have answered and wait at the lock before either reads the file.
TEST_F(EndToEnd, TwoRunsAtOnceConvertTheFileOnceAndBackUpTheOriginal) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(held, &info), 0);

    const StartedProgram first = StartProgram(program, folder, AnswerOk);
    const StartedProgram second = StartProgram(program, folder, AnswerOk);
    bool bothWait = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bothWait && std::chrono::steady_clock::now() < deadline && !HasEnded(first.pid) && !HasEnded(second.pid)) {
        const std::set<pid_t> waiting = WaitingForFlock(info.st_ino);
        bothWait = waiting.count(first.pid) && waiting.count(second.pid);
        if (!bothWait) ::usleep(1000);
    }
    EXPECT_TRUE(bothWait) << "the runs did not wait for the folder's lock";
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
    ::close(held);

    const ProgramRun runs[] = {WaitForProgram(first, std::chrono::seconds(30)),
                               WaitForProgram(second, std::chrono::seconds(30))};
    int completed = 0, alreadyUpdated = 0;
    for (const ProgramRun& run : runs) {
        EXPECT_EQ(run.exitStatus, 0);
        completed += run.output == ConfirmBox + CompleteBox;
        alreadyUpdated += run.output == ConfirmBox + AlreadyUpdatedBox;
    }
    EXPECT_EQ(completed, 1) << runs[0].output << "\n----\n" << runs[1].output;
    EXPECT_EQ(alreadyUpdated, 1);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini", "Drovik.ini.v012"}));
}

TEST_F(EndToEnd, CancelChangesNothing) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);

    const ProgramRun run = RunProgram(program, folder, "c\n\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CancelledBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
}

// The answers to the confirmation, as typed.
struct AnswerCase {
    const char* name;
    std::string input;  // everything typed; the input then ends
    int timesAskedAgain;
    bool inputEndsAtConfirmation;
    bool confirmed;
};

void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.name; }

class EndToEndAnswer : public EndToEnd, public testing::WithParamInterface<AnswerCase> {};

TEST_P(EndToEndAnswer, IsTakenAsOkOrCancel) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);

    const ProgramRun run = RunProgram(program, folder, GetParam().input);
    EXPECT_EQ(run.exitStatus, 0);
    std::string expected = ConfirmBox;
    for (int i = 0; i < GetParam().timesAskedAgain; ++i) expected += AskAgain;
    if (GetParam().inputEndsAtConfirmation) expected += "\n";
    // The input has ended when the outcome box asks for its line.
    expected += (GetParam().confirmed ? CompleteBox : CancelledBox) + "\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), GetParam().confirmed ? SmallOldLayoutConverted : SmallOldLayout);
    EXPECT_EQ(fs::exists(folder + "/Drovik.ini.v012"), GetParam().confirmed);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, EndToEndAnswer,
    testing::Values(AnswerCase{"Ok", "ok\n", 0, false, true}, AnswerCase{"OkInCapitals", "OK\n", 0, false, true},
                    AnswerCase{"O", "o\n", 0, false, true}, AnswerCase{"EmptyLine", "\n", 0, false, true},
                    AnswerCase{"OkWithBlanks", "  Ok \t\n", 0, false, true},
                    AnswerCase{"OkWithCarriageReturn", "ok\r\n", 0, false, true},
                    AnswerCase{"OkWithoutLineEnd", "ok", 0, false, true},
                    AnswerCase{"C", "c\n", 0, false, false}, AnswerCase{"Cancel", "cancel\n", 0, false, false},
                    AnswerCase{"CancelInCapitals", "CANCEL\n", 0, false, false},
                    AnswerCase{"EndOfInput", "", 0, true, false},
                    AnswerCase{"UnknownThenOk", "maybe\nok\n", 1, false, true},
                    AnswerCase{"UnknownTwiceThenCancel", "yes\nno\nc\n", 2, false, false},
                    AnswerCase{"UnknownThenEndOfInput", "okay\n", 1, true, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(EndToEnd, WithoutDrovikIniInTheCurrentDirectoryNothingIsDone) {
    const std::string folder = MakeFolder("Drovik");
    const std::string elsewhere = MakeFolder("elsewhere");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);

    const ProgramRun run = RunProgram(program, elsewhere, AnswerOk);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CannotFindBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
    EXPECT_TRUE(NamesIn(elsewhere).empty());
}

// Started from another folder: the backup is taken there, of that folder's
// file, and the file beside the program is converted.
TEST_F(EndToEnd, FromAnotherFolderBacksUpItsFileAndConvertsTheOneBesideTheProgram) {
    const std::string folder = MakeFolder("Drovik");
    const std::string elsewhere = MakeFolder("elsewhere");
    const std::string program = PlaceProgram(folder);
    const std::string local = "[General]\r\nCount=1\r\nName0=only here\r\n";
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    WriteBytes(elsewhere + "/Drovik.ini", local);

    const ProgramRun run = RunProgram(program, elsewhere, AnswerOk);
    EXPECT_EQ(run.output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
    EXPECT_EQ(ReadBytes(elsewhere + "/Drovik.ini"), local);
    EXPECT_EQ(ReadBytes(elsewhere + "/Drovik.ini.v012"), local);
}

TEST_F(EndToEnd, AMissingFileBesideTheProgramCannotBeUpdated) {
    const std::string folder = MakeFolder("Drovik");
    const std::string elsewhere = MakeFolder("elsewhere");
    const std::string program = PlaceProgram(folder);
    WriteBytes(elsewhere + "/Drovik.ini", SmallOldLayout);

    const ProgramRun run = RunProgram(program, elsewhere, AnswerOk);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(folder + "/Drovik.ini: No such file or directory"));
    EXPECT_EQ(ReadBytes(elsewhere + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(elsewhere), std::set<std::string>{"Drovik.ini"});
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{ProgramName});
}

TEST_F(EndToEnd, ADamagedCountCannotBeUpdatedAndNothingIsWritten) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    const std::string damaged = "[Settings]\r\nColumn1=5\r\n[General]\r\nCount=2000000000\r\nName0=A\r\nName1=B\r\n";
    WriteBytes(folder + "/Drovik.ini", damaged);

    const ProgramRun run = RunProgram(program, folder, AnswerOk);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(folder +
                                                       "/Drovik.ini: Count is above 1,000,000, which no list of "
                                                       "programs holds: the file is taken for a damaged one and left "
                                                       "as it is."));
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), damaged);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
}

// The program's folder refuses writing; the run starts from a folder that
// does not, where the backup could be taken: the run is refused before it.
TEST_F(EndToEnd, AReadOnlyProgramFolderIsRefusedBeforeTheBackup) {
    const std::string folder = MakeFolder("Drovik");
    const std::string elsewhere = MakeFolder("elsewhere");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    WriteBytes(elsewhere + "/Drovik.ini", SmallOldLayout);
    ::chmod(folder.c_str(), 0555);
    const bool asNobody = ::geteuid() == 0;
    if (asNobody) {
        ASSERT_EQ(::chown(elsewhere.c_str(), NobodyUserId, NobodyGroupId), 0);
    }

    const ProgramRun run = RunProgram(program, elsewhere, AnswerOk, {}, asNobody);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(folder + "/Drovik.ini: Permission denied"));
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
    EXPECT_EQ(ReadBytes(elsewhere + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(elsewhere), std::set<std::string>{"Drovik.ini"}) << "a backup was left by a failed run";
}

// Started inside a read-only folder: the file is there, so the message says
// it cannot be updated rather than that it was not found, and nothing is
// written.
TEST_F(EndToEnd, InsideAReadOnlyFolderNothingIsWritten) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    ::chmod(folder.c_str(), 0555);

    const ProgramRun run = RunProgram(program, folder, AnswerOk, {}, ::geteuid() == 0);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(folder + "/Drovik.ini: Permission denied"));
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
}

// A member of the file's group who is not its owner runs the update: the
// converted file and the backup keep the group and the permissions, so that
// the owner can still write them.
TEST_F(EndToEnd, AnotherMemberOfTheGroupKeepsTheGroupOfTheFileAndOfTheBackup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can set up a file shared with another user";
    const std::optional<gid_t> shared = SharedGroupId();
    if (!shared) GTEST_SKIP() << "no \"users\" group";
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout, 0664);
    ASSERT_EQ(::chown(folder.c_str(), 0, *shared), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    ASSERT_EQ(::chown((folder + "/Drovik.ini").c_str(), 0, *shared), 0);

    const ProgramRun run = RunProgram(program, folder, AnswerOk, {}, true, std::chrono::seconds(30), {*shared});
    EXPECT_EQ(run.output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
    for (const char* name : {"/Drovik.ini", "/Drovik.ini.v012"}) {
        SCOPED_TRACE(name);
        struct stat info {};
        ASSERT_EQ(::stat((folder + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_gid, *shared);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
    }
}

// What stands in the way of a save, found before the backup is taken: the
// run says which file and why, and writes nothing anywhere.
struct RefusalCase {
    const char* name;
    // Prepares the program's folder (with its old-layout Drovik.ini) and the
    // current folder (with its own Drovik.ini).
    std::function<void(const std::string& folder, const std::string& current)> make;
    bool fromProgramFolder;  // started in the program's folder, else in the other
    bool asNobody;           // run as "nobody", whom permissions bind
    // The line after "Cannot update Drovik.ini!", given the program's folder.
    std::function<std::string(const std::string& folder)> reasonLine;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class EndToEndRefusal : public EndToEnd, public testing::WithParamInterface<RefusalCase> {};

TEST_P(EndToEndRefusal, ComesBeforeTheBackupAndChangesNothing) {
    if (GetParam().asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    const std::string folder = MakeFolder("Drovik");
    const std::string current = GetParam().fromProgramFolder ? folder : MakeFolder("elsewhere");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    if (current != folder) WriteBytes(current + "/Drovik.ini", SmallOldLayout);
    GetParam().make(folder, current);
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string& dir : {folder, current})
        for (const std::string& name : NamesIn(dir)) before[dir + "/" + name] = ReadBytes(dir + "/" + name);

    const ProgramRun run = RunProgram(program, current, AnswerOk, {}, GetParam().asNobody);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(GetParam().reasonLine(folder)));
    std::map<std::string, std::optional<std::string>> after;
    for (const std::string& dir : {folder, current})
        for (const std::string& name : NamesIn(dir)) after[dir + "/" + name] = ReadBytes(dir + "/" + name);
    EXPECT_EQ(after, before) << "a file was written or left by a refused run";
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, EndToEndRefusal,
    testing::Values(
        // Refused even for root, who could write it: it is read-only.
        RefusalCase{"ReadOnlyFileBesideTheProgram",
                    [](const std::string& folder, const std::string&) { ::chmod((folder + "/Drovik.ini").c_str(), 0444); },
                    true, false,
                    [](const std::string& folder) { return folder + "/Drovik.ini: The file is read-only"; }},
        RefusalCase{"ReadOnlyEarlierBackup",
                    [](const std::string&, const std::string& current) {
                        WriteBytes(current + "/Drovik.ini.v012", "; an earlier backup\n", 0444);
                    },
                    false, false, [](const std::string&) { return "Drovik.ini.v012: The file is read-only"; }},
        RefusalCase{"EarlierBackupOfAnotherUser",
                    [](const std::string& folder, const std::string& current) {
                        WriteBytes(current + "/Drovik.ini.v012", "; an earlier backup\n", 0644);
                        (void)!::chown(folder.c_str(), NobodyUserId, NobodyGroupId);
                        (void)!::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, NobodyGroupId);
                        (void)!::chown(current.c_str(), NobodyUserId, NobodyGroupId);
                    },
                    false, true, [](const std::string&) { return "Drovik.ini.v012: Permission denied"; }},
        RefusalCase{"CurrentFolderRefusesNewFiles",
                    [](const std::string& folder, const std::string& current) {
                        (void)!::chown(folder.c_str(), NobodyUserId, NobodyGroupId);
                        (void)!::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, NobodyGroupId);
                        ::chmod(current.c_str(), 0555);
                    },
                    false, true, [](const std::string&) { return "Drovik.ini.v012: Permission denied"; }}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A read-only Drovik.ini in the current folder gives a backup its owner may
// write, so that the backup of a later run can replace it.
TEST_F(EndToEnd, TheBackupOfAReadOnlyFileIsNotReadOnly) {
    const std::string folder = MakeFolder("Drovik");
    const std::string elsewhere = MakeFolder("elsewhere");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    WriteBytes(elsewhere + "/Drovik.ini", SmallOldLayout, 0444);

    ASSERT_EQ(RunProgram(program, elsewhere, AnswerOk).output, ConfirmBox + CompleteBox);
    struct stat info {};
    ASSERT_EQ(::stat((elsewhere + "/Drovik.ini.v012").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    const std::string otherOld = "[General]\nCount=1\nName0=Other\n";
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    WriteBytes(elsewhere + "/Drovik.ini", otherOld, 0444);
    EXPECT_EQ(RunProgram(program, elsewhere, AnswerOk).output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(elsewhere + "/Drovik.ini.v012"), otherOld);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
}

TEST_F(EndToEnd, CommandLineArgumentsHaveNoEffect) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);

    const ProgramRun run =
        RunProgram(program, folder, AnswerOk, {"c", "cancel", "--help", "/?", "Drovik.ini", "/nonexistent/Other.ini"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
}

// No limit on the length of the path, and no assumption about its bytes.
TEST_F(EndToEnd, WorksInALongFolderPathWithBytesThatAreNotUtf8) {
    std::string name = "dossier \xE9t\xE9 with spaces";
    while (name.size() < 600) name += "/a folder with a rather long name";
    const std::string folder = MakeFolder(name);
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);

    const ProgramRun run = RunProgram(program, folder, AnswerOk);
    EXPECT_EQ(run.output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
}

}  // namespace

namespace {

// Every test file, run through the built program twice: the second run
// finds the file updated (or meets the same refusal), and leaves the file
// and the backup exactly as the first run left them.
std::vector<std::string> EveryFixture() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(DROVIK_FIXTURES_DIR))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            names.push_back(entry.path().lexically_relative(DROVIK_FIXTURES_DIR).string());
    std::sort(names.begin(), names.end());
    return names;
}

class SecondRun : public EndToEnd, public testing::WithParamInterface<std::string> {};

TEST_P(SecondRun, ChangesNothingTheFirstLeft) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", ReadFixture(GetParam()));
    WriteBytes(folder + "/Drovik.ini.v012", "an earlier backup");

    const ProgramRun first = RunProgram(program, folder, AnswerOk);
    ASSERT_EQ(first.exitStatus, 0);
    const auto fileAfterFirst = ReadBytes(folder + "/Drovik.ini");
    const auto backupAfterFirst = ReadBytes(folder + "/Drovik.ini.v012");
    const auto namesAfterFirst = NamesIn(folder);

    const ProgramRun second = RunProgram(program, folder, AnswerOk);
    EXPECT_EQ(second.exitStatus, 0);
    if (first.output == ConfirmBox + CompleteBox || first.output == ConfirmBox + AlreadyUpdatedBox) {
        EXPECT_EQ(second.output, ConfirmBox + AlreadyUpdatedBox);
    } else {
        EXPECT_EQ(second.output, first.output) << "a refusal is not the same the second time";
    }
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), fileAfterFirst);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), backupAfterFirst);
    EXPECT_EQ(NamesIn(folder), namesAfterFirst);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SecondRun, testing::ValuesIn(EveryFixture()),
                         [](const testing::TestParamInfo<std::string>& fixture) {
                             std::string name;
                             for (const char c : fixture.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
