// The two layouts of Drovik.ini and the conversion from the 0.12 layout to
// the 0.13 layout.
//
// Version 0.12 keeps its program entries as indexed keys of [General]
// (Name0, Editor0, Param0, Mode0, Type0, Name1, ...), counted by
// General/Count. Version 0.13 gives entry N a section [ProgramN] with the keys
// Name, Path, Param, Mode and Type, and keeps Count. The three column widths
// of [Settings] are obsolete in 0.13 and go.
//
// The conversion keeps no model of the old file: it tells the layout from up
// to four look-ups of single keys (Count, Name0 or Name1, the columns of
// [Settings]), then goes over the bytes twice: a first pass notes where each
// entry's old values lie and where the new file departs from the old, a
// second writes the new file in large pieces, the kept lines as they lie in
// the bytes read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/ini_lines.h"
#include "memory/content_writer.h"
#include "memory/large_buffer.h"

// The names the two layouts use: the obsolete columns of [Settings], and the
// keys of an entry, old (in [General], followed by the index) and new (in
// [Program<index>]), in the same order.
inline constexpr std::u16string_view ObsoleteColumns[] = {u"Column1", u"Column2", u"Column3"};
inline constexpr std::u16string_view OldEntryKeyPrefixes[] = {u"Name", u"Editor", u"Param", u"Mode", u"Type"};
inline constexpr std::u16string_view NewEntryKeys[] = {u"Name", u"Path", u"Param", u"Mode", u"Type"};
inline constexpr std::size_t EntryKeyCount = std::size(NewEntryKeys);
static_assert(std::size(OldEntryKeyPrefixes) == EntryKeyCount);
// The one of them read and written as an integer.
inline constexpr std::size_t ModeKey = 3;
static_assert(NewEntryKeys[ModeKey] == u"Mode");
// A bit per key fits the bytes that hold such bits.
static_assert(EntryKeyCount <= 8);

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

// Tells which layout the file is in, from a few reads of its bytes.
FoundLayout FindLayout(std::string_view bytes);

// A run of the old file's bytes, as offsets.
struct ByteRun {
    std::uint32_t begin = 0, end = 0;
};

// What one entry brings from the old file: the stored text of the first line
// of each old key (empty when absent: it moves as an empty value, Mode as 0).
struct OldEntry {
    std::array<ByteRun, std::size(OldEntryKeyPrefixes)> values;
    std::uint8_t valuesFound = 0;  // a bit per key: its first line has been met
    bool hasSection = false;       // the file holds a [Program<N>] already, which is written over
};

// A place where the new file departs from the old one, in file order.
struct LineChange {
    enum Kind : std::uint8_t {
        Remove,           // the lines [begin, end) go
        WriteValue,       // the key line [begin, end) of an existing [Program<N>] takes the entry's value
        AddMissingKeys,   // at begin, the keys an existing [Program<N>] lacks
    };
    ByteRun lines;
    ByteRun value;                // WriteValue: its value as stored
    std::uint32_t entry = 0;      // WriteValue, AddMissingKeys
    Kind kind = Remove;
    std::uint8_t key = 0;         // WriteValue: which key
    std::uint8_t missingKeys = 0; // AddMissingKeys: a bit per key to add
    bool hasEquals = true;        // WriteValue: the line has '='
    bool carriageReturns = false; // AddMissingKeys: the lines there end at a carriage return alone
};

// The old file read for its conversion. It refers to the bytes read, which
// must outlive it.
struct LayoutConversion {
    LayoutOutcome outcome = LayoutOutcome::AlreadyUpdated;
    std::string_view bytes;
    IniLineReader start;  // the encoding, where the text lies, the line ending
    // Both grow with the file, so they are held in memory that costs little to touch.
    std::vector<OldEntry, LargeBufferAllocator<OldEntry>> entries;      // by index, below Count
    std::vector<LineChange, LargeBufferAllocator<LineChange>> changes;  // in file order
    bool lastLineRemoved = false;
    bool lastLineIsBlank = true;       // or there is no line
    bool lastLineWithoutBreak = false;
    bool endsWithCarriageReturns = false;  // the last lines end at a carriage return alone
};

// The first pass: finds the layout and, in the old one, gathers each entry's
// old values and the lines that go or change. Only a file found in the old
// layout is Converted; it is then always changed.
LayoutConversion ConvertLayout(std::string_view bytes);
// The record refers to the bytes, which must outlive it: a temporary string
// would leave it pointing at freed memory.
LayoutConversion ConvertLayout(std::string&& bytes) = delete;

// The second pass: hands the new file to `write`, in pieces of up to about
// 1 MiB (runs of kept lines longer than that whole). A file not Converted
// is handed on as it is. Stops at the first piece refused and returns false
// then.
bool WriteConvertedFile(const LayoutConversion& conversion, const ContentWriter& write);

// The new file's bytes in one string.
std::string ConvertedBytes(const LayoutConversion& conversion);
