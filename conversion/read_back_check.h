// The check that guards every save: the new file, read back from the disk
// and read again from scratch as a reader would, must say exactly what the
// old file said, in the new layout. Any fault of the INI layer then ends in a
// refusal with the file untouched, never in a silent corruption.
#pragma once

#include <string>
#include <string_view>

// Empty when the bytes `after` read as the conversion of the bytes `before`
// must: every moved entry's five values under [Program<N>], none of the moved
// keys nor the obsolete columns left, every other line of every section as it
// was, nothing else added, and the same encoding, byte order mark and line
// ending. Otherwise the first difference, in words that name the section and
// key. Both files are read side by side, once, line by line: the check holds
// little more than the old entries' places, however long the files are.
std::u16string FindReadBackDifference(std::string_view before, std::string_view after);
