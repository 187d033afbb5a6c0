// The command line as each system's program reads it, and the exit status of
// each outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "test_support.h"

namespace {

// Two tables and one text check pin down how arguments become a run mode and how a run's outcome
// becomes an exit status. Each row of the first table goes through ReadCommandLine under one
// system's rules, and both the mode and the refused argument are compared. The second table gives
// each outcome to ExitStatusOf under three modes. The last test holds the usage and version texts
// to the same options and statuses, so a changed option or status needs its row and its text
// changed together.
struct ArgumentsCase {
    std::vector<std::u16string> arguments;
    ArgumentRules rules;
    RunMode mode;
    std::u16string refused;
};

TEST(CommandLine, EachSystemTakesWhatItKnows) {
    using enum RunMode;
    // The same argument can stand under both rules with different results: "/quiet" gives Quiet on
    // Windows and Refuse on Linux. Letter case is ignored only in the Windows rows.
    const std::vector<ArgumentsCase> cases = {
        {{}, ArgumentRules::Windows, AskAndTell, {}},
        {{u"/quiet"}, ArgumentRules::Windows, Quiet, {}},
        {{u"/QUIET"}, ArgumentRules::Windows, Quiet, {}},
        {{u"--quiet"}, ArgumentRules::Windows, Quiet, {}},
        {{u"--Quiet"}, ArgumentRules::Windows, Quiet, {}},
        // Windows ignores what it does not know, wherever the switch stands.
        {{u"C:\\Drovik\\Drovik.ini", u"/quiet", u"/?"}, ArgumentRules::Windows, Quiet, {}},
        {{u"/help", u"/q", u"quiet", u"/quiet2", u"-quiet"}, ArgumentRules::Windows, AskAndTell, {}},
        {{}, ArgumentRules::Linux, AskAndTell, {}},
        {{u"--quiet"}, ArgumentRules::Linux, Quiet, {}},
        {{u"--quiet", u"--quiet"}, ArgumentRules::Linux, Quiet, {}},
        {{u"--help"}, ArgumentRules::Linux, ShowHelp, {}},
        {{u"-h"}, ArgumentRules::Linux, ShowHelp, {}},
        {{u"--version"}, ArgumentRules::Linux, ShowVersion, {}},
        // Help and version never run the update, whatever comes with them.
        {{u"--quiet", u"--help"}, ArgumentRules::Linux, ShowHelp, {}},
        {{u"--version", u"--quiet"}, ArgumentRules::Linux, ShowVersion, {}},
        {{u"--version", u"--help"}, ArgumentRules::Linux, ShowHelp, {}},
        // Anything else is refused, even beside a known option: a mistyped
        // option must not convert the file.
        {{u"/quiet"}, ArgumentRules::Linux, Refuse, u"/quiet"},
        {{u"--QUIET"}, ArgumentRules::Linux, Refuse, u"--QUIET"},
        {{u"--quiet", u"Drovik.ini"}, ArgumentRules::Linux, Refuse, u"Drovik.ini"},
        {{u"--help", u"--verbose"}, ArgumentRules::Linux, Refuse, u"--verbose"},
        {{u""}, ArgumentRules::Linux, Refuse, u""},
        {{u"--quiet="}, ArgumentRules::Linux, Refuse, u"--quiet="},
    };
    for (const ArgumentsCase& tested : cases) {
        std::string shown = tested.rules == ArgumentRules::Windows ? "Windows:" : "Linux:";
        // The brackets make an empty argument visible: the row holding one empty string shows "
        // []", the row without arguments shows nothing.
        for (const std::u16string& argument : tested.arguments) shown += " [" + U8(argument) + "]";
        SCOPED_TRACE(shown);
        const CommandLine line = ReadCommandLine(tested.arguments, tested.rules);
        EXPECT_EQ(line.mode, tested.mode);
        // An empty text here does not by itself mean that nothing was refused: the Linux row with
        // an empty argument expects Refuse and an empty text, so only the mode tells the two
        // apart.
        EXPECT_EQ(line.refusedArgument, tested.refused);
    }
}

TEST(CommandLine, OnlyAQuietRunTellsItsOutcomeByTheExitStatus) {
    struct StatusCase {
        RunOutcome outcome;
        // Cancelled shares 1 with CannotUpdate, so a calling script cannot tell those two apart by
        // status.
        int quiet;
    };
    const std::vector<StatusCase> cases = {
        {RunOutcome::Converted, 0},
        {RunOutcome::CannotUpdate, 1},
        {RunOutcome::AlreadyUpdated, 2},
        {RunOutcome::NotFound, 3},
        {RunOutcome::Cancelled, 1},
    };
    for (const StatusCase& tested : cases) {
        SCOPED_TRACE(static_cast<int>(tested.outcome));
        EXPECT_EQ(ExitStatusOf(tested.outcome, RunMode::Quiet), tested.quiet);
        // Even CannotUpdate gives 0 here.
        EXPECT_EQ(ExitStatusOf(tested.outcome, RunMode::AskAndTell), 0);
        // A refused command line gives 64 whatever outcome is passed, apart from the quiet
        // statuses 0 to 3.
        EXPECT_EQ(ExitStatusOf(tested.outcome, RunMode::Refuse), 64);
    }
}

// The usage names every option and every exit status it promises.
TEST(CommandLine, TheUsageSaysEveryOptionAndStatus) {
    const std::string usage = U8(UsageText(u"drovik-ini-updater"));
    EXPECT_TRUE(usage.starts_with("Usage: drovik-ini-updater [--quiet | --help | --version]\n")) << usage;
    // The line break and two spaces before a digit tie it to the start of its own line; a bare "0"
    // could match elsewhere in the text.
    for (const char* said : {"--quiet", "--help", "--version", "\n  0  converted", "\n  1  cannot update",
                             "\n  2  already updated", "\n  3  no Drovik.ini", " 64 "})
        EXPECT_NE(usage.find(said), std::string::npos) << said;
    // The whole text is compared, so a new version number must be entered here too.
    EXPECT_EQ(U8(VersionText(u"drovik-ini-updater")), "drovik-ini-updater 0.13.0\n");
}

}  // namespace
