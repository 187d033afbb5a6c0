/*
 * Turns the program's arguments into a run mode, a finished run into an exit status, and builds
 * the texts for help, version and refusal. The mode links the two halves: ReadCommandLine picks
 * it, and ExitStatusOf needs it again beside the outcome, since the same outcome gives different
 * statuses in different modes. Nothing here prints or touches a file, and no state is kept between
 * calls.
 */
#include "run/command_line.h"

#ifndef DROVIK_VERSION
#error "DROVIK_VERSION is set by the build"
#endif

namespace {

// Windows compares switches without regard to letter case.
bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    // Equal lengths let the loop index b by a's range.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Widens char by char without decoding, so the text must be pure ASCII: a UTF-8 sequence would
// come out as several wrong units.
std::u16string Widened(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::u16string>& arguments, ArgumentRules rules) {
    CommandLine line;
    if (rules == ArgumentRules::Windows) {
        for (const std::u16string& argument : arguments)
            if (EqualIgnoringAsciiCase(argument, u"/quiet") || EqualIgnoringAsciiCase(argument, u"--quiet"))
                line.mode = RunMode::Quiet;
        return line;
    }
    // Flags are gathered first so that order does not matter: "--quiet --help" and "--help
    // --quiet" both show the help. An unknown argument still wins over all of them, so "--help
    // --foo" is refused, naming "--foo".
    bool quiet = false, help = false, version = false;
    for (const std::u16string& argument : arguments) {
        if (argument == u"--quiet") quiet = true;
        else if (argument == u"--help" || argument == u"-h") help = true;
        else if (argument == u"--version") version = true;
        else return {RunMode::Refuse, argument};
    }
    // Help and version never run the update, whatever comes with them.
    if (help) line.mode = RunMode::ShowHelp;
    else if (version) line.mode = RunMode::ShowVersion;
    else if (quiet) line.mode = RunMode::Quiet;
    return line;
}

int ExitStatusOf(RunOutcome outcome, RunMode mode) {
    if (mode == RunMode::Refuse) return UsageExitStatus;
    // Even CannotUpdate gives 0 here when the mode is AskAndTell.
    if (mode != RunMode::Quiet) return 0;
    switch (outcome) {
        case RunOutcome::Converted: return ConvertedExitStatus;
        case RunOutcome::AlreadyUpdated: return AlreadyUpdatedExitStatus;
        case RunOutcome::NotFound: return NotFoundExitStatus;
        // A quiet run is never cancelled; should it be, nothing was updated.
        case RunOutcome::Cancelled:
        case RunOutcome::CannotUpdate: return CannotUpdateExitStatus;
    }
    // Reached only by a value outside the enumerators; it counts as a failure, never as converted.
    return CannotUpdateExitStatus;
}

std::u16string UsageText(std::u16string_view programName) {
    std::u16string text(u"Usage: ");
    text += programName;
    // The statuses in this text are typed by hand and must be kept in step with the constants that
    // ExitStatusOf returns.
    text += Widened(
        " [--quiet | --help | --version]\n"
        "\n"
        "Converts Drovik.ini from the layout of Drovik 0.12 to that of 0.13, after\n"
        "backing it up to Drovik.ini.v012. Close Drovik first, put the updater in\n"
        "the folder of Drovik.ini and start it there.\n"
        "\n"
        "  (none)     asks before it starts, and tells how it went\n"
        "  --quiet    asks nothing (the answer counts as OK), prints how it went\n"
        "             and tells it by the exit status\n"
        "  --help     prints this text; nothing is touched\n"
        "  --version  prints the version; nothing is touched\n"
        "\n"
        "Exit status with --quiet:\n"
        "  0  converted; the old file is in Drovik.ini.v012\n"
        "  1  cannot update; Drovik.ini is as it was, and the reason is printed\n"
        "  2  already updated; nothing was written\n"
        "  3  no Drovik.ini in the current folder; nothing was written\n"
        "Without --quiet the exit status is 0; 64 for an argument not understood.\n");
    return text;
}

std::u16string VersionText(std::u16string_view programName) {
    std::u16string text(programName);
    text += u' ';
    // The macro must expand to a narrow ASCII string literal.
    text += Widened(DROVIK_VERSION);
    text += u'\n';
    return text;
}

std::u16string RefusalText(std::u16string_view programName, std::u16string_view argument) {
    std::u16string text(programName);
    text += u": unknown argument \"";
    text += argument;
    text += u"\"; nothing was touched.\n";
    return text;
}
