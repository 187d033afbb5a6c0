// A program that only waits, to stand for a Drovik that is still open: the
// tests start it from a folder and end it themselves.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ::Sleep(120000);
    return 0;
}
