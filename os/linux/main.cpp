// The Linux program: the terminal stands in for message boxes. Command-line
// arguments are not read.
#include <csignal>

#include "run/update_run.h"

int main() {
    // Output to a closed terminal must not kill the run midway; it goes on,
    // and a box with no one to answer it takes the end of input.
    std::signal(SIGPIPE, SIG_IGN);
    return RunUpdate();
}
