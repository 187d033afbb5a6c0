// The built program converts a large file and is killed with SIGKILL at many
// moments of its run: at delays spread from its start to its end, and just
// after each step that matters to the files (a new file created or written,
// a file renamed into place), seen through inotify. The folder holds an
// earlier backup. After every kill "Drovik.ini" must be there and hold
// exactly the old or exactly the new content, and "Drovik.ini.v012" the
// earlier backup or exactly the old content; once "Drovik.ini" is new, the
// backup is the old content. A kill between creating a new file and renaming
// it leaves that file behind, which nothing can prevent; the next run
// removes it.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "linux_test_support.h"
#include "run/update_run.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const std::string ProgramName = "drovik-ini-updater";
const std::string Answers = "ok\n\n";
const milliseconds RunTimeout = std::chrono::seconds(30);

// Large enough that saving takes a while, small enough to kill it fifty
// times in a few seconds.
constexpr int EntryCount = 10'000;

std::string LargeOldLayout() {
    std::string text = "; Drovik with many programs\r\n[Settings]\r\nColumn1=120\r\nColumn2=80\r\nColumn3=200\r\n"
                       "Language=English\r\n\r\n[General]\r\nCount=" +
                       std::to_string(EntryCount) + "\r\n";
    for (int i = 0; i < EntryCount; ++i) {
        const std::string n = std::to_string(i);
        text += "Name" + n + "=Program " + n + "\r\n";
        text += "Editor" + n + "=C:\\Programs\\Tool " + n + "\\tool.exe\r\n";
        text += "Param" + n + "=\" --input \"%1\" --index " + n + " \"\r\n";
        text += "Mode" + n + "=" + std::to_string(i % 3) + "\r\n";
        text += "Type" + n + "=" + (i % 97 == 0 ? std::string(300, 'x') : "ext" + std::to_string(i % 11)) + "\r\n";
    }
    return text + "\r\n[Window]\r\nLeft=10\r\nTop=20\r\n";
}

// A temporary file of ours for `target`: ".target.~update-" and six letters
// or digits.
bool IsTemporaryOf(const std::string& name, const std::string& target) {
    const std::string prefix = "." + target + ".~update-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

enum class Watched { Nothing, BackupTemporary, BackupInPlace, ConfigurationTemporary, ConfigurationInPlace };

bool Matches(Watched watched, const std::string& name) {
    switch (watched) {
        case Watched::BackupTemporary: return IsTemporaryOf(name, "Drovik.ini.v012");
        case Watched::BackupInPlace: return name == "Drovik.ini.v012";
        case Watched::ConfigurationTemporary: return IsTemporaryOf(name, "Drovik.ini");
        case Watched::ConfigurationInPlace: return name == "Drovik.ini";
        default: return false;
    }
}

// When to kill: `delay` after the start, or after the first event of
// `eventMask` on the watched file.
struct KillMoment {
    std::string description;
    Watched watched = Watched::Nothing;
    std::uint32_t eventMask = 0;
    microseconds delay{0};
};

std::vector<KillMoment> EventMoments() {
    struct Step {
        const char* description;
        Watched watched;
        std::uint32_t eventMask;
        std::vector<long> delays;
    };
    const Step steps[] = {
        {"backup's new file created", Watched::BackupTemporary, IN_CREATE, {0, 100, 500, 2000}},
        {"backup's new file written", Watched::BackupTemporary, IN_MODIFY, {0, 200}},
        {"converted file created", Watched::ConfigurationTemporary, IN_CREATE, {0, 20, 100, 300, 1000, 3000}},
        {"converted file written", Watched::ConfigurationTemporary, IN_MODIFY, {0, 50, 200, 1000}},
        {"backup renamed into place", Watched::BackupInPlace, IN_MOVED_TO, {0, 20, 100, 1000}},
        {"converted file renamed into place", Watched::ConfigurationInPlace, IN_MOVED_TO, {0, 200}},
    };
    std::vector<KillMoment> moments;
    for (const Step& step : steps)
        for (const long delay : step.delays)
            moments.push_back({std::string(step.description) + " + " + std::to_string(delay) + " us", step.watched,
                               step.eventMask, microseconds(delay)});
    return moments;
}

void SpinFor(microseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
    }
}

bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits for the first matching event in the watched folder; false when the
// program ends, or the time is up, before it comes.
bool WaitForEvent(int watch, pid_t pid, const KillMoment& moment) {
    alignas(inotify_event) char buffer[64 * 1024];
    const auto deadline = std::chrono::steady_clock::now() + RunTimeout;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0) {
            // Events of its last moments are read once more before giving up.
            ended = HasEnded(pid);
            if (!ended) continue;
        }
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0) continue;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & moment.eventMask) && event->len > 0 && Matches(moment.watched, event->name))
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

struct KillTest : testing::Test {
    fs::path folder;
    std::string program;
    std::string original;
    std::string converted;

    void SetUp() override {
        folder = MakeScratchFolder("kill");
        ASSERT_FALSE(folder.empty());
        // The program lies beside its "Drovik.ini", as a user places it.
        fs::copy_file(DROVIK_UPDATER_PROGRAM, folder / ProgramName);
        program = (folder / ProgramName).string();
        original = LargeOldLayout();
        const ConvertedFile file = ConvertWholeFile(original);
        ASSERT_EQ(file.outcome, LayoutOutcome::Converted);
        converted = file.bytes;
    }

    void TearDown() override { RemoveScratchFolder(folder); }

    void PrepareFolder() {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != ProgramName) fs::remove_all(entry.path());
        WriteFile(folder / "Drovik.ini", original);
        WriteFile(folder / "Drovik.ini.v012", EarlierBackup);
    }

    std::vector<std::string> Leftovers() {
        std::vector<std::string> leftovers;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name == ProgramName || name == "Drovik.ini" || name == "Drovik.ini.v012") continue;
            EXPECT_TRUE(IsTemporaryOf(name, "Drovik.ini") || IsTemporaryOf(name, "Drovik.ini.v012"))
                << "a file that is not ours: " << name;
            leftovers.push_back(name);
        }
        return leftovers;
    }

    // A whole run to its end, which must convert the file and leave nothing
    // behind, whatever an earlier killed run left.
    void CheckRunToTheEnd() {
        const ProgramRun run = RunProgram(program, folder.string(), Answers, {}, false, RunTimeout);
        ASSERT_TRUE(run.exited) << "the run did not end by itself";
        EXPECT_EQ(run.exitStatus, 0);
        const bool completed = run.output.find(U8(CompletedText)) != std::string::npos;
        const bool alreadyUpdated = run.output.find(U8(AlreadyUpdatedText)) != std::string::npos;
        EXPECT_TRUE(completed || alreadyUpdated) << run.output;
        EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), converted);
        EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini.v012"), original);
        EXPECT_TRUE(Leftovers().empty());
    }
};

TEST_F(KillTest, KilledAtAnyMomentTheFileIsWhollyOldOrWhollyNew) {
    // A full run gives the duration over which the kills are spread, and
    // must itself give exactly the reference conversion.
    PrepareFolder();
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun full = RunProgram(program, folder.string(), Answers, {}, false, RunTimeout);
    const auto duration = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(full.exited);
    ASSERT_NE(full.output.find(U8(CompletedText)), std::string::npos) << full.output;
    ASSERT_EQ(ReadIfPresent(folder / "Drovik.ini"), converted);
    ASSERT_EQ(ReadIfPresent(folder / "Drovik.ini.v012"), original);
    ASSERT_TRUE(Leftovers().empty());

    std::vector<KillMoment> moments;
    constexpr int TimedKills = 32;
    for (int i = 0; i < TimedKills; ++i) {
        const microseconds delay = duration * i / (TimedKills - 1);
        moments.push_back({std::to_string(delay.count()) + " us after the start", Watched::Nothing, 0, delay});
    }
    const std::vector<KillMoment> events = EventMoments();
    moments.insert(moments.end(), events.begin(), events.end());

    int leftOld = 0, leftNew = 0, leftovers = 0, struckWhileRunning = 0;
    std::set<std::string> statesFollowedUp;
    for (const KillMoment& moment : moments) {
        SCOPED_TRACE("killed " + moment.description);
        PrepareFolder();
        int watch = -1;
        if (moment.watched != Watched::Nothing) {
            watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
        }
        const StartedProgram started = StartProgram(program, folder.string(), Answers);
        ASSERT_GT(started.pid, 0);
        if (watch >= 0) {
            const bool seen = WaitForEvent(watch, started.pid, moment);
            ::close(watch);
            if (!seen) {
                KillProgram(started);
                FAIL() << "the run ended without reaching this moment";
            }
            SpinFor(moment.delay);
        } else {
            std::this_thread::sleep_for(moment.delay);
        }
        const ProgramRun killed = KillProgram(started);
        if (killed.signal == SIGKILL) ++struckWhileRunning;

        const std::optional<std::string> configuration = ReadIfPresent(folder / "Drovik.ini");
        ASSERT_TRUE(configuration) << "Drovik.ini is gone";
        const bool isOld = *configuration == original;
        const bool isNew = *configuration == converted;
        ASSERT_TRUE(isOld || isNew) << "Drovik.ini is neither the old nor the new content";
        leftOld += isOld;
        leftNew += isNew;
        const std::optional<std::string> backup = ReadIfPresent(folder / "Drovik.ini.v012");
        ASSERT_TRUE(backup) << "the earlier backup is gone";
        const bool backupTaken = *backup == original;
        EXPECT_TRUE(backupTaken || *backup == EarlierBackup)
            << "the backup is neither the earlier one nor the whole original";
        if (isNew) {
            EXPECT_TRUE(backupTaken) << "the file was converted before the backup was in place";
        }
        // Both new files are made before either is renamed into place.
        std::vector<std::string> left = Leftovers();
        std::sort(left.begin(), left.end());
        EXPECT_LE(left.size(), 2u);
        if (!left.empty()) ++leftovers;
        // Each kind of state a kill leaves is once followed by a whole run,
        // which must finish the work and clear what the kill left.
        std::string state = std::string(isOld ? "old" : "new") + (backupTaken ? "+backup" : "+earlier backup");
        for (const std::string& name : left)
            state += IsTemporaryOf(name, "Drovik.ini") ? "+converted file" : "+backup's new file";
        if (statesFollowedUp.insert(state).second) CheckRunToTheEnd();
    }
    std::cout << "A full run took " << duration.count() / 1000 << " ms; " << moments.size() << " kills, " << struckWhileRunning << " while running: " << leftOld << " left the old file, "
              << leftNew << " the new one, " << leftovers << " new files of its own; states followed by a whole run:";
    for (const std::string& state : statesFollowedUp) std::cout << " [" << state << "]";
    std::cout << "\n";
    // The kills must have come both before and after the moment of change.
    EXPECT_GT(leftOld, 0);
    EXPECT_GT(leftNew, 0);
}

// Only files that our own temporary names could be are removed: regular
// files named ".Drovik.ini.~update-" or ".Drovik.ini.v012.~update-" followed
// by six letters or digits. Everything else in the folder stays as it was,
// hidden copies that a user named much like ours among them.
TEST_F(KillTest, NextRunRemovesOnlyOurOwnLeftovers) {
    PrepareFolder();
    const std::vector<std::string> ours = {".Drovik.ini.~update-Ab12Cd", ".Drovik.ini.v012.~update-zz99ZZ",
                                           ".Drovik.ini.~update-000000"};
    const std::vector<std::string> others = {
        ".Drovik.ini.old123",          ".Drovik.ini.v012.old123",      ".Drovik.ini.Ab12Cd",
        ".Drovik.ini.~update-Ab12C",   ".Drovik.ini.~update-Ab12Cde",  ".Drovik.ini.~update-Ab-2Cd",
        ".Drovik.ini.~Update-Ab12Cd",  "Drovik.ini.~update-Ab12Cd",    ".drovik.ini.~update-Ab12Cd",
        ".Drovik.ini.bak",             ".Drovik.ini.v012.~update-zz9", "Drovik.ini.v012.old"};
    for (const std::string& name : ours) WriteFile(folder / name, "partial copy");
    for (const std::string& name : others) WriteFile(folder / name, "user's file " + name);
    fs::create_directory(folder / ".Drovik.ini.~update-Dir123");
    WriteFile(folder / ".Drovik.ini.~update-Dir123" / "inside", "kept");
    fs::create_symlink("Drovik.ini", folder / ".Drovik.ini.~update-Lnk123");

    const ProgramRun run = RunProgram(program, folder.string(), Answers, {}, false, RunTimeout);
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.output.find(U8(CompletedText)), std::string::npos) << run.output;
    EXPECT_EQ(ReadIfPresent(folder / "Drovik.ini"), converted);
    for (const std::string& name : ours) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const std::string& name : others) EXPECT_EQ(ReadIfPresent(folder / name), "user's file " + name) << name;
    EXPECT_EQ(ReadIfPresent(folder / ".Drovik.ini.~update-Dir123" / "inside"), "kept");
    EXPECT_TRUE(fs::is_symlink(folder / ".Drovik.ini.~update-Lnk123"));
}

}  // namespace
