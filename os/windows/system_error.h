// The system's own words for a Win32 error, for the last line of a box.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// The message Windows has for `error`, on one line; a call that failed
// without saying why reads as a general failure.
std::u16string SystemErrorText(DWORD error);

// Two texts joined, for reasons built of parts.
std::u16string Joined(std::u16string_view first, std::u16string_view second);
