// The grammar of an INI file as the platform's private-profile functions
// read it: how its bytes split into lines, what each line holds, how names
// match and how values read. It goes through the bytes once and keeps
// nothing: the reader of single keys (ini_file), the conversion and the
// read-back check each go through a file with it, and no model of a file is
// built.
//
// A line ends at a line feed, a carriage return, or both. Blanks are ASCII
// white space and Ctrl-Z; other spaces (U+00A0, U+3000, ...) belong to names
// and values. A line whose first unit after blanks is ';' is a comment; one
// that starts with '[' and has a ']' after it is a section header, named by
// what stands between '[' and the last ']', blanks around it aside; any other
// line that is not blank is a key line, named by what comes before its first
// '=', and valued by what follows it, blanks around each aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ini/text_encoding.h"

enum class IniLineKind : std::uint8_t { Blank, Comment, SectionHeader, Key };

// A line, as byte offsets into the bytes it was read from.
struct IniLine {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;  // where its line ending starts
    std::size_t next = 0;        // where the next line starts
    IniLineKind kind = IniLineKind::Blank;
    std::size_t nameBegin = 0, nameEnd = 0;    // a section's or a key's name
    std::size_t valueBegin = 0, valueEnd = 0;  // a key's value
    bool hasValue = false;                     // a key line with '='
};

// Where a pass over a file's lines stands.
struct IniLineReader {
    std::string_view bytes;
    TextEncoding encoding = TextEncoding::EightBit;
    std::size_t textBegin = 0;  // after the byte order mark
    std::size_t textEnd = 0;    // before an odd last byte of UTF-16, which no line holds
    std::size_t position = 0;
    // Found at the start: the first line feed and carriage return, and the
    // last line feed; textEnd where there is none.
    std::size_t firstLineFeed = 0, firstCarriageReturn = 0, lastLineFeed = 0;
};

// A pass from the first line; the encoding is told by the byte order mark.
IniLineReader StartIniLines(std::string_view bytes);
// The next line, split and read; false past the last.
bool ReadIniLine(IniLineReader& reader, IniLine& line);
// Whether any line is a section header: a file with none holds no settings
// at all (empty, a byte order mark alone, or damaged).
bool HasIniSection(std::string_view bytes);

// Whether a line feed stands at or after byte offset `from`.
inline bool HasIniLineFeedFrom(const IniLineReader& reader, std::size_t from) {
    return reader.lastLineFeed != reader.textEnd && reader.lastLineFeed >= from;
}

// The line ending new lines take: the file's first, CRLF when it has none.
std::u16string_view FindIniLineBreak(const IniLineReader& start);

// Blanks as the reader sees them.
inline bool IsIniBlank(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A; }
// The reader matches names without regard to the case of ASCII letters only:
// "Ä" and "ä" are different names to it, and so to us.
inline char16_t FoldIniCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }
// Text up to its first NUL, as the reader takes names and values.
std::u16string_view CutIniTextAtNul(std::u16string_view text);
std::u16string_view TrimIniBlanks(std::u16string_view text);
// Whether two names, each taken up to its first NUL, match.
bool SameIniName(std::u16string_view first, std::u16string_view second);

// A stored name decoded into `units`, a buffer used again name after name,
// and taken up to its first NUL, as a look-up takes it.
std::u16string_view DecodeIniName(TextEncoding encoding, std::string_view bytes, std::u16string& units);

// No limit to the length of a value read.
inline constexpr std::size_t WholeIniText = static_cast<std::size_t>(-1);

// How a stored value reads as text into a buffer of `capacity` characters,
// terminator included: up to its first NUL, one pair of surrounding quotes
// (" or ') dropped, cut to capacity - 1 characters. As the platform does, a
// quoted value that only just fits loses its last character with its
// closing quote.
std::u16string_view IniTextOf(std::u16string_view stored, std::size_t capacity = WholeIniText);
// How a stored value reads as an integer: as text into the platform's buffer
// of 30 characters, then leading blanks, an optional sign, decimal or a 0x,
// 0o or 0b prefix, digits up to the first that does not belong, wrapping
// modulo 2^32; defaultValue when that text is empty.
std::int32_t IniIntegerOf(std::u16string_view stored, std::int32_t defaultValue);
