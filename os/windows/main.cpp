// The Windows program: a GUI program with no window of its own, which speaks
// only through message boxes. The command line is not read.
#include <windows.h>

#include "run/update_run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunUpdate(); }
