// The check that guards every save: the new file, read back from the disk
// and parsed again from scratch as a reader would, must say exactly what the
// old file said, in the new layout. Any fault of the INI layer then ends in a
// refusal with the file untouched, never in a silent corruption.
#pragma once

#include <string>

#include "ini/ini_file.h"

// Empty when `after` reads as the conversion of `before` must: every moved
// entry's five values under [Program<N>], none of the moved keys nor the
// obsolete columns left, every other key of every section reading as before,
// nothing else added, and the same encoding, byte order mark and line ending.
// Otherwise the first difference, in words that name the section and key.
std::u16string FindReadBackDifference(const IniFile& before, const IniFile& after);
