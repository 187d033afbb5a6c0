// The built program, run as a user runs it: copied into a fresh folder
// beside a "Drovik.ini", started with some folder as its current directory,
// its answers typed on standard input. What it prints and every byte of the
// files it leaves are checked.
//
// Where a folder must refuse writing, the program runs as the user "nobody"
// when the tests run as root, since root may write anywhere.
//
// The updater converts only the Drovik.ini of the folder it is started
// from, and only when that is the file beside the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

const std::string WaitingLine =
    "Waiting for another run of the updater to finish\u2026 Press Ctrl-C to stop waiting; nothing has been changed.\n";

// A run's output without the line that says it waited, which only a run
// kept waiting for more than a moment prints.
std::string WithoutWaitingLine(std::string output) {
    if (const auto at = output.find(WaitingLine); at != std::string::npos) output.erase(at, WaitingLine.size());
    return output;
}

// Reads the running program's output until it holds `text`; false when the
// program ends or `timeout` passes first.
bool ReadOutputUntil(const StartedProgram& started, const std::string& text, std::string& output,
                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (output.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{started.outputFd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::read(started.outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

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

    const std::string& before = original;
    const std::string& after = converted;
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

// The way back that the zip's Read me gives: delete Drovik.ini, rename
// Drovik.ini.v012 to Drovik.ini. That is the 0.12 file to the byte, and the
// updater converts it again as it did the first time.
TEST_F(EndToEnd, TheWayBackThatTheReadMeGivesRestoresTheOldFile) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    const std::string original = ReadFixture("end_to_end/realistic-0.12.ini");
    WriteBytes(folder + "/Drovik.ini", original);
    ASSERT_EQ(RunProgram(program, folder, AnswerOk).output, ConfirmBox + CompleteBox);
    const std::optional<std::string> converted = ReadBytes(folder + "/Drovik.ini");

    ASSERT_EQ(::unlink((folder + "/Drovik.ini").c_str()), 0);
    ASSERT_EQ(::rename((folder + "/Drovik.ini.v012").c_str(), (folder + "/Drovik.ini").c_str()), 0);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), original);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));

    EXPECT_EQ(RunProgram(program, folder, AnswerOk).output, ConfirmBox + CompleteBox);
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
        completed += WithoutWaitingLine(run.output) == ConfirmBox + CompleteBox;
        alreadyUpdated += WithoutWaitingLine(run.output) == ConfirmBox + AlreadyUpdatedBox;
    }
    EXPECT_EQ(completed, 1) << runs[0].output << "\n----\n" << runs[1].output;
    EXPECT_EQ(alreadyUpdated, 1) << runs[0].output << "\n----\n" << runs[1].output;
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini", "Drovik.ini.v012"}));
}

// A run kept waiting by another says so after a moment, goes on when the
// other has finished, and can be stopped meanwhile with nothing changed.
TEST_F(EndToEnd, ARunKeptWaitingSaysSoAndGoesOnOrStopsWithNothingChanged) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped with Ctrl-C" : "waits to the end");
        const std::string folder = MakeFolder(stopped ? "Stopped" : "Waits");
        const std::string program = PlaceProgram(folder);
        WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
        const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);

        const StartedProgram started = StartProgram(program, folder, AnswerOk);
        std::string output;
        EXPECT_TRUE(ReadOutputUntil(started, WaitingLine, output, std::chrono::seconds(30))) << output;
        EXPECT_EQ(output, ConfirmBox + WaitingLine);
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
        if (stopped) ::kill(started.pid, SIGINT);
        else ::close(held);

        ProgramRun run = WaitForProgram(started, std::chrono::seconds(30));
        output += run.output;
        if (stopped) {
            ::close(held);
            EXPECT_EQ(run.signal, SIGINT);
            EXPECT_EQ(output, ConfirmBox + WaitingLine);
            EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
            EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
        } else {
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(output, ConfirmBox + WaitingLine + CompleteBox);
            EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
            EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
        }
    }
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

// A program that holds Drovik.ini open for writing (Drovik itself, an
// editor) could write through that handle into the file read after it is
// replaced, and the edit would be lost: the run refuses, saying so, before it
// writes anything. A program that only reads it does not stand in the way.
TEST_F(EndToEnd, AFileHeldOpenForWritingByAnotherProgramIsRefusedBeforeAnythingIsWritten) {
    for (const int mode : {O_WRONLY, O_RDONLY}) {
        SCOPED_TRACE(mode == O_WRONLY ? "held open for writing" : "held open for reading");
        const std::string folder = MakeFolder(mode == O_WRONLY ? "Drovik-writer" : "Drovik-reader");
        const std::string program = PlaceProgram(folder);
        WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
        WriteBytes(folder + "/Drovik.ini.v012", EarlierBackup);
        const int holder = ::open((folder + "/Drovik.ini").c_str(), mode | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        const ProgramRun run = RunProgram(program, folder, AnswerOk);
        ::close(holder);
        EXPECT_EQ(run.exitStatus, 0);
        if (mode == O_RDONLY) {
            EXPECT_EQ(run.output, ConfirmBox + CompleteBox);
            continue;
        }
        EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(folder +
                                                           "/Drovik.ini: the file is in use by another program, "
                                                           "which holds it open for writing; close Drovik or the "
                                                           "program holding it, then start the updater again."));
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), EarlierBackup);
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini", "Drovik.ini.v012"}));
    }
}

// Why a folder that does not let the user make files in it refuses, with what to do.
std::string FolderRefuses(const std::string& folder) {
    return "its folder, " + folder + ", does not let this user make files in it (Permission denied); give this user "
           "the right to change that folder, or start the updater as a user who has it, then start the updater again.";
}
const std::string ReadOnly =
    "it is read-only (nobody may write it); let its owner write it (chmod u+w), then start the updater again.";
std::string MayNotChange(const std::string& owner) {
    return "this user may not change it (Permission denied); give this user the right to change it, or start the "
           "updater as the user " + owner + ", who owns it, then start the updater again.";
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
    EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(folder + "/Drovik.ini: " + FolderRefuses(folder)));
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini"}));
}

// Sets or clears an attribute of chattr's (append-only, immutable) on a file
// or folder; the system's reason when it cannot.
std::string ChangeAttribute(const std::string& path, int attribute, bool set) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    int flags = 0;
    std::string whyNot;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) whyNot = std::strerror(errno);
    flags = set ? (flags | attribute) : (flags & ~attribute);
    if (whyNot.empty() && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) whyNot = std::strerror(errno);
    ::close(fd);
    return whyNot;
}

// What a rename is bound to refuse is refused before anything is written:
// an append-only or immutable Drovik.ini, backup or folder (chattr +a, +i),
// a sticky folder where the backup belongs to another user, a file mounted
// on Drovik.ini or its backup. The box names the obstacle and what to do;
// both files and the folder are as they were, the earlier backup among them.
TEST_F(EndToEnd, ARenameBoundToFailIsRefusedBeforeAnythingIsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can set these attributes, mount files and make files of others";
    // Attributes need a file system that keeps them (tmpfs does not): the
    // scratch folder's, or else the build folder's.
    std::string base = scratch;
    {
        const std::string probe = scratch + "/probe";
        WriteBytes(probe, "");
        if (!ChangeAttribute(probe, FS_APPEND_FL, true).empty()) {
            base = fs::path(DROVIK_UPDATER_PROGRAM).parent_path().string() + "/attribute-scratch";
            fs::create_directories(base);
        }
        ChangeAttribute(probe, FS_APPEND_FL, false);
        fs::remove(probe);
    }
    struct Obstacle {
        const char* name;
        const char* on;   // Drovik.ini, Drovik.ini.v012, or the folder ("")
        const char* how;  // "+a", "+i", "sticky", "mounted"
        std::string reason;  // after the path of the file named
        bool namesBackup;
    };
    const std::string appendOnlyFile =
        "it has the append-only attribute, so it can only be added to, never replaced; remove the attribute with "
        "chattr -a (as root), then start the updater again.";
    const std::string mounted =
        "another file is mounted on its name (a bind mount, as containers make), so it cannot be replaced; update "
        "the file where it is mounted from, or unmount it, then start the updater again.";
    const std::vector<Obstacle> obstacles = {
        {"append-only file", "Drovik.ini", "+a", appendOnlyFile, false},
        {"immutable file", "Drovik.ini", "+i",
         "it has the immutable attribute, so no program may change or replace it; remove the attribute with chattr "
         "-i (as root), then start the updater again.",
         false},
        {"append-only backup", "Drovik.ini.v012", "+a", appendOnlyFile, true},
        {"append-only folder", "", "+a",
         "its folder, FOLDER, has the append-only attribute, so no file in it can be renamed or removed; remove the "
         "attribute with chattr -a on that folder (as root), then start the updater again.",
         false},
        {"immutable folder", "", "+i",
         "its folder, FOLDER, has the immutable attribute, so no file in it can be made or replaced; remove the "
         "attribute with chattr -i on that folder (as root), then start the updater again.",
         false},
        {"sticky folder, backup of another user", "Drovik.ini.v012", "sticky",
         "its folder lets only a file's owner or the folder's owner replace a file (it is sticky), and it belongs to "
         "the user root; start the updater as the user root, or ask the user root, who owns the folder.",
         true},
        {"bind-mounted file", "Drovik.ini", "mounted", mounted, false},
        {"bind-mounted backup", "Drovik.ini.v012", "mounted", mounted, true},
    };
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.name);
        const std::string folder = base + "/case-" + std::to_string(&obstacle - obstacles.data());
        fs::create_directories(folder);
        const std::string program = PlaceProgram(folder);
        WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
        WriteBytes(folder + "/Drovik.ini.v012", EarlierBackup);
        const std::string how = obstacle.how;
        const std::string target = *obstacle.on ? folder + "/" + obstacle.on : folder;
        const int attribute = how == "+a" ? FS_APPEND_FL : FS_IMMUTABLE_FL;
        bool asNobody = false;
        std::string whyNot;
        if (how == "+a" || how == "+i") {
            whyNot = ChangeAttribute(target, attribute, true);
        } else if (how == "sticky") {
            // Run by nobody, who owns Drovik.ini, in a folder of root's.
            ::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, NobodyGroupId);
            ::chmod(folder.c_str(), 01777);
            asNobody = true;
        } else {
            WriteBytes(folder + "/mounted-from", std::string(obstacle.on) == "Drovik.ini" ? SmallOldLayout
                                                                                          : EarlierBackup);
            if (::mount((folder + "/mounted-from").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                whyNot = std::string("a file cannot be bind-mounted here: ") + std::strerror(errno);
        }
        if (!whyNot.empty()) {
            RemoveScratchFolder(folder);
            GTEST_SKIP() << obstacle.name << ": " << whyNot;
        }
        const std::set<std::string> namesBefore = NamesIn(folder);

        const ProgramRun run = RunProgram(program, folder, AnswerOk, {}, asNobody);

        if (how == "+a" || how == "+i") ChangeAttribute(target, attribute, false);
        if (how == "mounted") ::umount2(target.c_str(), MNT_DETACH);
        std::string reason = obstacle.reason;
        if (const auto at = reason.find("FOLDER"); at != std::string::npos) reason.replace(at, 6, folder);
        const std::string named = obstacle.namesBackup ? "Drovik.ini.v012" : folder + "/Drovik.ini";
        EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(named + ": " + reason));
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayout);
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), EarlierBackup);
        EXPECT_EQ(NamesIn(folder), namesBefore) << "a file was left behind";
        RemoveScratchFolder(folder);
    }
    if (base != scratch) RemoveScratchFolder(base);
}

// A Drovik.ini of 4 GiB or more is refused by its size, before a byte of it
// is read (a sparse file: its last access time stays before its last
// change, which a read would move, where the file system keeps it).
TEST_F(EndToEnd, AFileOf4GiBOrMoreIsRefusedBeforeItIsRead) {
    for (const off_t size : {off_t{4} << 30, (off_t{4} << 30) + 1}) {
        SCOPED_TRACE(size);
        const std::string folder = MakeFolder("large-" + std::to_string(size));
        const std::string program = PlaceProgram(folder);
        const std::string file = folder + "/Drovik.ini";
        WriteBytes(file, SmallOldLayout);
        WriteBytes(folder + "/Drovik.ini.v012", EarlierBackup);
        ASSERT_EQ(::truncate(file.c_str(), size), 0) << std::strerror(errno);
        // Last read an hour before its last change.
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const timespec times[2] = {{before.st_mtim.tv_sec - 3600, 0}, {UTIME_OMIT, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        const ProgramRun run = RunProgram(program, folder, AnswerOk);
        EXPECT_EQ(run.output,
                  ConfirmBox + CannotUpdateBox(file + ": it is 4 GiB or larger, far more than any list of programs, so "
                                                      "it is taken for a damaged file and left as it is; if you have "
                                                      "a copy of your settings, put it back as Drovik.ini and start "
                                                      "the updater again."));
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, size);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the file was read";
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), EarlierBackup);
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini", "Drovik.ini.v012"}));
        fs::remove(file);
    }
}

// The owner runs the update on a file shared with a group of theirs that is
// not their own group: the converted file and the backup keep the owner, the
// group and the permissions, so that the other members keep their access.
TEST_F(EndToEnd, TheOwnerKeepsTheGroupTheFileIsSharedWith) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can set up a file shared with another user";
    const std::optional<gid_t> shared = SharedGroupId();
    if (!shared) GTEST_SKIP() << "no \"users\" group";
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout, 0664);
    ASSERT_EQ(::chown(folder.c_str(), NobodyUserId, *shared), 0);
    ASSERT_EQ(::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, *shared), 0);

    const ProgramRun run = RunProgram(program, folder, AnswerOk, {}, true, std::chrono::seconds(30), {*shared});
    EXPECT_EQ(run.output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
    for (const char* name : {"/Drovik.ini", "/Drovik.ini.v012"}) {
        SCOPED_TRACE(name);
        struct stat info {};
        ASSERT_EQ(::stat((folder + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, NobodyUserId);
        EXPECT_EQ(info.st_gid, *shared);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
    }
}

// What stands in the way of a save, found before the backup is taken: the
// run says which file and why, and writes nothing anywhere.
struct RefusalCase {
    const char* name;
    // Prepares the program's folder, which holds an old-layout Drovik.ini
    // and is the current folder.
    std::function<void(const std::string& folder)> make;
    bool asNobody;  // run as "nobody", whom permissions bind
    // The line after "Cannot update Drovik.ini!", given the program's folder.
    std::function<std::string(const std::string& folder)> reasonLine;
    bool inSharedGroup = false;  // "nobody" is also a member of the group "users"
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class EndToEndRefusal : public EndToEnd, public testing::WithParamInterface<RefusalCase> {};

TEST_P(EndToEndRefusal, ComesBeforeTheBackupAndChangesNothing) {
    if (GetParam().asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    const std::optional<gid_t> shared = SharedGroupId();
    if (GetParam().inSharedGroup && !shared) GTEST_SKIP() << "no \"users\" group";
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    GetParam().make(folder);
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string& name : NamesIn(folder)) before[name] = ReadBytes(folder + "/" + name);

    const std::vector<gid_t> groups = GetParam().inSharedGroup ? std::vector<gid_t>{*shared} : std::vector<gid_t>{};
    const ProgramRun run =
        RunProgram(program, folder, AnswerOk, {}, GetParam().asNobody, std::chrono::seconds(30), groups);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(GetParam().reasonLine(folder)));
    std::map<std::string, std::optional<std::string>> after;
    for (const std::string& name : NamesIn(folder)) after[name] = ReadBytes(folder + "/" + name);
    EXPECT_EQ(after, before) << "a file was written or left by a refused run";
}

// Gives the folder and its Drovik.ini to "nobody".
void GiveToNobody(const std::string& folder) {
    (void)!::chown(folder.c_str(), NobodyUserId, NobodyGroupId);
    (void)!::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, NobodyGroupId);
}

// Lets everyone write the folder and its Drovik.ini, which is given to `owner` and `group`.
void OpenToAll(const std::string& folder, uid_t owner, gid_t group) {
    ::chmod(folder.c_str(), 0777);
    ::chmod((folder + "/Drovik.ini").c_str(), 0666);
    (void)!::chown((folder + "/Drovik.ini").c_str(), owner, group);
}

// Why a file of another user, or of a group not among ours, is not saved.
std::string BelongsTo(const std::string& user) {
    return "it belongs to the user " + user + ", and the new files would belong to you instead; start the updater as "
           "the user " + user + ".";
}
std::string OfTheGroup(const std::string& group) {
    return "its group is the group " + group + ", which you are not a member of, and the new files could not keep "
           "it; start the updater as root, or once you are a member of the group " + group + ".";
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, EndToEndRefusal,
    testing::Values(
        // Refused even for root, who could write it: it is read-only.
        RefusalCase{"ReadOnlyFileBesideTheProgram",
                    [](const std::string& folder) { ::chmod((folder + "/Drovik.ini").c_str(), 0444); }, false,
                    [](const std::string& folder) { return folder + "/Drovik.ini: " + ReadOnly; }},
        RefusalCase{"ReadOnlyEarlierBackup",
                    [](const std::string& folder) {
                        WriteBytes(folder + "/Drovik.ini.v012", "; an earlier backup\n", 0444);
                    },
                    false, [](const std::string&) { return "Drovik.ini.v012: " + ReadOnly; }},
        RefusalCase{"BackupNameIsAFolder",
                    [](const std::string& folder) { fs::create_directory(folder + "/Drovik.ini.v012"); }, false,
                    [](const std::string&) { return "Drovik.ini.v012: it is a folder or something else that is not a file; move it away, then start the "
                                                           "updater again."; }},
        RefusalCase{"EarlierBackupOfAnotherUser",
                    [](const std::string& folder) {
                        WriteBytes(folder + "/Drovik.ini.v012", "; an earlier backup\n", 0644);
                        GiveToNobody(folder);
                    },
                    true, [](const std::string&) { return "Drovik.ini.v012: " + MayNotChange("root"); }},
        // The file may be written, but no new file may be made beside it.
        RefusalCase{"FolderRefusesNewFiles",
                    [](const std::string& folder) {
                        GiveToNobody(folder);
                        (void)!::chown(folder.c_str(), 0, 0);
                    },
                    true, [](const std::string& folder) { return folder + "/Drovik.ini: " + FolderRefuses(folder); }},
        // Files that "nobody" may write, but whose owner or group the new
        // files could not keep: saved, they would change hands.
        RefusalCase{"AnotherUsersFile", [](const std::string& folder) { OpenToAll(folder, 0, 0); }, true,
                    [](const std::string& folder) { return folder + "/Drovik.ini: " + BelongsTo("root"); }},
        RefusalCase{"AnotherUsersFileSharedWithTheirGroup",
                    [](const std::string& folder) {
                        OpenToAll(folder, 0, SharedGroupId().value_or(0));
                        ::chmod((folder + "/Drovik.ini").c_str(), 0664);
                    },
                    true, [](const std::string& folder) { return folder + "/Drovik.ini: " + BelongsTo("root"); },
                    true},
        RefusalCase{"AFileOfAUserWithoutAName", [](const std::string& folder) { OpenToAll(folder, 4242, 4242); },
                    true, [](const std::string& folder) { return folder + "/Drovik.ini: " + BelongsTo("4242"); }},
        RefusalCase{"OwnFileOfAnotherGroup",
                    [](const std::string& folder) {
                        GiveToNobody(folder);
                        (void)!::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, 0);
                    },
                    true, [](const std::string& folder) { return folder + "/Drovik.ini: " + OfTheGroup("root"); }},
        RefusalCase{"OwnFileOfAGroupWithoutAName",
                    [](const std::string& folder) {
                        GiveToNobody(folder);
                        (void)!::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, 4243);
                    },
                    true, [](const std::string& folder) { return folder + "/Drovik.ini: " + OfTheGroup("4243"); }}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The access list and a user extended attribute of Drovik.ini are kept, on
// the converted file and on the backup: nobody gains or loses access.
TEST_F(EndToEnd, TheAccessListAndAUserAttributeAreKeptOnTheFileAndItsBackup) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout, 0644);
    if (const std::string whyNot = GiveAccessListAndUserAttribute(folder + "/Drovik.ini"); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    const std::map<std::string, std::string> attributes = ExtendedAttributesOf(folder + "/Drovik.ini");
    struct stat before {};
    ASSERT_EQ(::stat((folder + "/Drovik.ini").c_str(), &before), 0);

    ASSERT_EQ(RunProgram(program, folder, AnswerOk).output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    for (const char* name : {"/Drovik.ini", "/Drovik.ini.v012"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ExtendedAttributesOf(folder + name), attributes);
        struct stat after {};
        ASSERT_EQ(::stat((folder + name).c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the group bits are not the mask they were";
    }
}

// A user who may write the folder plants the backup's name as a link to a
// file that only root may touch, and root runs the updater there: the
// backup replaces the link, and the file it led to keeps its bytes, owner
// and mode, with nothing new beside it.
TEST_F(EndToEnd, ABackupLinkPlantedForRootLeavesTheFileItLeadsToUntouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "the link is a threat when root runs the updater";
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout, 0644);
    ASSERT_EQ(::chown(folder.c_str(), NobodyUserId, NobodyGroupId), 0);
    ASSERT_EQ(::chown((folder + "/Drovik.ini").c_str(), NobodyUserId, NobodyGroupId), 0);
    const std::string rootOnly = MakeFolder("root-only");
    ::chmod(rootOnly.c_str(), 0711);
    const std::string secret = rootOnly + "/secret";
    WriteBytes(secret, "root's own\n", 0600);
    ASSERT_EQ(::symlink(secret.c_str(), (folder + "/Drovik.ini.v012").c_str()), 0);
    ASSERT_EQ(::lchown((folder + "/Drovik.ini.v012").c_str(), NobodyUserId, NobodyGroupId), 0);
    struct stat secretBefore {};
    ASSERT_EQ(::stat(secret.c_str(), &secretBefore), 0);

    const ProgramRun run = RunProgram(program, folder, AnswerOk);
    EXPECT_EQ(run.output, ConfirmBox + CompleteBox);
    EXPECT_EQ(ReadBytes(secret), "root's own\n");
    struct stat secretAfter {};
    ASSERT_EQ(::stat(secret.c_str(), &secretAfter), 0);
    EXPECT_EQ(secretAfter.st_ino, secretBefore.st_ino);
    EXPECT_EQ(secretAfter.st_uid, 0u);
    EXPECT_EQ(secretAfter.st_gid, 0u);
    EXPECT_EQ(secretAfter.st_mode & 07777, 0600u);
    EXPECT_EQ(secretAfter.st_ctim.tv_sec, secretBefore.st_ctim.tv_sec);
    EXPECT_EQ(secretAfter.st_ctim.tv_nsec, secretBefore.st_ctim.tv_nsec);
    EXPECT_EQ(NamesIn(rootOnly), std::set<std::string>{"secret"});

    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    struct stat backup {};
    ASSERT_EQ(::lstat((folder + "/Drovik.ini.v012").c_str(), &backup), 0);
    EXPECT_TRUE(S_ISREG(backup.st_mode)) << "the link is still there";
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
    EXPECT_EQ(backup.st_uid, NobodyUserId);
    EXPECT_EQ(backup.st_mode & 07777, 0644u);
}

// A folder whose default access list grants "nobody" access to every file
// made in it: the converted file and the backup are made there, yet get
// exactly the attributes and mode of Drovik.ini, none of the folder's, so
// that "nobody" can read neither. Drovik.ini has no access list of its own,
// or one that grants another user access (with a user attribute beside it).
TEST_F(EndToEnd, AFolderDefaultAccessListGivesNobodyAccessToTheFileOrItsBackup) {
    for (const bool ownList : {false, true}) {
        SCOPED_TRACE(ownList ? "with an access list of its own" : "without an access list");
        const std::string folder = MakeFolder(ownList ? "own-list" : "no-list");
        const std::string program = PlaceProgram(folder);
        WriteBytes(folder + "/Drovik.ini", SmallOldLayout, 0640);
        WriteBytes(folder + "/Drovik.ini.v012", EarlierBackup, 0640);
        if (ownList) {
            const std::string list = AccessListGranting(4242, 0);
            ASSERT_EQ(::setxattr((folder + "/Drovik.ini").c_str(), "system.posix_acl_access", list.data(), list.size(),
                                 0),
                      0);
            ASSERT_EQ(::setxattr((folder + "/Drovik.ini").c_str(), "user.test", "x", 1, 0), 0);
        }
        const std::string defaultList = AccessListGranting(NobodyUserId, 0);
        if (::setxattr(folder.c_str(), "system.posix_acl_default", defaultList.data(), defaultList.size(), 0) != 0)
            GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
        const std::map<std::string, std::string> attributes = ExtendedAttributesOf(folder + "/Drovik.ini");
        struct stat before {};
        ASSERT_EQ(::stat((folder + "/Drovik.ini").c_str(), &before), 0);

        ASSERT_EQ(RunProgram(program, folder, AnswerOk).output, ConfirmBox + CompleteBox);
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
        EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
        for (const char* name : {"/Drovik.ini", "/Drovik.ini.v012"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(ExtendedAttributesOf(folder + name), attributes);
            struct stat after {};
            ASSERT_EQ(::stat((folder + name).c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
            if (::geteuid() == 0) {
                EXPECT_FALSE(RunAsNobody({}, [&] { return ::access((folder + name).c_str(), R_OK) == 0; }))
                    << "\"nobody\" can read it";
            }
        }
    }
}

// An old file of many programs, large enough that saving it takes a while.
std::string ManyProgramsOldLayout(int count) {
    std::string text = "[Settings]\r\nColumn1=120\r\n[General]\r\nCount=" + std::to_string(count) + "\r\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += "Name" + n + "=Program " + n + "\r\nEditor" + n + "=C:\\Tools\\tool" + n + ".exe\r\nParam" + n +
                "=--index " + n + "\r\nMode" + n + "=1\r\nType" + n + "=ext" + n + "\r\n";
    }
    return text;
}

// A disk that fills up while the new files are written, on a small file
// system of its own: the run says so, and Drovik.ini and the earlier backup
// are as they were, with no new file left. The disk has room for half the
// backup, or for the backup and half the converted file.
TEST_F(EndToEnd, AFullDiskLeavesTheFileAndTheEarlierBackup) {
    const std::string original = ManyProgramsOldLayout(2000);
    const struct {
        double room;  // free space, in sizes of the file
        const char* file;
    } fills[] = {{0.5, "Drovik.ini.v012"}, {1.5, "Drovik.ini"}};
    for (const auto& fill : fills) {
        SCOPED_TRACE("room for " + std::to_string(fill.room) + " times the file");
        SmallDisk disk = MountSmallDisk(MakeFolder("disk-" + std::to_string(fill.room)),
                                        fs::file_size(DROVIK_UPDATER_PROGRAM) + 4 * original.size() + (1 << 20));
        if (disk.folder.empty()) GTEST_SKIP() << disk.whyNot;
        const std::string program = PlaceProgram(disk.folder);
        WriteBytes(disk.folder + "/Drovik.ini", original);
        WriteBytes(disk.folder + "/Drovik.ini.v012", EarlierBackup);
        FillDiskLeaving(disk.folder, static_cast<std::size_t>(fill.room * static_cast<double>(original.size())));

        const ProgramRun run = RunProgram(program, disk.folder, AnswerOk);
        const std::string named = fill.file == std::string("Drovik.ini") ? disk.folder + "/Drovik.ini" : fill.file;
        EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(named + ": No space left on device; free some space on that "
                                                                   "disk, then start the updater again."));
        EXPECT_EQ(ReadBytes(disk.folder + "/Drovik.ini"), original);
        EXPECT_EQ(ReadBytes(disk.folder + "/Drovik.ini.v012"), EarlierBackup);
        EXPECT_EQ(NamesIn(disk.folder), (std::set<std::string>{ProgramName, "Drovik.ini", "Drovik.ini.v012", "filler"}));
        UnmountSmallDisk(disk);
    }
}

// Waits for a new file of the run for Drovik.ini (".Drovik.ini.~update-"
// and six letters or digits) to be made in the watched folder.
bool WaitForConvertedFile(int watch, pid_t pid) {
    alignas(inotify_event) char buffer[64 * 1024];
    const std::string prefix = ".Drovik.ini.~update-";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !HasEnded(pid)) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0) continue;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? event->name : "";
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

// Another program changes Drovik.ini while the run writes the converted file
// (Drovik saving on exit does that): it appends a line, or saves a new file
// under its name as an editor does. The run is stopped from the moment its
// converted file appears until the edit is made. The edit is kept, the box
// says the file changed, and the earlier backup is as it was.
TEST_F(EndToEnd, AnEditMadeWhileTheRunSavesIsKept) {
    const std::string original = ManyProgramsOldLayout(10'000);
    const std::string added = "Name10000=added meanwhile\r\n";
    const struct {
        const char* name;
        std::function<void(const std::string& file)> edit;
    } edits[] = {
        {"appended", [&](const std::string& file) { std::ofstream(file, std::ios::binary | std::ios::app) << added; }},
        {"saved anew",
         [&](const std::string& file) {
             WriteBytes(file + ".edit", original + added);
             fs::rename(file + ".edit", file);
         }},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const std::string folder = MakeFolder(std::string("Drovik-") + edit.name);
        const std::string program = PlaceProgram(folder);
        WriteBytes(folder + "/Drovik.ini", original);
        WriteBytes(folder + "/Drovik.ini.v012", EarlierBackup);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);

        const StartedProgram started = StartProgram(program, folder, AnswerOk);
        const bool seen = WaitForConvertedFile(watch, started.pid);
        ::kill(started.pid, SIGSTOP);
        ::close(watch);
        // The editor is a program of its own, which the run may keep waiting
        // until it lets the file go.
        OtherProgramsEdit other;
        if (seen) other = EditElsewhere([&] { edit.edit(folder + "/Drovik.ini"); });
        ::kill(started.pid, SIGCONT);
        const ProgramRun run = WaitForProgram(started, std::chrono::seconds(30));
        FinishOtherProgramsEdit(other);
        ASSERT_TRUE(seen) << "the run made no converted file";

        EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(folder +
                                                           "/Drovik.ini: the file changed while it was being "
                                                           "updated; close Drovik and start the updater again."));
        EXPECT_TRUE(ReadBytes(folder + "/Drovik.ini") == original + added) << "the edit was lost";
        EXPECT_TRUE(ReadBytes(folder + "/Drovik.ini.v012") == EarlierBackup);
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{ProgramName, "Drovik.ini", "Drovik.ini.v012"}));
    }
}

// ---- The folder as a run may find it.

// Everything under a folder as a run may leave it: each file's bytes, each
// link's target, each subfolder; by path from that folder.
std::map<std::string, std::string> Snapshot(const std::string& top) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().lexically_relative(top).string();
        if (entry.is_symlink()) entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory()) entries[name] = "folder";
        else entries[name] = "file: " + ReadBytes(entry.path().string()).value_or("<unreadable>");
    }
    return entries;
}

enum class StartedIn { ProgramFolder, OtherFolder, LinkToProgramFolder };

// "A" is the program's folder, "B" another folder, both in the scratch
// folder; a run started from B backs up B's Drovik.ini, which must then be
// the very file beside the program.
struct StartState {
    const char* name;
    std::function<void(const std::string& a, const std::string& b)> arrange;
    StartedIn startedIn;
    // The outcome box as shown, given A's full path.
    std::function<std::string(const std::string& a)> box;
    // What a conversion leaves: the file converted (links followed) and the
    // backup, by path from the scratch folder; null where nothing may change.
    const char* convertedFile;
    const char* backup;
};

void PrintTo(const StartState& state, std::ostream* out) { *out << state.name; }

const std::string EarlierBackupOfB = "; B's true 0.12 file, backed up by an earlier run\r\n[General]\r\nCount=0\r\n";
const std::string LinkToNothing =
    ": it is a link to a file that does not exist; remove the link, or put back the file it leads to, then start the "
    "updater again.";
const std::string HoldsNoSettings =
    "/Drovik.ini: it holds no settings in either layout (no section at all: it is empty or damaged), so it was left as "
    "it is; if you have a copy of your settings, put it back as Drovik.ini and start the updater again.";
const std::string SameFileRefusal =
    "Drovik.ini.v012: it is the same file as Drovik.ini (a link), so it cannot hold a copy of it; remove it or make "
    "it a file of its own, and start the updater again.";

class EndToEndStartState : public EndToEnd, public testing::WithParamInterface<StartState> {};

// Whatever the start, Drovik.ini is there afterwards, old or new; no byte
// of the user's is gone but what a conversion replaces, with its backup
// taken; our own leftovers go; and the box tells which of these happened.
TEST_P(EndToEndStartState, KeepsEveryByteAndTellsTheTruth) {
    const std::string a = MakeFolder("A");
    const std::string b = MakeFolder("B");
    const std::string program = PlaceProgram(a);
    ::symlink(a.c_str(), (scratch + "/A-link").c_str());
    GetParam().arrange(a, b);
    const std::map<std::string, std::string> before = Snapshot(scratch);

    const std::string current = GetParam().startedIn == StartedIn::ProgramFolder ? a
                                : GetParam().startedIn == StartedIn::OtherFolder ? b
                                                                                 : scratch + "/A-link";
    const ProgramRun run = RunProgram(program, current, AnswerOk);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, ConfirmBox + GetParam().box(a));

    std::map<std::string, std::string> expected = before;
    if (GetParam().convertedFile) {
        const std::string old = before.at(GetParam().convertedFile);
        expected[GetParam().convertedFile] = "file: " + SmallOldLayoutConverted;
        expected[GetParam().backup] = old;
        // Only our own leftovers go.
        std::erase_if(expected, [](const auto& entry) { return entry.first.find(".~update-") != std::string::npos; });
    }
    EXPECT_EQ(Snapshot(scratch), expected);
}

void Leftovers(const std::string& folder) {
    WriteBytes(folder + "/.Drovik.ini.~update-K1lled", "half a conver");
    WriteBytes(folder + "/.Drovik.ini.v012.~update-K1lled", "half a back");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, EndToEndStartState,
    testing::Values(
        StartState{"NoDrovikIni", [](const std::string&, const std::string&) {}, StartedIn::ProgramFolder,
                   [](const std::string&) { return CannotFindBox; }, nullptr, nullptr},
        StartState{"OldFile",
                   [](const std::string& a, const std::string&) { WriteBytes(a + "/Drovik.ini", SmallOldLayout); },
                   StartedIn::ProgramFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "A/Drovik.ini.v012"},
        StartState{"OldFileAndAnEarlierBackup",
                   [](const std::string& a, const std::string&) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       WriteBytes(a + "/Drovik.ini.v012", EarlierBackup);
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "A/Drovik.ini.v012"},
        StartState{"NewFileAndTheBackupOfTheOldOne",
                   [](const std::string& a, const std::string&) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayoutConverted);
                       WriteBytes(a + "/Drovik.ini.v012", SmallOldLayout);
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return AlreadyUpdatedBox; }, nullptr, nullptr},
        StartState{"OldFileAndLeftoversOfAKilledRun",
                   [](const std::string& a, const std::string&) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       WriteBytes(a + "/Drovik.ini.v012", EarlierBackup);
                       Leftovers(a);
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "A/Drovik.ini.v012"},
        StartState{"LeftoversWithoutDrovikIni", [](const std::string& a, const std::string&) { Leftovers(a); },
                   StartedIn::ProgramFolder, [](const std::string&) { return CannotFindBox; }, nullptr, nullptr},
        // The backup's name is never followed: a link there is replaced by
        // the backup itself, and what it led to is left alone.
        StartState{"BackupNameALinkToDrovikIni",
                   [](const std::string& a, const std::string&) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       fs::create_symlink("Drovik.ini", a + "/Drovik.ini.v012");
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "A/Drovik.ini.v012"},
        StartState{"BackupNameALinkToAFileElsewhere",
                   [](const std::string& a, const std::string& b) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       WriteBytes(b + "/private.txt", "the user's own file elsewhere", 0600);
                       fs::create_symlink(b + "/private.txt", a + "/Drovik.ini.v012");
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "A/Drovik.ini.v012"},
        StartState{"DrovikIniALinkToTheBackupName",
                   [](const std::string& a, const std::string&) {
                       WriteBytes(a + "/Drovik.ini.v012", SmallOldLayout);
                       fs::create_symlink("Drovik.ini.v012", a + "/Drovik.ini");
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return CannotUpdateBox(SameFileRefusal); },
                   nullptr, nullptr},
        StartState{"BackupNameALinkToNothing",
                   [](const std::string& a, const std::string&) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       fs::create_symlink("nowhere/Drovik.ini.v012", a + "/Drovik.ini.v012");
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "A/Drovik.ini.v012"},
        StartState{"DrovikIniALinkToNothing",
                   [](const std::string& a, const std::string&) {
                       fs::create_symlink("nowhere/Drovik.ini", a + "/Drovik.ini");
                   },
                   StartedIn::ProgramFolder,
                   [](const std::string&) { return CannotUpdateBox("Drovik.ini" + LinkToNothing); }, nullptr,
                   nullptr},
        StartState{"EmptyDrovikIni", [](const std::string& a, const std::string&) { WriteBytes(a + "/Drovik.ini", ""); },
                   StartedIn::ProgramFolder, [](const std::string& a) { return CannotUpdateBox(a + HoldsNoSettings); },
                   nullptr, nullptr},
        StartState{"ByteOrderMarkAlone",
                   [](const std::string& a, const std::string&) { WriteBytes(a + "/Drovik.ini", "\xEF\xBB\xBF"); },
                   StartedIn::ProgramFolder, [](const std::string& a) { return CannotUpdateBox(a + HoldsNoSettings); },
                   nullptr, nullptr},
        // Symbolic links are followed: the file they lead to is converted.
        StartState{"DrovikIniALinkToAFileElsewhere",
                   [](const std::string& a, const std::string& b) {
                       WriteBytes(b + "/kept.ini", SmallOldLayout);
                       fs::create_symlink(b + "/kept.ini", a + "/Drovik.ini");
                   },
                   StartedIn::ProgramFolder, [](const std::string&) { return CompleteBox; }, "B/kept.ini",
                   "A/Drovik.ini.v012"},
        // B was converted earlier and its backup holds B's true old file.
        StartState{"StartedFromAnotherFolderWithItsOwnDrovikIni",
                   [](const std::string& a, const std::string& b) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       WriteBytes(b + "/Drovik.ini", SmallOldLayoutConverted);
                       WriteBytes(b + "/Drovik.ini.v012", EarlierBackupOfB);
                   },
                   StartedIn::OtherFolder,
                   [](const std::string& a) {
                       return CannotUpdateBox(a +
                                              "/Drovik.ini: this Drovik.ini, beside the updater, is not the one in "
                                              "the current folder, which would be backed up in its place; put the "
                                              "updater in the folder of Drovik.ini and start it there.");
                   },
                   nullptr, nullptr},
        StartState{"StartedFromAnotherFolderWithoutDrovikIni",
                   [](const std::string& a, const std::string&) { WriteBytes(a + "/Drovik.ini", SmallOldLayout); },
                   StartedIn::OtherFolder, [](const std::string&) { return CannotFindBox; }, nullptr, nullptr},
        StartState{"StartedFromAnotherFolderWithNoDrovikIniBesideTheProgram",
                   [](const std::string&, const std::string& b) { WriteBytes(b + "/Drovik.ini", SmallOldLayout); },
                   StartedIn::OtherFolder,
                   [](const std::string& a) {
                       return CannotUpdateBox("There is no Drovik.ini beside the updater, in " + a +
                                              "/; put the updater in the folder of Drovik.ini and start it there.");
                   },
                   nullptr, nullptr},
        // Another spelling of the program's folder is the same folder.
        StartState{"StartedThroughALinkToTheProgramFolder",
                   [](const std::string& a, const std::string&) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       WriteBytes(a + "/Drovik.ini.v012", EarlierBackup);
                   },
                   StartedIn::LinkToProgramFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "A/Drovik.ini.v012"},
        // B's Drovik.ini is the program's own, under another name: the
        // backup is taken where the run was started.
        StartState{"StartedFromAnotherFolderWhoseDrovikIniLinksToTheProgramsOwn",
                   [](const std::string& a, const std::string& b) {
                       WriteBytes(a + "/Drovik.ini", SmallOldLayout);
                       fs::create_symlink(a + "/Drovik.ini", b + "/Drovik.ini");
                   },
                   StartedIn::OtherFolder, [](const std::string&) { return CompleteBox; }, "A/Drovik.ini",
                   "B/Drovik.ini.v012"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// What the program is asked for on its command line.
struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string fileBefore;  // Drovik.ini in the program's folder; none when empty
    int status;
    std::string output;  // standard output and standard error, or their start
    bool outputWhole;
    std::string fileAfter;
    bool backupMade;
};

void PrintTo(const CommandCase& command, std::ostream* out) { *out << command.name; }

class EndToEndCommand : public EndToEnd, public testing::WithParamInterface<CommandCase> {};

// Typed answers wait on the input: a program that asked anything would take
// OK and convert the file.
TEST_P(EndToEndCommand, DoesWhatItIsAskedAndNothingElse) {
    const CommandCase& command = GetParam();
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    if (!command.fileBefore.empty()) WriteBytes(folder + "/Drovik.ini", command.fileBefore);

    const ProgramRun run =
        WaitForProgram(StartProgram(program, folder, AnswerOk, command.arguments, false, {}, true), std::chrono::seconds(30));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, command.status);
    if (command.outputWhole) EXPECT_EQ(run.output, command.output);
    else EXPECT_TRUE(run.output.starts_with(command.output)) << run.output;
    if (command.fileAfter.empty()) EXPECT_FALSE(fs::exists(folder + "/Drovik.ini"));
    else EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), command.fileAfter);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"),
              command.backupMade ? std::optional<std::string>(command.fileBefore) : std::nullopt);
}

// A folder named with a terminal's escape sequences, a carriage return, a
// line feed, a right-to-left mark or the bytes of 8-bit control characters:
// the box names it escaped, so that nothing it holds can erase "Cannot
// update Drovik.ini!" or write "Update complete!" in its place.
TEST_F(EndToEnd, AFolderNameWithControlCharactersIsShownEscaped) {
    const struct {
        const char* name;
        std::string folder;
        std::string shown;
    } names[] = {
        {"escape sequences", "a\x1B[2K\r\x1B[1A\x1B[32mUpdate complete!\x07", "a\\x1B[2K\\x0D\\x1B[1A\\x1B[32mUpdate complete!\\x07"},
        {"a line feed", "b\nUpdate complete!", "b\\x0AUpdate complete!"},
        {"a right-to-left mark", "c\xE2\x80\x8F\xE2\x80\xAEini.exe", "c\\u200F\\u202Eini.exe"},
        {"control characters of 8-bit terminals", "d\xC2\x9B" "2K\x9B" "1A", "d\\x9B" "2K\\x9B" "1A"},
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.name);
        const std::string folder = MakeFolder(name.folder);
        const std::string program = PlaceProgram(folder);
        WriteBytes(folder + "/Drovik.ini", "[General]\nCount=2000000000\nName0=A\n");

        const ProgramRun run = RunProgram(program, folder, AnswerOk);
        EXPECT_EQ(run.output, ConfirmBox + CannotUpdateBox(scratch + "/" + name.shown +
                                                           "/Drovik.ini: Count is above 1,000,000, which no list of "
                                                           "programs holds: the file is taken for a damaged one and "
                                                           "left as it is."));
        // Every character of these names beyond printable ASCII is escaped.
        for (std::size_t at = 0; at < run.output.size(); ++at) {
            const auto byte = static_cast<unsigned char>(run.output[at]);
            EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "a raw byte " << int{byte} << " at " << at;
        }
    }
}
const std::string Usage = "Usage: drovik-ini-updater [--quiet | --help | --version]\n";
const std::string Damaged = "[Settings]\r\nColumn1=5\r\n[General]\r\nCount=2000000000\r\nName0=A\r\nName1=B\r\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, EndToEndCommand,
    testing::Values(
        CommandCase{"QuietConverts", {"--quiet"}, SmallOldLayout, 0,
                    "Update complete!\nBackup obsolete INI to Drovik.ini.v012\n", true, SmallOldLayoutConverted, true},
        CommandCase{"QuietFindsItUpdated", {"--quiet"}, SmallOldLayoutConverted, 2, "Drovik.ini already updated!\n",
                    true, SmallOldLayoutConverted, false},
        CommandCase{"QuietCannotUpdate", {"--quiet"}, Damaged, 1,
                    "Cannot update Drovik.ini!\n", false, Damaged, false},
        CommandCase{"QuietFindsNoFile", {"--quiet"}, "", 3, "Cannot found Drovik.ini in current directory!\n", true, "",
                    false},
        CommandCase{"Help", {"--help"}, SmallOldLayout, 0, Usage, false, SmallOldLayout, false},
        CommandCase{"HelpWithQuiet", {"--quiet", "-h"}, SmallOldLayout, 0, Usage, false, SmallOldLayout, false},
        CommandCase{"Version", {"--version"}, SmallOldLayout, 0, "drovik-ini-updater 0.13.0\n", true, SmallOldLayout,
                    false},
        CommandCase{"UnknownOption", {"--cancel"}, SmallOldLayout, 64,
                    "drovik-ini-updater: unknown argument \"--cancel\"; nothing was touched.\n\n" + Usage, false,
                    SmallOldLayout, false},
        CommandCase{"WindowsSwitch", {"/quiet"}, SmallOldLayout, 64,
                    "drovik-ini-updater: unknown argument \"/quiet\"", false, SmallOldLayout, false},
        CommandCase{"AFileName", {"--quiet", "Drovik.ini"}, SmallOldLayout, 64,
                    "drovik-ini-updater: unknown argument \"Drovik.ini\"", false, SmallOldLayout, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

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

namespace {

// Drovik.ini with a second hard link (kept for a sync, say): the converted
// file takes the name Drovik.ini, the other name keeps the old file, and the
// completion says so.
TEST_F(EndToEnd, ASecondHardLinkKeepsTheOldFileAndIsSaid) {
    const std::string folder = MakeFolder("Drovik");
    const std::string program = PlaceProgram(folder);
    WriteBytes(folder + "/Drovik.ini", SmallOldLayout);
    const std::string other = MakeFolder("sync") + "/Drovik.ini";
    ASSERT_EQ(::link((folder + "/Drovik.ini").c_str(), other.c_str()), 0);

    const ProgramRun run = RunProgram(program, folder, AnswerOk);
    EXPECT_EQ(run.output, ConfirmBox +
                              "Drovik Ini updater (information)\nUpdate complete!\nBackup obsolete INI to "
                              "Drovik.ini.v012\nDrovik.ini had a second name (a hard link elsewhere), which keeps the "
                              "0.12 file.\n[OK] > ");
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini"), SmallOldLayoutConverted);
    EXPECT_EQ(ReadBytes(folder + "/Drovik.ini.v012"), SmallOldLayout);
    EXPECT_EQ(ReadBytes(other), SmallOldLayout);
}

}  // namespace
