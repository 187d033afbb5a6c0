// The Linux program: the terminal stands in for message boxes. Command-line
// arguments are not read.
#include <csignal>

#include "run/update_run.h"

int main() {
    // A closed terminal must not end the run between two file operations;
    // the answers then come from the end of input.
    std::signal(SIGPIPE, SIG_IGN);
    return RunUpdate();
}
