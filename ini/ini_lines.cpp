#include "ini/ini_lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

char16_t UnitOf(char byte) { return static_cast<unsigned char>(byte); }

template <typename Text>
Text CutAtNul(Text text) {
    const auto nul = text.find(typename Text::value_type{});
    return nul == Text::npos ? text : text.substr(0, nul);
}

// Byte offset of the first code unit `unit` in [from, end), or `end`.
std::size_t FindUnit(const IniLineReader& reader, std::size_t from, std::size_t end, char16_t unit) {
    const std::string_view bytes = reader.bytes;
    if (from >= end) return end;  // and an empty file may have no bytes to point at
    if (CodeUnitSize(reader.encoding) == 1) {
        const void* found = std::memchr(bytes.data() + from, unit, end - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : end;
    }
    const bool bigEndian = reader.encoding == TextEncoding::Utf16BeWithBom;
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    for (std::size_t i = from; i < end; i += 2)
        if (bytes[i] == (bigEndian ? high : low) && bytes[i + 1] == (bigEndian ? low : high)) return i;
    return end;
}

// Where a line's content ends (its carriage return or line feed, or the end
// of the text), and its first '=' before that: contentEnd where it has none.
struct LineScan {
    std::size_t contentEnd, equals;
};

// A bit in the top of each byte of `word` that equals `byte`. Bytes above a
// match may be marked too (the borrow runs on), so only the lowest mark is
// sure: it is the first match.
constexpr std::uint64_t EachByte = 0x0101010101010101u;
std::uint64_t BytesEqualTo(std::uint64_t word, unsigned char byte) {
    const std::uint64_t differences = word ^ (EachByte * byte);
    return (differences - EachByte) & ~differences & (EachByte << 7);
}

// Lines are short, and a call to find each of three bytes costs more than
// the line: one pass over a line of one byte a unit looks at eight bytes at a
// time for all three. Where words are not stored low byte first, byte by byte.
LineScan ScanLineOfBytes(std::string_view bytes, std::size_t from, std::size_t end) {
    constexpr std::size_t None = static_cast<std::size_t>(-1);
    std::size_t equals = None;
    std::size_t at = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            const std::uint64_t breaks = BytesEqualTo(word, '\r') | BytesEqualTo(word, '\n');
            const auto firstBreak = static_cast<std::size_t>(breaks ? std::countr_zero(breaks) : 64);
            if (const std::uint64_t marks = BytesEqualTo(word, '='); equals == None && marks) {
                if (const auto first = static_cast<std::size_t>(std::countr_zero(marks)); first < firstBreak)
                    equals = at + first / 8;
            }
            if (breaks) {
                const std::size_t contentEnd = at + firstBreak / 8;
                return {contentEnd, equals == None ? contentEnd : equals};
            }
        }
    }
    for (; at < end; ++at) {
        const char byte = bytes[at];
        if (byte == '\r' || byte == '\n') break;
        if (byte == '=' && equals == None) equals = at;
    }
    return {at, equals == None ? at : equals};
}

// The units of a UTF-16 line, read in place from its bytes.
struct Utf16Units {
    const char* bytes;
    bool bigEndian;
    char16_t operator[](std::size_t i) const {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
};

// The code unit at byte offset `at`.
char16_t UnitAt(const IniLineReader& reader, std::size_t at) {
    if (CodeUnitSize(reader.encoding) == 1) return UnitOf(reader.bytes[at]);
    return Utf16Units{reader.bytes.data() + at, reader.encoding == TextEncoding::Utf16BeWithBom}[0];
}

// The first '=' among `size` units, or `size`.
template <typename Units>
std::size_t FirstEquals(Units text, std::size_t size) {
    std::size_t at = 0;
    while (at < size && text[at] != u'=') ++at;
    return at;
}

// Reads the line of `size` units in `text`, as the platform's reader splits
// it up, into `shape`: offsets in units from `base`, Scale bytes a unit.
// Units are the bytes of a file of one byte a unit (where an ASCII byte is a
// unit of its own, in UTF-8 and in the double-byte code pages alike), a
// decoded line, or a UTF-16 line read in place.
// `firstEquals` is where the line's first '=' stands, or `size`.
template <std::size_t Scale, typename Units>
void ParseLine(Units text, std::size_t size, std::size_t firstEquals, std::size_t base, IniLine& shape) {
    const auto at = [&](std::size_t units) { return base + Scale * units; };
    const auto blank = [&](std::size_t i) { return IsIniBlank(static_cast<char16_t>(text[i])); };
    std::size_t start = 0;
    while (start < size && blank(start)) ++start;
    shape.hasValue = false;
    if (start == size || text[start] == ';') {
        shape.kind = start == size ? IniLineKind::Blank : IniLineKind::Comment;
        shape.nameBegin = shape.nameEnd = shape.valueBegin = shape.valueEnd = base;
        return;
    }
    shape.kind = IniLineKind::Key;
    if (text[start] == '[') {
        std::size_t close = size;
        while (close > start + 1 && text[close - 1] != ']') --close;
        if (close > start + 1) {
            // The name is what stands between '[' and the last ']', without
            // the blanks around it.
            std::size_t nameBegin = start + 1, nameEnd = close - 1;
            while (nameBegin < nameEnd && blank(nameBegin)) ++nameBegin;
            while (nameEnd > nameBegin && blank(nameEnd - 1)) --nameEnd;
            shape.kind = IniLineKind::SectionHeader;
            shape.nameBegin = at(nameBegin);
            shape.nameEnd = at(nameEnd);
            shape.valueBegin = shape.valueEnd = base;
            return;
        }
        // Without a closing bracket the platform takes the line as a key.
    }
    std::size_t end = size;
    while (end > start && blank(end - 1)) --end;
    shape.nameBegin = at(start);
    // Blanks hold no '=', so the line's first one, if any, stands between
    // `start` and `end`.
    const std::size_t equals = std::min(firstEquals, end);
    if (equals == end) {
        shape.nameEnd = shape.valueBegin = shape.valueEnd = at(end);
        return;
    }
    std::size_t nameEnd = equals, valueBegin = equals + 1;
    while (nameEnd > start && blank(nameEnd - 1)) --nameEnd;
    while (valueBegin < end && blank(valueBegin)) ++valueBegin;
    shape.hasValue = true;
    shape.nameEnd = at(nameEnd);
    shape.valueBegin = at(valueBegin);
    shape.valueEnd = at(end);
}

bool IsAsciiText(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char byte) { return UnitOf(byte) >= 0x80; });
}

}  // namespace

std::u16string_view CutIniTextAtNul(std::u16string_view text) { return CutAtNul(text); }

std::u16string_view TrimIniBlanks(std::u16string_view text) {
    while (!text.empty() && IsIniBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsIniBlank(text.back())) text.remove_suffix(1);
    return text;
}

IniLineReader StartIniLines(std::string_view bytes) {
    IniLineReader reader;
    reader.bytes = bytes;
    const DetectedEncoding detected = DetectTextEncoding(bytes);
    reader.encoding = detected.encoding;
    reader.textBegin = reader.position = detected.bomSize;
    // Offsets are kept in 32 bits: past 4 GiB the bytes are kept as they are,
    // and not read as lines.
    std::size_t end = std::min<std::size_t>(bytes.size(), 0xFFFFFFFE);
    if ((end - reader.textBegin) % CodeUnitSize(reader.encoding) != 0) --end;
    reader.textEnd = end;
    reader.firstLineFeed = FindUnit(reader, reader.textBegin, end, u'\n');
    reader.firstCarriageReturn = FindUnit(reader, reader.textBegin, end, u'\r');
    reader.lastLineFeed = end;
    for (std::size_t at = end; reader.firstLineFeed != end && at > reader.textBegin;) {
        at -= CodeUnitSize(reader.encoding);
        if (UnitAt(reader, at) == u'\n') {
            reader.lastLineFeed = at;
            break;
        }
    }
    return reader;
}

namespace {

// Where the content of a UTF-16 line from `from` ends: at its first carriage
// return or line feed, or at `end`.
std::size_t ContentEndOfUtf16Line(const IniLineReader& reader, std::size_t from, std::size_t end) {
    std::size_t at = from;
    while (at < end && UnitAt(reader, at) != u'\r' && UnitAt(reader, at) != u'\n') at += 2;
    return at;
}

// Sets where the line whose content ends at `contentEnd` ends, and where the
// next one starts: a carriage return and a line feed together end one line.
inline void PlaceIniLine(IniLineReader& reader, IniLine& line, std::size_t contentEnd) {
    const std::size_t end = reader.textEnd, step = CodeUnitSize(reader.encoding);
    line.begin = reader.position;
    line.contentEnd = contentEnd;
    line.next = contentEnd == end ? end : contentEnd + step;
    if (line.next != end && UnitAt(reader, contentEnd) == u'\r' && UnitAt(reader, line.next) == u'\n')
        line.next += step;
    reader.position = line.next;
}

// Reads what a line of one byte a unit holds, its first '=' found already.
// A double-byte code page may have a ']' as the second byte of a character:
// where a byte above 0x7F comes before the last ']' of a header, the line is
// decoded and its offsets taken back.
void ReadLineOfBytes(TextEncoding encoding, std::string_view store, std::size_t equals, IniLine& line) {
    const std::size_t begin = line.begin;
    const std::string_view bytes = store.substr(begin, line.contentEnd - begin);
    const auto* const text = reinterpret_cast<const unsigned char*>(bytes.data());
    ParseLine<1>(text, bytes.size(), equals - begin, begin, line);
    if (encoding != TextEncoding::EightBit || line.kind != IniLineKind::SectionHeader ||
        IsAsciiText(bytes.substr(0, line.nameEnd - begin)))
        return;
    const std::u16string decoded = DecodeText(bytes, encoding);
    IniLine shape;
    ParseLine<1>(decoded.data(), decoded.size(), FirstEquals(decoded.data(), decoded.size()), 0, shape);
    const auto takenBack = [&](std::size_t units) {
        return begin + EncodeText(std::u16string_view(decoded).substr(0, units), encoding).size();
    };
    // Read whole, the line may not even be a header.
    line.kind = shape.kind;
    line.hasValue = shape.hasValue;
    line.nameBegin = takenBack(shape.nameBegin);
    line.nameEnd = takenBack(shape.nameEnd);
    line.valueBegin = takenBack(shape.valueBegin);
    line.valueEnd = takenBack(shape.valueEnd);
}

}  // namespace

bool ReadIniLine(IniLineReader& reader, IniLine& line) {
    const std::size_t end = reader.textEnd;
    if (reader.position >= end) return false;
    if (CodeUnitSize(reader.encoding) == 1) {
        const LineScan scan = ScanLineOfBytes(reader.bytes, reader.position, end);
        PlaceIniLine(reader, line, scan.contentEnd);
        ReadLineOfBytes(reader.encoding, reader.bytes, scan.equals, line);
        return true;
    }
    // UTF-16, read in place a unit at a time.
    const std::size_t contentEnd = ContentEndOfUtf16Line(reader, reader.position, end);
    PlaceIniLine(reader, line, contentEnd);
    const Utf16Units units{reader.bytes.data() + line.begin, reader.encoding == TextEncoding::Utf16BeWithBom};
    const std::size_t size = (contentEnd - line.begin) / 2;
    ParseLine<2>(units, size, FirstEquals(units, size), line.begin, line);
    return true;
}

std::u16string_view FindIniLineBreak(const IniLineReader& start) {
    const std::size_t step = CodeUnitSize(start.encoding);
    const std::size_t newline = start.firstLineFeed;
    if (newline != start.textEnd)
        return newline > start.textBegin && FindUnit(start, newline - step, newline, u'\r') != newline ? u"\r\n" : u"\n";
    if (start.firstCarriageReturn != start.textEnd) return u"\r";
    return u"\r\n";
}

bool SameIniName(std::u16string_view first, std::u16string_view second) {
    // One pass that stops at the first unit that differs: names a caller
    // tells apart mostly differ early.
    for (std::size_t i = 0;; ++i) {
        const char16_t a = i < first.size() ? first[i] : u'\0';
        const char16_t b = i < second.size() ? second[i] : u'\0';
        if (FoldIniCase(a) != FoldIniCase(b)) return false;
        if (a == u'\0') return true;
    }
}

std::u16string_view DecodeIniName(TextEncoding encoding, std::string_view bytes, std::u16string& units) {
    if (CodeUnitSize(encoding) == 1) {
        // ASCII up to the first NUL, unit by unit, in one go.
        units.resize(bytes.size());
        std::size_t size = 0;
        while (size < bytes.size() && bytes[size] != '\0' && UnitOf(bytes[size]) < 0x80) {
            units[size] = UnitOf(bytes[size]);
            ++size;
        }
        if (size == bytes.size() || bytes[size] == '\0') return std::u16string_view(units).substr(0, size);
    }
    units = DecodeText(bytes, encoding);
    return CutAtNul(std::u16string_view(units));
}

std::u16string_view IniTextOf(std::u16string_view stored, std::size_t capacity) {
    std::u16string_view value = CutAtNul(stored);
    const bool quoted = value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0];
    if (quoted) value.remove_prefix(1);
    std::u16string_view text = value.substr(0, capacity - 1);
    if (quoted && capacity >= value.size() && !text.empty()) text.remove_suffix(1);
    return text;
}

std::int32_t IniIntegerOf(std::u16string_view stored, std::int32_t defaultValue) {
    constexpr std::size_t PlatformBuffer = 30;
    const std::u16string_view digits = IniTextOf(stored, PlatformBuffer);
    if (digits.empty()) return defaultValue;

    std::size_t i = 0;
    while (i < digits.size() && digits[i] <= u' ') ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) negative = digits[i++] == u'-';
    std::uint32_t base = 10;
    if (digits.size() - i >= 2 && digits[i] == u'0') {
        const char16_t prefix = digits[i + 1];
        base = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    std::uint32_t total = 0;
    for (; i < digits.size(); ++i) {
        const char16_t c = digits[i];
        std::uint32_t digit = 99;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'z') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
        if (digit >= base) break;
        total = total * base + digit;  // wraps modulo 2^32, as the platform's does
    }
    if (negative) total = 0u - total;
    return static_cast<std::int32_t>(total);
}

bool HasIniSection(std::string_view bytes) {
    IniLineReader reader = StartIniLines(bytes);
    IniLine line;
    while (ReadIniLine(reader, line))
        if (line.kind == IniLineKind::SectionHeader) return true;
    return false;
}
