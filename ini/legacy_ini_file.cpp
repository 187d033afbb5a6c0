#include "ini/legacy_ini_file.h"

#include <cstring>
#include <optional>

namespace legacy_ini {

namespace {

// Blanks as the platform's profile reader sees them: ASCII white space, and
// Ctrl-Z, the old end-of-file mark. Other spaces (U+00A0, U+3000, ...) are
// part of names and values.
bool IsIniBlank(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A; }

// The platform matches names without regard to the case of ASCII letters
// only: "Ä" and "ä" are different names to it, and so to us.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }

// Names are compared as code units; a name read straight from the bytes of
// a line (see FindAsciiLineName) has one unit per byte.
char16_t UnitOf(char byte) { return static_cast<unsigned char>(byte); }
char16_t UnitOf(char16_t unit) { return unit; }

// A name as the platform compares it: it ends at the first NUL.
template <typename Text>
Text CutAtNul(Text text) {
    const auto nul = text.find(typename Text::value_type{});
    return nul == Text::npos ? text : text.substr(0, nul);
}

// A name as the platform looks it up: up to the first NUL, without the
// blanks around it. A key or section written under a name gets this name too,
// so that it is found again under the name it was written with.
template <typename Text>
Text WantedName(Text name) {
    name = CutAtNul(name);
    while (!name.empty() && IsIniBlank(UnitOf(name.front()))) name.remove_prefix(1);
    while (!name.empty() && IsIniBlank(UnitOf(name.back()))) name.remove_suffix(1);
    return name;
}

template <typename Text>
bool NamesMatch(Text stored, std::u16string_view wanted) {
    stored = CutAtNul(stored);
    wanted = WantedName(wanted);
    if (stored.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (FoldCase(UnitOf(stored[i])) != FoldCase(wanted[i])) return false;
    return true;
}

template <typename Text>
std::uint32_t HashName(std::uint64_t seed, Text name) {
    std::uint64_t hash = 14695981039346656037ull ^ seed;
    for (const auto c : WantedName(name)) {
        hash ^= FoldCase(UnitOf(c));
        hash *= 1099511628211ull;
    }
    // Mixed once more, so that the low bits that pick a slot depend on every unit.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash);
}

template <typename Text>
std::uint32_t HashSectionName(Text name) {
    return HashName(0, name);
}

template <typename Text>
std::uint32_t HashKeyName(std::uint32_t section, Text name) {
    return HashName((static_cast<std::uint64_t>(section) + 1) * 0x9E3779B97F4A7C15ull, name);
}

// The slots grow by doubling once more than seven in ten are in use, so that
// a search meets a free slot soon.
void GrowNameTable(IniNameTable& table, std::size_t count) {
    std::size_t size = table.slots.empty() ? 16 : table.slots.size();
    while (count * 10 > size * 7) size *= 2;
    if (size == table.slots.size()) return;
    std::vector<IniNameSlot> old = std::move(table.slots);
    table.slots.assign(size, IniNameSlot{});
    const std::size_t mask = size - 1;
    for (const IniNameSlot& slot : old) {
        if (slot.item == NoIniLine) continue;
        std::size_t i = slot.hash & mask;
        while (table.slots[i].item != NoIniLine) i = (i + 1) & mask;
        table.slots[i] = slot;
    }
}

void AddToNameTable(IniNameTable& table, std::uint32_t hash, std::uint32_t item) {
    GrowNameTable(table, table.count + 1);
    const std::size_t mask = table.slots.size() - 1;
    std::size_t i = hash & mask;
    while (table.slots[i].item != NoIniLine) i = (i + 1) & mask;
    table.slots[i] = IniNameSlot{item, hash};
    ++table.count;
}

// Calls visit(item) for every entry of the table with this hash.
template <typename Visit>
void ForEachWithHash(const IniNameTable& table, std::uint32_t hash, Visit visit) {
    if (table.slots.empty()) return;
    const std::size_t mask = table.slots.size() - 1;
    for (std::size_t i = hash & mask; table.slots[i].item != NoIniLine; i = (i + 1) & mask)
        if (table.slots[i].hash == hash) visit(table.slots[i].item);
}

// Takes the entry out and moves back each later entry of its run that would
// otherwise no longer be found from its home slot.
void RemoveFromNameTable(IniNameTable& table, std::uint32_t hash, std::uint32_t item) {
    const std::size_t mask = table.slots.size() - 1;
    std::size_t hole = hash & mask;
    while (table.slots[hole].item != item) {
        if (table.slots[hole].item == NoIniLine) return;
        hole = (hole + 1) & mask;
    }
    for (std::size_t next = (hole + 1) & mask; table.slots[next].item != NoIniLine; next = (next + 1) & mask) {
        const std::size_t home = table.slots[next].hash & mask;
        const bool homeAfterHole = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (homeAfterHole) continue;
        table.slots[hole] = table.slots[next];
        hole = next;
    }
    table.slots[hole] = IniNameSlot{};
    --table.count;
}

struct ParsedLine {
    IniLineKind kind = IniLineKind::Blank;
    std::size_t nameBegin = 0, nameEnd = 0;    // section name or key name
    std::size_t valueBegin = 0, valueEnd = 0;  // key value, outer blanks aside
    bool hasValue = false;                     // a key line with '='
};

// One line, its line ending included, as the platform's reader splits it up.
ParsedLine ParseLineText(std::u16string_view text) {
    ParsedLine parsed;
    std::size_t start = 0;
    while (start < text.size() && IsIniBlank(text[start])) ++start;
    if (start == text.size()) return parsed;
    if (text[start] == u';') {
        parsed.kind = IniLineKind::Comment;
        return parsed;
    }
    if (text[start] == u'[') {
        const std::size_t close = text.rfind(u']');
        if (close != std::u16string_view::npos && close > start) {
            // The name is what stands between '[' and the last ']', without
            // the blanks around it.
            parsed.kind = IniLineKind::SectionHeader;
            parsed.nameBegin = start + 1;
            parsed.nameEnd = close;
            while (parsed.nameBegin < parsed.nameEnd && IsIniBlank(text[parsed.nameBegin])) ++parsed.nameBegin;
            while (parsed.nameEnd > parsed.nameBegin && IsIniBlank(text[parsed.nameEnd - 1])) --parsed.nameEnd;
            return parsed;
        }
        // Without a closing bracket the platform takes the line as a key.
    }
    std::size_t end = text.size();
    while (end > start && IsIniBlank(text[end - 1])) --end;
    parsed.kind = IniLineKind::Key;
    parsed.nameBegin = start;
    const std::size_t equals = text.substr(0, end).find(u'=', start);
    if (equals == std::u16string_view::npos) {
        parsed.nameEnd = end;
        parsed.valueBegin = parsed.valueEnd = end;
        return parsed;
    }
    parsed.hasValue = true;
    parsed.nameEnd = equals;
    while (parsed.nameEnd > start && IsIniBlank(text[parsed.nameEnd - 1])) --parsed.nameEnd;
    parsed.valueBegin = equals + 1;
    while (parsed.valueBegin < end && IsIniBlank(text[parsed.valueBegin])) ++parsed.valueBegin;
    parsed.valueEnd = end;
    return parsed;
}

// The kind and name of a line as a range of its bytes, read without decoding
// it. Where a file has one byte per code unit, an ASCII byte that does not
// follow a byte above 0x7F is a code unit of its own (in UTF-8 and in the
// double-byte code pages alike), so when every byte up to the end of the name
// and its delimiter is ASCII, as in nearly every line, the bytes parse as the
// decoded line would. Nothing otherwise: then the line is decoded.
struct LineName {
    IniLineKind kind = IniLineKind::Blank;
    std::size_t begin = 0, end = 0;
};

std::optional<LineName> FindAsciiLineName(std::string_view bytes) {
    const auto isAscii = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (UnitOf(bytes[i]) >= 0x80) return false;
        return true;
    };
    LineName name;
    std::size_t start = 0;
    while (start < bytes.size() && UnitOf(bytes[start]) < 0x80 && IsIniBlank(UnitOf(bytes[start]))) ++start;
    if (start == bytes.size()) return name;
    if (UnitOf(bytes[start]) >= 0x80) return std::nullopt;
    if (bytes[start] == ';') {
        name.kind = IniLineKind::Comment;
        return name;
    }
    if (bytes[start] == '[') {
        const std::size_t close = bytes.rfind(']');
        if (close != std::string_view::npos && close > start) {
            if (!isAscii(start, close)) return std::nullopt;
            name.kind = IniLineKind::SectionHeader;
            name.begin = start + 1;
            name.end = close;
            while (name.begin < name.end && IsIniBlank(UnitOf(bytes[name.begin]))) ++name.begin;
            while (name.end > name.begin && IsIniBlank(UnitOf(bytes[name.end - 1]))) --name.end;
            return name;
        }
    }
    name.kind = IniLineKind::Key;
    name.begin = start;
    name.end = bytes.find('=', start);
    if (name.end == std::string_view::npos) name.end = bytes.size();
    if (!isAscii(start, name.end)) return std::nullopt;
    while (name.end > start && IsIniBlank(UnitOf(bytes[name.end - 1]))) --name.end;
    return name;
}

std::size_t LineStart(const IniLine& line) { return static_cast<std::size_t>(line.startAndFlags & IniLineStartBits); }
bool HasFlag(const IniLine& line, std::uint64_t flag) { return (line.startAndFlags & flag) != 0; }

// A line's bytes end where the next line of the same store starts.
std::string_view LineBytes(const IniFile& file, std::uint32_t index) {
    const IniLine& line = file.lines[index];
    if (HasFlag(line, IniLineRewritten)) {
        const IniByteRange range = file.rewrittenLines.at(index);
        return std::string_view(file.rewritten).substr(range.begin, range.end - range.begin);
    }
    const bool isAdded = index >= file.parsedLineCount;
    const std::string& store = isAdded ? file.added : file.source;
    const std::size_t storeEnd = isAdded ? file.added.size() : file.trailerBegin;
    const std::size_t storeLines = isAdded ? file.lines.size() : file.parsedLineCount;
    const std::size_t end = index + 1 < storeLines ? LineStart(file.lines[index + 1]) : storeEnd;
    return std::string_view(store).substr(LineStart(line), end - LineStart(line));
}

std::u16string DecodeLine(const IniFile& file, std::uint32_t index) {
    return DecodeText(LineBytes(file, index), file.encoding);
}

IniLineKind LineKind(const IniFile& file, std::uint32_t index) {
    if (CodeUnitSize(file.encoding) == 1)
        if (const std::optional<LineName> found = FindAsciiLineName(LineBytes(file, index))) return found->kind;
    return ParseLineText(DecodeLine(file, index)).kind;
}

// The code unit at byte offset i of the file's text.
char16_t UnitAt(const IniFile& file, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file.source[at]); };
    switch (file.encoding) {
        case TextEncoding::Utf16LeWithBom: return static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
        case TextEncoding::Utf16BeWithBom: return static_cast<char16_t>((byte(i) << 8) | byte(i + 1));
        default: return byte(i);
    }
}

// Byte offset of the first code unit `unit` in [from, end), or end.
std::size_t FindUnit(const IniFile& file, std::size_t from, std::size_t end, char16_t unit) {
    const std::size_t step = CodeUnitSize(file.encoding);
    if (step == 1) {
        const void* found = std::memchr(file.source.data() + from, unit, end - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - file.source.data()) : end;
    }
    for (std::size_t i = from; i < end; i += step)
        if (UnitAt(file, i) == unit) return i;
    return end;
}

// The first line ending in the file decides; CRLF when it has none.
std::u16string FindLineBreak(const IniFile& file, std::size_t begin, std::size_t end) {
    const std::size_t step = CodeUnitSize(file.encoding);
    const std::size_t newline = FindUnit(file, begin, end, u'\n');
    if (newline != end) return newline > begin && UnitAt(file, newline - step) == u'\r' ? u"\r\n" : u"\n";
    if (FindUnit(file, begin, end, u'\r') != end) return u"\r";
    return u"\r\n";
}

// Calls use(kind, name) with a line's kind and name: the name's bytes where
// the line need not be decoded, its decoded units otherwise.
template <typename Use>
auto UseLineName(const IniFile& file, std::uint32_t line, Use use) {
    if (CodeUnitSize(file.encoding) == 1) {
        const std::string_view bytes = LineBytes(file, line);
        if (const std::optional<LineName> found = FindAsciiLineName(bytes))
            return use(found->kind, bytes.substr(found->begin, found->end - found->begin));
    }
    const std::u16string text = DecodeLine(file, line);
    const ParsedLine parsed = ParseLineText(text);
    return use(parsed.kind, std::u16string_view(text).substr(parsed.nameBegin, parsed.nameEnd - parsed.nameBegin));
}

bool LineNameMatches(const IniFile& file, std::uint32_t line, IniLineKind kind, std::u16string_view name) {
    return UseLineName(file, line, [&](IniLineKind lineKind, auto lineName) {
        return lineKind == kind && NamesMatch(lineName, name);
    });
}

// Sections are numbered in file order, and none is ever removed.
std::uint32_t FindFirstSection(const IniFile& file, std::u16string_view name) {
    std::uint32_t first = NoIniLine;
    ForEachWithHash(file.sectionsByName, HashSectionName(name), [&](std::uint32_t s) {
        if (s < first && LineNameMatches(file, file.sections[s].headerLine, IniLineKind::SectionHeader, name)) first = s;
    });
    return first;
}

// A section keeps its lines together, from its header on.
template <typename Visit>
void ForEachLiveLineOf(const IniFile& file, std::uint32_t section, Visit visit) {
    for (std::uint32_t l = file.sections[section].headerLine; l != NoIniLine && file.lines[l].section == section;
         l = file.lines[l].next)
        if (!HasFlag(file.lines[l], IniLineRemoved) && !visit(l)) return;
}

// Only live key lines are in the table. The first in file order has the
// lowest index, since lines are only ever added for keys that were absent.
std::uint32_t FindFirstKey(const IniFile& file, std::uint32_t section, std::u16string_view key) {
    std::uint32_t first = NoIniLine;
    if (!file.sections[section].keysInTable) {
        ForEachLiveLineOf(file, section, [&](std::uint32_t l) {
            if (LineNameMatches(file, l, IniLineKind::Key, key)) first = l;
            return first == NoIniLine;
        });
        return first;
    }
    ForEachWithHash(file.keysByName, HashKeyName(section, key), [&](std::uint32_t l) {
        if (l < first && file.lines[l].section == section && LineNameMatches(file, l, IniLineKind::Key, key)) first = l;
    });
    return first;
}

constexpr std::uint32_t MaximumScannedLines = 16;

// Once a section read line by line grows past a few lines, its keys join the table.
void KeepSectionQuickToSearch(IniFile& file, std::uint32_t section) {
    IniSection& target = file.sections[section];
    if (target.keysInTable || target.addedLineCount <= MaximumScannedLines) return;
    target.keysInTable = true;
    ForEachLiveLineOf(file, section, [&](std::uint32_t l) {
        UseLineName(file, l, [&](IniLineKind kind, auto name) {
            if (kind == IniLineKind::Key) AddToNameTable(file.keysByName, HashKeyName(section, name), l);
        });
        return true;
    });
}

std::uint32_t FindKey(const IniFile& file, std::u16string_view section, std::u16string_view key) {
    const std::uint32_t s = FindFirstSection(file, section);
    return s == NoIniLine ? NoIniLine : FindFirstKey(file, s, key);
}

template <typename Text>
void ChainKeyLine(IniFile& file, std::uint32_t line, Text name) {
    AddToNameTable(file.keysByName, HashKeyName(file.lines[line].section, name), line);
}

template <typename Text>
void ChainSection(IniFile& file, std::uint32_t section, Text name) {
    AddToNameTable(file.sectionsByName, HashSectionName(name), section);
}

// The line ending of a line that follows `line`: the file's own, or a
// carriage return alone among the lines that end so.
std::u16string_view LineBreakAfter(const IniFile& file, std::uint32_t line) {
    if (line != NoIniLine && HasFlag(file.lines[line], IniLineAfterLastLineFeed)) return u"\r";
    return file.lineBreak;
}

// Appends text to a store in the file's encoding; plain ASCII in a file of
// one byte per unit is its own encoding, and is copied as it stands.
void AppendEncoded(const IniFile& file, std::string& store, std::u16string_view text) {
    if (CodeUnitSize(file.encoding) == 1) {
        std::size_t ascii = 0;
        while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
        if (ascii == text.size()) {
            const std::size_t at = store.size();
            store.resize(at + text.size());
            for (std::size_t i = 0; i < text.size(); ++i) store[at + i] = static_cast<char>(text[i]);
            return;
        }
    }
    store += EncodeText(text, file.encoding);
}

// Adds a line holding text and a line ending after `anchor` (at the head when
// there is none).
std::uint32_t InsertLineAfter(IniFile& file, std::uint32_t anchor, std::initializer_list<std::u16string_view> text,
                              std::uint32_t section) {
    // The first added line makes room for as many bytes as the file has: a
    // conversion adds about as many as it removes, and room not written to
    // takes no memory.
    if (file.added.empty()) file.added.reserve(file.source.size());
    IniLine line;
    line.startAndFlags = file.added.size();
    if (anchor != NoIniLine && HasFlag(file.lines[anchor], IniLineAfterLastLineFeed))
        line.startAndFlags |= IniLineAfterLastLineFeed;
    for (const std::u16string_view piece : text) AppendEncoded(file, file.added, piece);
    AppendEncoded(file, file.added, LineBreakAfter(file, anchor));
    line.section = section;
    ++file.sections[section].addedLineCount;
    const auto index = static_cast<std::uint32_t>(file.lines.size());
    if (anchor == NoIniLine) {
        line.next = file.firstLine;
        file.firstLine = index;
    } else {
        line.next = file.lines[anchor].next;
        file.lines[anchor].next = index;
    }
    if (file.lastLine == anchor) file.lastLine = index;
    file.lines.push_back(line);
    file.isChanged = true;
    return index;
}

}  // namespace

namespace {

constexpr std::size_t MaximumParsedLines = 0xF0000000;  // room left for the lines an edit adds

}  // namespace

IniFile ParseIniFile(std::string bytes) {
    IniFile file;
    file.source = std::move(bytes);
    const DetectedEncoding detected = DetectTextEncoding(file.source);
    file.encoding = detected.encoding;
    file.bomSize = detected.bomSize;
    const std::size_t step = CodeUnitSize(file.encoding);
    std::size_t end = file.source.size();
    if ((end - file.bomSize) % step != 0) --end;
    file.trailerBegin = end;
    file.lineBreak = FindLineBreak(file, file.bomSize, end);
    file.sections.emplace_back();
    // A table as large as the lines need from the start: growing it would
    // move every entry again, at random places.
    std::size_t lineBreaks = 0;
    for (const char16_t unit : {u'\n', u'\r'})
        for (std::size_t at = FindUnit(file, file.bomSize, end, unit); at != end; at = FindUnit(file, at + step, end, unit))
            ++lineBreaks;
    GrowNameTable(file.keysByName, lineBreaks + 1);

    // Lines end at a line feed, at a carriage return, or at both together, as
    // the platform splits them. Lines added after one that ends in a carriage
    // return with no line feed after it in the file end the same way.
    std::size_t nextLineFeed = file.bomSize;
    bool looked = false;
    bool splitAtCarriageReturn = false;
    std::uint32_t current = 0;
    for (std::size_t pos = file.bomSize; pos < end;) {
        if (!looked || nextLineFeed < pos) {
            nextLineFeed = FindUnit(file, pos, end, u'\n');
            looked = true;
        }
        std::size_t lineEnd = FindUnit(file, pos, nextLineFeed, u'\r');
        std::size_t next = lineEnd == end ? end : lineEnd + step;
        if (lineEnd != nextLineFeed) {  // a carriage return comes first
            if (next == nextLineFeed) next += step;
            else if (nextLineFeed == end) splitAtCarriageReturn = true;
        }
        // The counts of lines and sections stay below NoIniLine: past that,
        // which takes a file of more than 4 GiB, the rest is one line.
        if (file.lines.size() + 1 >= MaximumParsedLines) lineEnd = next = end;
        const auto index = static_cast<std::uint32_t>(file.lines.size());
        IniLine line;
        line.startAndFlags = pos | (splitAtCarriageReturn ? IniLineAfterLastLineFeed : 0);
        if (lineEnd == end) file.lineWithoutBreak = index;
        const std::size_t lineBegin = pos;
        pos = next;

        const std::string_view lineBytes = std::string_view(file.source).substr(lineBegin, pos - lineBegin);
        const std::optional<LineName> asciiName = step == 1 ? FindAsciiLineName(lineBytes) : std::nullopt;
        std::u16string text;
        LineName name;
        if (asciiName) {
            name = *asciiName;
        } else {
            text = DecodeText(lineBytes, file.encoding);
            const ParsedLine parsed = ParseLineText(text);
            name = {parsed.kind, parsed.nameBegin, parsed.nameEnd};
        }
        // The name as it stands in the line: its bytes, or its decoded units.
        const std::string_view nameBytes = asciiName ? lineBytes.substr(name.begin, name.end - name.begin) : "";
        const std::u16string_view nameUnits =
            asciiName ? u"" : std::u16string_view(text).substr(name.begin, name.end - name.begin);
        if (name.kind == IniLineKind::SectionHeader) {
            current = static_cast<std::uint32_t>(file.sections.size());
            IniSection section;
            section.headerLine = index;
            section.lastKeyLine = index;
            file.sections.push_back(section);
            AddToNameTable(file.sectionsByName, asciiName ? HashSectionName(nameBytes) : HashSectionName(nameUnits),
                           current);
        }
        line.section = current;
        if (file.lastLine == NoIniLine) file.firstLine = index; else file.lines[file.lastLine].next = index;
        file.lastLine = index;
        file.lines.push_back(line);
        if (name.kind == IniLineKind::Key) {
            file.sections[current].lastKeyLine = index;
            AddToNameTable(file.keysByName,
                           asciiName ? HashKeyName(current, nameBytes) : HashKeyName(current, nameUnits), index);
        }
    }
    file.parsedLineCount = static_cast<std::uint32_t>(file.lines.size());
    return file;
}

namespace {

// Hands the saved file's bytes to `append`, piece by piece, in order.
template <typename Append>
void ForEachSavedPiece(const IniFile& file, Append append) {
    append(std::string_view(file.source).substr(0, file.bomSize));
    std::uint32_t lineBreakOwedBy = NoIniLine;  // a last line without ending that lines follow now
    for (std::uint32_t i = file.firstLine; i != NoIniLine; i = file.lines[i].next) {
        if (HasFlag(file.lines[i], IniLineRemoved)) continue;
        if (lineBreakOwedBy != NoIniLine) append(EncodeText(LineBreakAfter(file, lineBreakOwedBy), file.encoding));
        append(LineBytes(file, i));
        lineBreakOwedBy = i == file.lineWithoutBreak ? i : NoIniLine;
    }
    append(std::string_view(file.source).substr(file.trailerBegin));
}

}  // namespace

std::string SerializeIniFile(const IniFile& file) {
    // The exact size first: the output is the largest block the run holds,
    // so it is allocated once and no larger than it must be.
    std::size_t size = 0;
    ForEachSavedPiece(file, [&](std::string_view piece) { size += piece.size(); });
    std::string out;
    out.reserve(size);
    ForEachSavedPiece(file, [&](std::string_view piece) { out += piece; });
    return out;
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                std::u16string_view key) {
    const std::uint32_t found = FindKey(file, section, key);
    if (found == NoIniLine) return std::nullopt;
    const std::u16string text = DecodeLine(file, found);
    const ParsedLine parsed = ParseLineText(text);
    return text.substr(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin);
}

std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText) {
    const std::uint32_t found = FindKey(file, section, key);
    if (found == NoIniLine) return std::u16string(defaultText);
    const std::u16string text = DecodeLine(file, found);
    const ParsedLine parsed = ParseLineText(text);
    // A key line without '=' has no value, and the platform gives the default.
    if (!parsed.hasValue) return std::u16string(defaultText);
    std::u16string_view value =
        CutAtNul(std::u16string_view(text).substr(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin));
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return std::u16string(value);
}

std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue) {
    const std::optional<std::u16string> stored = FindIniStoredText(file, section, key);
    if (!stored) return defaultValue;
    // The platform reads the value into a buffer of 30 characters first, and
    // drops a closing quote only when the whole value fitted.
    constexpr std::size_t BufferSize = 30;
    std::u16string_view value = CutAtNul(std::u16string_view(*stored));
    bool quoted = false;
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]) {
        quoted = true;
        value.remove_prefix(1);
    }
    std::u16string_view digits = value.substr(0, BufferSize - 1);
    if (quoted && BufferSize >= value.size()) digits.remove_suffix(1);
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

bool RemoveIniKey(IniFile& file, std::u16string_view section, std::u16string_view key) {
    const std::uint32_t s = FindFirstSection(file, section);
    if (s == NoIniLine) return false;
    // Every line of the key goes: a reader sees only the first, but a later
    // one would come to light once the first is gone.
    bool removed = false;
    for (std::uint32_t found = FindFirstKey(file, s, key); found != NoIniLine; found = FindFirstKey(file, s, key)) {
        if (file.sections[s].keysInTable) RemoveFromNameTable(file.keysByName, HashKeyName(s, key), found);
        file.lines[found].startAndFlags |= IniLineRemoved;
        removed = true;
    }
    file.isChanged = file.isChanged || removed;
    return removed;
}

void WriteIniText(IniFile& file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view storedText) {
    std::uint32_t s = FindFirstSection(file, section);
    if (s == NoIniLine) {
        s = static_cast<std::uint32_t>(file.sections.size());
        file.sections.emplace_back().keysInTable = false;
        // A blank line sets the new section apart, as sections usually are.
        const bool endsWithBlankLine = file.lastLine != NoIniLine && !HasFlag(file.lines[file.lastLine], IniLineRemoved) &&
                                       LineKind(file, file.lastLine) == IniLineKind::Blank;
        if (file.lastLine != NoIniLine && !endsWithBlankLine) {
            const std::uint32_t previous = file.lines[file.lastLine].section;
            InsertLineAfter(file, file.lastLine, {}, previous);
            KeepSectionQuickToSearch(file, previous);
        }
        const std::uint32_t headerLine =
            InsertLineAfter(file, file.lastLine, {u"[", WantedName(section), u"]"}, s);
        file.sections[s].headerLine = headerLine;
        file.sections[s].lastKeyLine = headerLine;
        ChainSection(file, s, section);
    }

    const std::uint32_t found = FindFirstKey(file, s, key);
    if (found != NoIniLine) {
        const std::u16string text = DecodeLine(file, found);
        const ParsedLine parsed = ParseLineText(text);
        if (parsed.hasValue && std::u16string_view(text).substr(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin) == storedText)
            return;
        const std::size_t valueBegin = parsed.hasValue ? parsed.valueBegin : parsed.nameEnd;
        const std::size_t valueEnd = parsed.hasValue ? parsed.valueEnd : parsed.nameEnd;
        std::u16string rewritten = text.substr(0, valueBegin);
        if (!parsed.hasValue) rewritten += u'=';
        rewritten += storedText;
        rewritten += std::u16string_view(text).substr(valueEnd);
        const std::size_t begin = file.rewritten.size();
        AppendEncoded(file, file.rewritten, rewritten);
        file.rewrittenLines[found] = {begin, file.rewritten.size()};
        file.lines[found].startAndFlags |= IniLineRewritten;
        file.isChanged = true;
        return;
    }

    const bool keysInTable = file.sections[s].keysInTable;
    const std::uint32_t line =
        InsertLineAfter(file, file.sections[s].lastKeyLine, {WantedName(key), u"=", storedText}, s);
    file.sections[s].lastKeyLine = line;
    if (keysInTable)
        ChainKeyLine(file, line, key);
    else
        KeepSectionQuickToSearch(file, s);
}

}  // namespace legacy_ini
