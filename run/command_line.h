// What the command line asks for, and the exit status each outcome gives.
// Portable: each OS's entry point hands its arguments here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class RunMode {
    AskAndTell,   // the confirmation box, then the outcome box; exit status 0
    Quiet,        // no box: confirmed as given, the outcome told by the exit status and on standard output
    ShowHelp,     // the usage, and nothing touched
    ShowVersion,  // the version, and nothing touched
    Refuse,       // an argument not understood: the usage, and nothing touched
};

// Windows programs take "/quiet" (any letter case, "--quiet" too) and ignore
// every other argument, as installers expect; the Linux program knows
// "--quiet", "--help" and "--version" and refuses anything else, since a
// mistyped option must not convert the file.
enum class ArgumentRules { Windows, Linux };

struct CommandLine {
    RunMode mode = RunMode::AskAndTell;
    std::u16string refusedArgument;  // the first argument not understood, for RunMode::Refuse
};

// The arguments after the program's name.
CommandLine ReadCommandLine(const std::vector<std::u16string>& arguments, ArgumentRules rules);

// How a run ended.
enum class RunOutcome { Cancelled, Converted, CannotUpdate, AlreadyUpdated, NotFound };

// The exit statuses of a quiet run; a run with boxes always exits with 0.
inline constexpr int ConvertedExitStatus = 0;
inline constexpr int CannotUpdateExitStatus = 1;
inline constexpr int AlreadyUpdatedExitStatus = 2;
inline constexpr int NotFoundExitStatus = 3;
// An argument refused (the usage error of sysexits.h, apart from every outcome).
inline constexpr int UsageExitStatus = 64;

int ExitStatusOf(RunOutcome outcome, RunMode mode);

// What --help prints: how to start it, what it does, and its exit statuses.
std::u16string UsageText(std::u16string_view programName);
// What --version prints.
std::u16string VersionText(std::u16string_view programName);
// What a refused argument prints before the usage.
std::u16string RefusalText(std::u16string_view programName, std::u16string_view argument);
