// The Linux program: the terminal stands in for message boxes. It knows
// --quiet, --help and --version, and refuses any other argument.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "ini/text_encoding.h"
#include "run/command_line.h"
#include "run/update_run.h"

namespace {

constexpr std::u16string_view ProgramName = u"drovik-ini-updater";

void Write(std::FILE* stream, const std::u16string& text) {
    const std::string bytes = EncodeUtf8Lossless(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argumentCount, char** argumentValues) {
    // Output to a closed terminal must not kill the run midway; it goes on,
    // and a box with no one to answer it takes the end of input.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argumentCount; ++i) arguments.push_back(DecodeUtf8Lossless(argumentValues[i]));
    const CommandLine line = ReadCommandLine(arguments, ArgumentRules::Linux);
    switch (line.mode) {
        case RunMode::ShowHelp:
            Write(stdout, UsageText(ProgramName));
            return 0;
        case RunMode::ShowVersion:
            Write(stdout, VersionText(ProgramName));
            return 0;
        case RunMode::Refuse:
            Write(stderr, RefusalText(ProgramName, line.refusedArgument) + u"\n" + UsageText(ProgramName));
            return ExitStatusOf(RunOutcome::Cancelled, line.mode);
        case RunMode::AskAndTell:
        case RunMode::Quiet:
            break;
    }
    return RunUpdate(line.mode);
}
