// An INI file held in memory: read as the platform's private-profile
// functions read it, edited without disturbing anything it was not asked to
// change, and turned back into bytes once.
//
// Reading follows the platform: a line ends at a line feed, a carriage
// return, or both; section and key names match without regard to the case of
// ASCII letters; blanks (ASCII white space and Ctrl-Z) around names and
// values are ignored; a value wrapped in one pair of matching quotes (" or ')
// reads without them; the first matching section and, in it, the first
// matching key win; lines that start with ';' are comments. A section name is
// what stands between '[' and the last ']' of its line, blanks around it
// aside. A name asked for is taken up to its first NUL and without the blanks
// around it, and is written that way.
//
// Editing is lossless: every line that is not removed, added or rewritten
// keeps its exact bytes, line ending included; a rewritten key line keeps its
// name, spacing and line ending and changes only its value. New keys go after
// the last key line of their section, new sections at the end of the file,
// with the file's own line ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ini/text_encoding.h"

// The INI layer as it was before its rewrite, kept only to check the new one
// against it (fuzz/legacy_differential_fuzz.cpp); removed once that is done.
namespace legacy_ini {

// No line, no section, or a free slot of a name table. Lines and sections are
// counted in 32 bits: a file would need more than 4 GiB to hold more.
inline constexpr std::uint32_t NoIniLine = 0xFFFFFFFF;

enum class IniLineKind : std::uint8_t { Blank, Comment, SectionHeader, Key };

// One line in 16 bytes, since a large file has millions. Its bytes, line
// ending included, run from its start to the start of the line after it in
// the same store: lines read from the file in IniFile::source, added lines in
// IniFile::added; the bytes of a rewritten line are in IniFile::rewritten.
struct IniLine {
    std::uint64_t startAndFlags = 0;  // the offset of its first byte, and flags in the top bits
    std::uint32_t next = NoIniLine;   // the following line in file order
    std::uint32_t section = 0;        // index into IniFile::sections
};

// The flags of IniLine::startAndFlags.
inline constexpr std::uint64_t IniLineRemoved = std::uint64_t{1} << 63;
inline constexpr std::uint64_t IniLineRewritten = std::uint64_t{1} << 62;
// The line lies where the file's lines end at a carriage return alone, after
// its last line feed: a line added after it must not bring a line feed, or the
// reader would join the lines before that feed into one.
inline constexpr std::uint64_t IniLineAfterLastLineFeed = std::uint64_t{1} << 61;
inline constexpr std::uint64_t IniLineStartBits = IniLineAfterLastLineFeed - 1;

struct IniByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct IniSection {
    std::uint32_t headerLine = NoIniLine;   // none for the lines before the first header
    std::uint32_t lastKeyLine = NoIniLine;  // where a new key goes after; the header when none
    // A section that an edit adds is searched by reading its few lines, which
    // are at hand, rather than through keysByName, until it has more than a
    // few; then its keys join the table.
    std::uint32_t addedLineCount = 0;
    bool keysInTable = true;
};

// A table from the hash of a folded name to the sections or the live key
// lines of that name: open addressing with linear probing over a power of
// two of slots, none of them left marked when an entry goes.
struct IniNameSlot {
    std::uint32_t item = NoIniLine;  // a section or a line; NoIniLine when the slot is free
    std::uint32_t hash = 0;
};

struct IniNameTable {
    std::vector<IniNameSlot> slots;
    std::size_t count = 0;
};

struct IniFile {
    TextEncoding encoding = TextEncoding::EightBit;
    std::string source;     // the bytes as read
    std::string added;      // bytes of new lines, in the order of their records
    std::string rewritten;  // bytes of rewritten lines
    std::unordered_map<std::uint32_t, IniByteRange> rewrittenLines;  // where in `rewritten`
    std::size_t bomSize = 0;
    std::size_t trailerBegin = 0;  // an odd last byte of a UTF-16 file, kept at the very end
    std::u16string lineBreak;      // the file's own line ending
    std::deque<IniLine> lines;  // grows without moving the records it has
    std::uint32_t parsedLineCount = 0;           // lines[0, parsedLineCount) were read from the file
    std::uint32_t lineWithoutBreak = NoIniLine;  // the last line read, when the file ends without a line ending
    std::uint32_t firstLine = NoIniLine;
    std::uint32_t lastLine = NoIniLine;
    std::vector<IniSection> sections;  // sections[0] holds the lines before any header
    IniNameTable sectionsByName;
    IniNameTable keysByName;  // by section and name
    bool isChanged = false;
};

IniFile ParseIniFile(std::string bytes);
std::string SerializeIniFile(const IniFile& file);

// As GetPrivateProfileStringW, without its length limit: the value with one
// pair of surrounding quotes dropped, or defaultText when the key is absent
// or its line has no '='.
std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText);

// As GetPrivateProfileIntW: leading blanks, an optional sign, decimal or a
// 0x, 0o or 0b prefix, digits up to the first that does not belong, wrapping
// modulo 2^32; defaultValue when the key is absent or its value empty.
std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue);

// The value as it is stored: what follows '=', outer blanks aside, quotes
// kept. Written back with WriteIniText it reads exactly as before. Empty for
// a key line without '='; nothing when the key is absent.
std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                std::u16string_view key);

// Removes every line of the key in the first section of that name; false
// when there was none.
bool RemoveIniKey(IniFile& file, std::u16string_view section, std::u16string_view key);

// Makes the key hold storedText (written as it stands, after '='), creating
// the section and the key when absent. Writing the value a key already holds
// changes nothing.
void WriteIniText(IniFile& file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view storedText);

}  // namespace legacy_ini
