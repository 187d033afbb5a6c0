// The two layouts of Drovik.ini and the conversion from the 0.12 layout to
// the 0.13 layout.
//
// Version 0.12 keeps its program entries as indexed keys of [General]
// (Name0, Editor0, Param0, Mode0, Type0, Name1, ...), counted by
// General/Count. Version 0.13 gives entry N a section [ProgramN] with the keys
// Name, Path, Param, Mode and Type, and keeps Count. The three column widths
// of [Settings] are obsolete in 0.13 and go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/ini_file.h"

// The names the two layouts use: the obsolete columns of [Settings], and the
// keys of an entry, old (in [General], followed by the index) and new (in
// [Program<index>]), in the same order.
inline constexpr std::u16string_view ObsoleteColumns[] = {u"Column1", u"Column2", u"Column3"};
inline constexpr std::u16string_view OldEntryKeyPrefixes[] = {u"Name", u"Editor", u"Param", u"Mode", u"Type"};
inline constexpr std::u16string_view NewEntryKeys[] = {u"Name", u"Path", u"Param", u"Mode", u"Type"};
// The one of them read and written as an integer.
inline constexpr std::size_t ModeColumn = 3;

// A Count above this is taken for a damaged file, not a list of programs.
inline constexpr std::int32_t MaximumProgramCount = 1'000'000;

enum class FoundLayout {
    OldLayout,      // there are entries to move, or obsolete keys to remove
    NewLayout,      // no entry to move; obsolete columns may be left, and stay
    DamagedCount,   // Count is beyond any real list; nothing may be touched
};

enum class LayoutOutcome {
    AlreadyUpdated,  // no old-layout entry was found; no entry was touched
    Converted,       // every entry below Count was moved
    Refused,         // the file is damaged (see DamagedCount); nothing was touched
};

// A number as the conversion writes it in Mode and in names: plain decimal.
std::u16string DecimalText(std::int32_t value);

// The index of a name "<prefix><index>" with an index below count, as a
// look-up of the name the conversion composes finds it: the prefix's letters
// in either case, the index in plain decimal (no sign, no leading zero). The
// name is taken as a look-up takes it, up to its first NUL.
std::optional<std::int32_t> FindEntryIndex(std::u16string_view name, std::u16string_view prefix, std::int32_t count);

// An old entry key found by its name: "Editor12" is column 1 of entry 12.
struct OldEntryKey {
    std::int32_t index;
    std::size_t column;  // into OldEntryKeyPrefixes
};
std::optional<OldEntryKey> FindOldEntryKey(std::u16string_view name, std::int32_t count);

// Tells which layout the file is in, without changing it.
FoundLayout FindLayout(const IniFile& file);

// Rewrites the file in memory from the old layout to the new one; a file
// found in the new layout or with a damaged Count is not changed at all.
LayoutOutcome ConvertLayout(IniFile& file);

// Moves entry `index` from the keys of [General] to its section [Program<index>].
void ConvertProgramEntry(IniFile& file, std::int32_t index);
