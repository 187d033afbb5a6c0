#include "ini/ini_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// No line, section or added key. Offsets, lines and sections are counted in
// 32 bits: a file would need more than 4 GiB to hold more.
constexpr std::uint32_t None = 0xFFFFFFFF;

enum class LineKind : std::uint8_t { Blank, Comment, SectionHeader, Key };

// A line as read. Its bytes run from `begin` to the next line's begin, its
// line ending included; the other offsets are into the same bytes.
struct Line {
    std::uint32_t begin = 0;
    std::uint32_t nameBegin = 0, nameEnd = 0;    // a section's or a key's name
    std::uint32_t valueBegin = 0, valueEnd = 0;  // a key's value, outer blanks aside
    LineKind kind = LineKind::Blank;
    bool hasValue = false;        // a key line with '='
    bool laterDuplicate = false;  // a key line after the first of its name in its section
};

// A section as read; sections[0] holds the lines before the first header.
struct SectionRead {
    std::uint32_t headerLine = None;
    std::uint32_t firstLine = 0, endLine = 0;
    std::uint32_t lastKeyLine = None;  // keys added to it go after this line: its last key line, or its header
    bool laterDuplicate = false;       // a section after the first of its name, out of a reader's reach
};

// A slot of a name index: the section or line it holds (None when free) and
// the hash of its name.
struct IndexSlot {
    std::uint32_t item = None;
    std::uint32_t hash = 0;
};

}  // namespace

// The file as read, never changed once parsed: copies of an IniFile share it.
struct ParsedFile {
    std::string ownedBytes;
    std::string_view bytes;
    TextEncoding encoding = TextEncoding::EightBit;
    std::uint32_t textBegin = 0;  // after the byte order mark
    std::uint32_t textEnd = 0;    // before an odd last byte of UTF-16, which is kept at the very end
    std::u16string_view lineBreak = u"\r\n";
    std::uint32_t lineWithoutBreak = None;  // the last line, when the file ends without a line ending
    // From this line on, lines end at a carriage return alone, with no line
    // feed after them in the file: a line added among them must end the same
    // way, or the reader would join the lines before that feed into one.
    std::uint32_t firstCarriageReturnLine = None;
    std::vector<Line> lines;
    std::vector<SectionRead> sections;
    // Open addressing with linear probing over a power of two of slots: the
    // first section of each folded name, and in each section the first key
    // line of each folded name.
    std::vector<IndexSlot> sectionIndex;
    std::vector<IndexSlot> keyIndex;
    std::unordered_map<std::uint32_t, std::uint32_t> nextDuplicate;  // the key lines of a name after the first
};

namespace {

enum class LineEdit : std::uint8_t { AsRead, Removed, Rewritten };

// A key added by an edit; its name and value are encoded in IniModel::edits.
struct AddedKey {
    std::uint32_t nameBegin = 0;
    std::uint32_t valueBegin = 0;  // the name ends here
    std::uint32_t valueEnd = 0;
    std::uint32_t next = None;  // the next key added to the same section
};

struct AddedKeyList {
    std::uint32_t first = None, last = None;
};

struct AddedSection {
    std::uint32_t nameBegin = 0, nameEnd = 0;  // in IniModel::edits
    bool blankLineBefore = false;              // set apart from what comes before by a blank line
};

// A key line with a new value, in IniModel::edits: its bytes, line ending
// included, and its value.
struct RewrittenLine {
    std::uint32_t begin = 0, end = 0;
    std::uint32_t valueBegin = 0, valueEnd = 0;
};

}  // namespace

// The edits made since the file was read. Sections are numbered as read,
// then the added ones; a section is never removed.
struct IniModel {
    std::shared_ptr<const ParsedFile> read;
    std::vector<LineEdit> lineEdits;  // by line; empty until a line is edited
    std::unordered_map<std::uint32_t, RewrittenLine> rewrittenLines;
    std::vector<AddedSection> addedSections;
    std::vector<IndexSlot> addedSectionIndex;
    std::vector<AddedKeyList> addedKeysOf;  // by section; grown as keys are added
    std::vector<AddedKey> addedKeys;
    std::string edits;  // bytes of added names and values, and of rewritten lines, encoded
    bool changed = false;
};

IniFile::IniFile() : model(std::make_unique<IniModel>()) {}
IniFile::IniFile(const IniFile& other) : model(std::make_unique<IniModel>(*other.model)) {}
IniFile::IniFile(IniFile&& other) noexcept = default;
IniFile& IniFile::operator=(const IniFile& other) {
    if (this != &other) model = std::make_unique<IniModel>(*other.model);
    return *this;
}
IniFile& IniFile::operator=(IniFile&& other) noexcept = default;
IniFile::~IniFile() = default;

IniModel& ModelOf(IniFile& file) { return *file.model; }
const IniModel& ModelOf(const IniFile& file) { return *file.model; }

namespace {

// Blanks as the platform's profile reader sees them: ASCII white space, and
// Ctrl-Z, the old end-of-file mark. Other spaces (U+00A0, U+3000, ...) are
// part of names and values.
bool IsIniBlank(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A; }

// The platform matches names without regard to the case of ASCII letters
// only: "Ä" and "ä" are different names to it, and so to us.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }

// Names are compared as code units; an ASCII name is read straight from the
// bytes of a file of one byte per unit.
char16_t UnitOf(char byte) { return static_cast<unsigned char>(byte); }
char16_t UnitOf(char16_t unit) { return unit; }

template <typename Text>
Text CutAtNul(Text text) {
    const auto nul = text.find(typename Text::value_type{});
    return nul == Text::npos ? text : text.substr(0, nul);
}

template <typename Text>
Text TrimBlanks(Text text) {
    while (!text.empty() && IsIniBlank(UnitOf(text.front()))) text.remove_prefix(1);
    while (!text.empty() && IsIniBlank(UnitOf(text.back()))) text.remove_suffix(1);
    return text;
}

// A name as the platform looks it up: up to the first NUL, without the
// blanks around it. A key or section written under a name gets this name too,
// so that it is found again under the name it was written with.
template <typename Text>
Text WantedName(Text name) {
    return TrimBlanks(CutAtNul(name));
}

template <typename First, typename Second>
bool SameFoldedUnits(First first, Second second) {
    if (first.size() != second.size()) return false;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (FoldCase(UnitOf(first[i])) != FoldCase(UnitOf(second[i]))) return false;
    return true;
}

// The hash of a name as looked up (see WantedName).
template <typename Text>
std::uint32_t HashName(std::uint64_t seed, Text name) {
    std::uint64_t hash = 14695981039346656037ull ^ seed;
    for (const auto c : name) {
        hash ^= FoldCase(UnitOf(c));
        hash *= 1099511628211ull;
    }
    // Mixed once more, so that the low bits that pick a slot depend on every unit.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash);
}

std::uint64_t KeySeed(std::uint32_t section) { return (static_cast<std::uint64_t>(section) + 1) * 0x9E3779B97F4A7C15ull; }

// --- The one line grammar.

struct LineShape {
    LineKind kind = LineKind::Blank;
    std::size_t nameBegin = 0, nameEnd = 0;    // section name or key name
    std::size_t valueBegin = 0, valueEnd = 0;  // key value, outer blanks aside
    bool hasValue = false;                     // a key line with '='
};

// A line of `size` code units, unitAt(i) the i-th, as the platform's reader
// splits it up. Offsets are in units.
template <typename UnitAt>
LineShape ParseLine(std::size_t size, UnitAt unitAt) {
    LineShape shape;
    std::size_t start = 0;
    while (start < size && IsIniBlank(unitAt(start))) ++start;
    if (start == size) return shape;
    if (unitAt(start) == u';') {
        shape.kind = LineKind::Comment;
        return shape;
    }
    if (unitAt(start) == u'[') {
        std::size_t close = size;
        while (close > start + 1 && unitAt(close - 1) != u']') --close;
        if (close > start + 1) {
            // The name is what stands between '[' and the last ']', without
            // the blanks around it.
            shape.kind = LineKind::SectionHeader;
            shape.nameBegin = start + 1;
            shape.nameEnd = close - 1;
            while (shape.nameBegin < shape.nameEnd && IsIniBlank(unitAt(shape.nameBegin))) ++shape.nameBegin;
            while (shape.nameEnd > shape.nameBegin && IsIniBlank(unitAt(shape.nameEnd - 1))) --shape.nameEnd;
            return shape;
        }
        // Without a closing bracket the platform takes the line as a key.
    }
    std::size_t end = size;
    while (end > start && IsIniBlank(unitAt(end - 1))) --end;
    shape.kind = LineKind::Key;
    shape.nameBegin = start;
    std::size_t equals = start;
    while (equals < end && unitAt(equals) != u'=') ++equals;
    if (equals == end) {
        shape.nameEnd = shape.valueBegin = shape.valueEnd = end;
        return shape;
    }
    shape.hasValue = true;
    shape.nameEnd = equals;
    while (shape.nameEnd > start && IsIniBlank(unitAt(shape.nameEnd - 1))) --shape.nameEnd;
    shape.valueBegin = equals + 1;
    while (shape.valueBegin < end && IsIniBlank(unitAt(shape.valueBegin))) ++shape.valueBegin;
    shape.valueEnd = end;
    return shape;
}

bool IsAscii(std::string_view bytes) {
    for (const char byte : bytes)
        if (UnitOf(byte) >= 0x80) return false;
    return true;
}

// The shape of the line at bytes [begin, end), offsets in bytes. In a file of
// one byte per unit an ASCII byte is a unit of its own (in UTF-8 and in the
// double-byte code pages alike), except that a double-byte code page may
// have a ']' as the second byte of a character: where a byte above 0x7F comes
// before the last ']', the line is decoded and its offsets taken back.
LineShape ParseLineAt(TextEncoding encoding, std::string_view store, std::size_t begin, std::size_t end) {
    const std::string_view bytes = store.substr(begin, end - begin);
    LineShape shape;
    switch (encoding) {
        case TextEncoding::Utf16LeWithBom:
        case TextEncoding::Utf16BeWithBom: {
            const bool bigEndian = encoding == TextEncoding::Utf16BeWithBom;
            shape = ParseLine(bytes.size() / 2, [&](std::size_t i) {
                const auto first = static_cast<unsigned char>(bytes[2 * i]);
                const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
                return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
            });
            for (std::size_t* offset : {&shape.nameBegin, &shape.nameEnd, &shape.valueBegin, &shape.valueEnd})
                *offset *= 2;
            break;
        }
        default: {
            shape = ParseLine(bytes.size(), [&](std::size_t i) { return UnitOf(bytes[i]); });
            if (encoding == TextEncoding::EightBit && shape.kind == LineKind::SectionHeader &&
                !IsAscii(bytes.substr(0, shape.nameEnd))) {
                const std::u16string text = DecodeText(bytes, encoding);
                shape = ParseLine(text.size(), [&](std::size_t i) { return text[i]; });
                for (std::size_t* offset : {&shape.nameBegin, &shape.nameEnd, &shape.valueBegin, &shape.valueEnd})
                    *offset = EncodeText(std::u16string_view(text).substr(0, *offset), encoding).size();
            }
        }
    }
    for (std::size_t* offset : {&shape.nameBegin, &shape.nameEnd, &shape.valueBegin, &shape.valueEnd}) *offset += begin;
    return shape;
}

// --- Names as stored.

// Calls use(name) with a stored name: its bytes where they are its units, its
// decoded units otherwise.
template <typename Use>
auto UseStoredName(TextEncoding encoding, std::string_view bytes, Use use) {
    if (CodeUnitSize(encoding) == 1 && IsAscii(bytes)) return use(bytes);
    const std::u16string units = DecodeText(bytes, encoding);
    return use(std::u16string_view(units));
}

// A stored name decoded into `units`, a buffer used again for every name of
// a walk, and cut at its first NUL as a look-up would take it.
std::u16string_view DecodeName(TextEncoding encoding, std::string_view bytes, std::u16string& units) {
    if (CodeUnitSize(encoding) == 1 && IsAscii(bytes)) units.assign(bytes.begin(), bytes.end());
    else units = DecodeText(bytes, encoding);
    return CutAtNul(std::u16string_view(units));
}

// Whether a look-up finds a name that is first of its kind: a name stored
// with blanks before a NUL cannot be asked for, as names asked for are
// trimmed.
bool CanBeLookedUp(std::u16string_view name) { return name.empty() || !IsIniBlank(name.back()); }

std::string_view Slice(std::string_view store, std::uint32_t begin, std::uint32_t end) {
    return store.substr(begin, end - begin);
}

std::string_view LineName(const ParsedFile& p, std::uint32_t line) {
    return Slice(p.bytes, p.lines[line].nameBegin, p.lines[line].nameEnd);
}

std::uint32_t ReadSectionCount(const IniModel& m) { return static_cast<std::uint32_t>(m.read->sections.size()); }
std::uint32_t LineCount(const IniModel& m) { return static_cast<std::uint32_t>(m.read->lines.size()); }

std::string_view SectionName(const IniModel& m, std::uint32_t section) {
    const ParsedFile& p = *m.read;
    if (section < p.sections.size())
        return p.sections[section].headerLine == None ? std::string_view() : LineName(p, p.sections[section].headerLine);
    const AddedSection& added = m.addedSections[section - p.sections.size()];
    return Slice(m.edits, added.nameBegin, added.nameEnd);
}

std::string_view AddedKeyName(const IniModel& m, std::uint32_t added) {
    return Slice(m.edits, m.addedKeys[added].nameBegin, m.addedKeys[added].valueBegin);
}

// Whether a stored name is found by looking up `wanted`, a WantedName: the
// stored name up to its first NUL is the same but for the case of ASCII
// letters. Most names are ASCII, and most differ in their first units.
bool StoredNameMatches(TextEncoding encoding, std::string_view stored, std::u16string_view wanted) {
    if (CodeUnitSize(encoding) == 1) {
        std::size_t i = 0;
        for (; i < stored.size() && i < wanted.size(); ++i) {
            const char16_t unit = UnitOf(stored[i]);
            if (unit >= 0x80) break;
            if (FoldCase(unit) != FoldCase(wanted[i])) return false;
        }
        if (i == wanted.size()) return i == stored.size() || stored[i] == '\0';
        if (i == stored.size()) return false;
    }
    return SameFoldedUnits(CutAtNul(std::u16string_view(DecodeText(stored, encoding))), wanted);
}

// Whether two stored names are found by the same look-ups.
bool StoredNamesAlike(TextEncoding encoding, std::string_view first, std::string_view second) {
    return UseStoredName(encoding, first, [&](auto a) {
        return UseStoredName(encoding, second, [&](auto b) { return SameFoldedUnits(CutAtNul(a), CutAtNul(b)); });
    });
}

std::uint32_t HashStoredName(TextEncoding encoding, std::uint64_t seed, std::string_view stored) {
    return UseStoredName(encoding, stored, [&](auto name) { return HashName(seed, WantedName(name)); });
}

// --- The name indexes.

std::size_t SlotsFor(std::size_t count) {
    std::size_t size = 16;
    while (count * 10 > size * 7) size *= 2;
    return size;
}

void InsertSlot(std::vector<IndexSlot>& slots, IndexSlot slot) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots[i].item != None) i = (i + 1) & mask;
    slots[i] = slot;
}

// Makes room for `count` items.
void GrowIndex(std::vector<IndexSlot>& slots, std::size_t count) {
    if (slots.size() >= SlotsFor(count)) return;
    std::vector<IndexSlot> old = std::move(slots);
    slots.assign(SlotsFor(count), IndexSlot{});
    for (const IndexSlot& slot : old)
        if (slot.item != None) InsertSlot(slots, slot);
}

// The item that `matches`, or None. Names are compared only where the hashes
// agree: a comparison reads the line's bytes, far away in memory, while the
// hash is in the slot.
template <typename Matches>
std::uint32_t FindInIndex(const std::vector<IndexSlot>& slots, std::uint32_t hash, Matches matches) {
    if (slots.empty()) return None;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask; slots[i].item != None; i = (i + 1) & mask)
        if (slots[i].hash == hash && matches(slots[i].item)) return slots[i].item;
    return None;
}

bool IsLineOf(const ParsedFile& p, std::uint32_t line, std::uint32_t section) {
    return line >= p.sections[section].firstLine && line < p.sections[section].endLine;
}

// Indexes the first section of each name; a later one is out of reach.
void IndexSections(ParsedFile& p) {
    p.sectionIndex.assign(SlotsFor(p.sections.size()), IndexSlot{});
    for (std::uint32_t s = 1; s < p.sections.size(); ++s) {
        const std::string_view name = LineName(p, p.sections[s].headerLine);
        const std::uint32_t hash = HashStoredName(p.encoding, 0, name);
        const std::uint32_t first = FindInIndex(p.sectionIndex, hash, [&](std::uint32_t earlier) {
            return StoredNamesAlike(p.encoding, LineName(p, p.sections[earlier].headerLine), name);
        });
        if (first == None) InsertSlot(p.sectionIndex, IndexSlot{s, hash});
        else p.sections[s].laterDuplicate = true;
    }
}

// Indexes the first key line of each name in each section; a later line of
// a name is chained to the first, so that a removal finds them all.
void IndexKeys(ParsedFile& p, std::size_t keyLineCount) {
    p.keyIndex.assign(SlotsFor(keyLineCount), IndexSlot{});
    std::unordered_map<std::uint32_t, std::uint32_t> lastDuplicate;
    for (std::uint32_t s = 0; s < p.sections.size(); ++s) {
        for (std::uint32_t line = p.sections[s].firstLine; line < p.sections[s].endLine; ++line) {
            if (p.lines[line].kind != LineKind::Key) continue;
            const std::string_view name = LineName(p, line);
            const std::uint32_t hash = HashStoredName(p.encoding, KeySeed(s), name);
            const std::uint32_t first = FindInIndex(p.keyIndex, hash, [&](std::uint32_t l) {
                return IsLineOf(p, l, s) && StoredNamesAlike(p.encoding, LineName(p, l), name);
            });
            if (first == None) {
                InsertSlot(p.keyIndex, IndexSlot{line, hash});
                continue;
            }
            p.lines[line].laterDuplicate = true;
            const auto last = lastDuplicate.find(first);
            p.nextDuplicate[last == lastDuplicate.end() ? first : last->second] = line;
            lastDuplicate[first] = line;
        }
    }
}

// --- Reading the file.

// Byte offset of the first code unit `unit` in [from, end), or end.
std::size_t FindUnit(const ParsedFile& p, std::size_t from, std::size_t end, char16_t unit) {
    if (CodeUnitSize(p.encoding) == 1) {
        const void* found = std::memchr(p.bytes.data() + from, unit, end - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - p.bytes.data()) : end;
    }
    const bool bigEndian = p.encoding == TextEncoding::Utf16BeWithBom;
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    for (std::size_t i = from; i < end; i += 2)
        if (p.bytes[i] == (bigEndian ? high : low) && p.bytes[i + 1] == (bigEndian ? low : high)) return i;
    return end;
}

// The first line ending in the file decides; CRLF when it has none.
std::u16string_view FindLineBreak(const ParsedFile& p) {
    const std::size_t step = CodeUnitSize(p.encoding);
    const std::size_t newline = FindUnit(p, p.textBegin, p.textEnd, u'\n');
    if (newline != p.textEnd)
        return newline > p.textBegin && FindUnit(p, newline - step, newline, u'\r') != newline ? u"\r\n" : u"\n";
    if (FindUnit(p, p.textBegin, p.textEnd, u'\r') != p.textEnd) return u"\r";
    return u"\r\n";
}

// Splits the text into lines as the platform does: a line ends at a line
// feed, at a carriage return, or at both together. Calls take(begin,
// contentEnd, next, nextLineFeed) for each line.
template <typename Take>
void SplitLines(const ParsedFile& p, Take take) {
    const std::size_t step = CodeUnitSize(p.encoding);
    const std::size_t end = p.textEnd;
    std::size_t nextLineFeed = p.textBegin, nextCarriageReturn = p.textBegin;
    bool looked = false;
    for (std::size_t pos = p.textBegin; pos < end;) {
        if (!looked || nextLineFeed < pos) nextLineFeed = FindUnit(p, pos, end, u'\n');
        if (!looked || nextCarriageReturn < pos) nextCarriageReturn = FindUnit(p, pos, end, u'\r');
        looked = true;
        const std::size_t contentEnd = std::min(nextLineFeed, nextCarriageReturn);
        std::size_t next = contentEnd == end ? end : contentEnd + step;
        if (contentEnd == nextCarriageReturn && next == nextLineFeed && next != end) next += step;
        take(pos, contentEnd, next, nextLineFeed);
        pos = next;
    }
}

void ParseLines(ParsedFile& p) {
    const DetectedEncoding detected = DetectTextEncoding(p.bytes);
    p.encoding = detected.encoding;
    p.textBegin = static_cast<std::uint32_t>(detected.bomSize);
    // Past 4 GiB the bytes are kept as they are, and not read as lines.
    std::size_t end = std::min<std::size_t>(p.bytes.size(), None - 1);
    if ((end - p.textBegin) % CodeUnitSize(p.encoding) != 0) --end;
    p.textEnd = static_cast<std::uint32_t>(end);
    p.lineBreak = FindLineBreak(p);

    std::size_t lineCount = 0;
    SplitLines(p, [&](std::size_t, std::size_t, std::size_t, std::size_t) { ++lineCount; });
    p.lines.reserve(lineCount);
    p.sections.emplace_back();
    std::size_t keyLineCount = 0;
    SplitLines(p, [&](std::size_t begin, std::size_t contentEnd, std::size_t next, std::size_t nextLineFeed) {
        const auto index = static_cast<std::uint32_t>(p.lines.size());
        if (contentEnd == p.textEnd) p.lineWithoutBreak = index;
        // A carriage return alone, not the file's last unit, with no line feed after it.
        if (p.firstCarriageReturnLine == None && nextLineFeed == p.textEnd && contentEnd < p.textEnd &&
            next < p.textEnd)
            p.firstCarriageReturnLine = index;
        const LineShape shape = ParseLineAt(p.encoding, p.bytes, begin, contentEnd);
        Line line;
        line.begin = static_cast<std::uint32_t>(begin);
        line.nameBegin = static_cast<std::uint32_t>(shape.nameBegin);
        line.nameEnd = static_cast<std::uint32_t>(shape.nameEnd);
        line.valueBegin = static_cast<std::uint32_t>(shape.valueBegin);
        line.valueEnd = static_cast<std::uint32_t>(shape.valueEnd);
        line.kind = shape.kind;
        line.hasValue = shape.hasValue;
        p.lines.push_back(line);
        if (shape.kind == LineKind::SectionHeader) {
            p.sections.back().endLine = index;
            SectionRead section;
            section.headerLine = section.firstLine = section.lastKeyLine = index;
            p.sections.push_back(section);
        } else if (shape.kind == LineKind::Key) {
            p.sections.back().lastKeyLine = index;
            ++keyLineCount;
        }
    });
    p.sections.back().endLine = static_cast<std::uint32_t>(p.lines.size());
    IndexSections(p);
    IndexKeys(p, keyLineCount);
}

IniFile ParseInto(std::shared_ptr<ParsedFile> parsed) {
    ParseLines(*parsed);
    IniFile file;
    ModelOf(file).read = std::move(parsed);
    return file;
}

// --- Looking up.

std::uint32_t FindSection(const IniModel& m, std::u16string_view section) {
    const std::u16string_view name = WantedName(section);
    const std::uint32_t hash = HashName(0, name);
    const auto matches = [&](std::uint32_t s) { return StoredNameMatches(m.read->encoding, SectionName(m, s), name); };
    const std::uint32_t found = FindInIndex(m.read->sectionIndex, hash, matches);
    return found != None ? found : FindInIndex(m.addedSectionIndex, hash, matches);
}

LineEdit EditOf(const IniModel& m, std::uint32_t line) {
    return m.lineEdits.empty() ? LineEdit::AsRead : m.lineEdits[line];
}

// Key lines as read come before the keys added to their section, and a key
// is added only when absent; so the first live line of a name is either the
// first line read, or else an added key.
IniKeyRef FindKey(const IniModel& m, std::uint32_t section, std::u16string_view wanted) {
    const ParsedFile& p = *m.read;
    if (section == None) return {};
    const std::u16string_view key = WantedName(wanted);
    if (section < p.sections.size()) {
        const std::uint32_t line = FindInIndex(p.keyIndex, HashName(KeySeed(section), key), [&](std::uint32_t l) {
            return IsLineOf(p, l, section) && StoredNameMatches(p.encoding, LineName(p, l), key);
        });
        // Removing a key removes all its lines, so the first tells for all.
        if (line != None && EditOf(m, line) != LineEdit::Removed) return {section, line};
    }
    if (section < m.addedKeysOf.size())
        for (std::uint32_t a = m.addedKeysOf[section].first; a != None; a = m.addedKeys[a].next)
            if (StoredNameMatches(p.encoding, AddedKeyName(m, a), key)) return {section, LineCount(m) + a};
    return {};
}

// The stored text of a key found, and whether its line has '='. A value an
// edit wrote reads as it would from the saved file: without outer blanks.
std::u16string StoredText(const IniModel& m, IniKeyRef key, bool& hasValue) {
    const ParsedFile& p = *m.read;
    hasValue = true;
    if (key.item >= LineCount(m)) {
        const AddedKey& added = m.addedKeys[key.item - LineCount(m)];
        return std::u16string(
            TrimBlanks(std::u16string_view(DecodeText(Slice(m.edits, added.valueBegin, added.valueEnd), p.encoding))));
    }
    if (EditOf(m, key.item) == LineEdit::Rewritten) {
        const RewrittenLine& rewritten = m.rewrittenLines.at(key.item);
        return DecodeText(Slice(m.edits, rewritten.valueBegin, rewritten.valueEnd), p.encoding);
    }
    const Line& line = p.lines[key.item];
    hasValue = line.hasValue;
    return DecodeText(Slice(p.bytes, line.valueBegin, line.valueEnd), p.encoding);
}

// --- Editing.

// Plain ASCII in a file of one byte per unit is its own encoding.
void AppendEncoded(TextEncoding encoding, std::string& store, std::u16string_view text) {
    if (CodeUnitSize(encoding) == 1 && std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
        for (const char16_t c : text) store += static_cast<char>(c);
        return;
    }
    store += EncodeText(text, encoding);
}

std::uint32_t EditsSize(const IniModel& m) { return static_cast<std::uint32_t>(m.edits.size()); }

void MarkLine(IniModel& m, std::uint32_t line, LineEdit edit) {
    if (m.lineEdits.empty()) m.lineEdits.assign(m.read->lines.size(), LineEdit::AsRead);
    m.lineEdits[line] = edit;
    m.changed = true;
}

std::uint32_t AddSection(IniModel& m, std::u16string_view name) {
    const ParsedFile& p = *m.read;
    AddedSection section;
    section.nameBegin = EditsSize(m);
    AppendEncoded(p.encoding, m.edits, WantedName(name));
    section.nameEnd = EditsSize(m);
    // A blank line sets the new section apart, unless the file ends with one.
    const std::size_t lastRead = p.sections.size() - 1;
    const bool endsWithKeysAdded = lastRead < m.addedKeysOf.size() && m.addedKeysOf[lastRead].first != None &&
                                   p.sections[lastRead].lastKeyLine == p.lines.size() - 1;
    if (!m.addedSections.empty() || endsWithKeysAdded) {
        section.blankLineBefore = true;
    } else if (!p.lines.empty()) {
        section.blankLineBefore =
            EditOf(m, LineCount(m) - 1) == LineEdit::Removed || p.lines.back().kind != LineKind::Blank;
    }
    const auto index = static_cast<std::uint32_t>(p.sections.size() + m.addedSections.size());
    m.addedSections.push_back(section);
    GrowIndex(m.addedSectionIndex, m.addedSections.size());
    InsertSlot(m.addedSectionIndex, IndexSlot{index, HashName(0, WantedName(name))});
    m.changed = true;
    return index;
}

void RemoveKey(IniModel& m, IniKeyRef key) {
    if (key.section == None) return;
    if (key.item < LineCount(m)) {
        // Every line of the key goes: a reader sees only the first, but a
        // later one would come to light once the first is gone.
        for (std::uint32_t line = key.item; line != None;) {
            MarkLine(m, line, LineEdit::Removed);
            const auto next = m.read->nextDuplicate.find(line);
            line = next == m.read->nextDuplicate.end() ? None : next->second;
        }
        return;
    }
    const std::uint32_t added = key.item - LineCount(m);
    AddedKeyList& list = m.addedKeysOf[key.section];
    std::uint32_t previous = None;
    for (std::uint32_t a = list.first; a != None && a != added; a = m.addedKeys[a].next) previous = a;
    const std::uint32_t next = m.addedKeys[added].next;
    if (previous == None) list.first = next; else m.addedKeys[previous].next = next;
    if (list.last == added) list.last = previous;
    m.changed = true;
}

// A key line written again keeps its bytes but for its value, which takes the
// place of the old one (outer blanks aside); a line without '=' gets one.
void RewriteLine(IniModel& m, std::uint32_t index, std::u16string_view storedText) {
    const ParsedFile& p = *m.read;
    const Line& line = p.lines[index];
    const std::uint32_t end = index + 1 < p.lines.size() ? p.lines[index + 1].begin : p.textEnd;
    std::string_view bytes = Slice(p.bytes, line.begin, end);
    std::size_t valueBegin = line.valueBegin - line.begin, valueEnd = line.valueEnd - line.begin;
    bool hasValue = line.hasValue;
    if (EditOf(m, index) == LineEdit::Rewritten) {
        const RewrittenLine& rewritten = m.rewrittenLines.at(index);
        bytes = Slice(m.edits, rewritten.begin, rewritten.end);
        valueBegin = rewritten.valueBegin - rewritten.begin;
        valueEnd = rewritten.valueEnd - rewritten.begin;
        hasValue = true;
    }
    std::string text(bytes.substr(0, valueBegin));
    if (!hasValue) AppendEncoded(p.encoding, text, u"=");
    AppendEncoded(p.encoding, text, storedText);
    text += bytes.substr(valueEnd);
    RewrittenLine rewritten;
    rewritten.begin = EditsSize(m);
    m.edits += text;
    rewritten.end = EditsSize(m);
    const LineShape shape = ParseLineAt(p.encoding, m.edits, rewritten.begin, rewritten.end);
    rewritten.valueBegin = static_cast<std::uint32_t>(shape.valueBegin);
    rewritten.valueEnd = static_cast<std::uint32_t>(shape.valueEnd);
    m.rewrittenLines[index] = rewritten;
    MarkLine(m, index, LineEdit::Rewritten);
}

// A value written over one an edit added keeps the blanks that stood around
// it, as a rewritten line keeps those around its value.
std::u16string WithOuterBlanksOf(std::u16string_view previous, std::u16string_view storedText) {
    std::size_t trailing = 0;
    while (trailing < previous.size() && IsIniBlank(previous[previous.size() - 1 - trailing])) ++trailing;
    std::size_t leading = 0;
    while (leading < previous.size() - trailing && IsIniBlank(previous[leading])) ++leading;
    std::u16string text(previous.substr(0, leading));
    text += storedText;
    text += previous.substr(previous.size() - trailing);
    return text;
}

void WriteText(IniModel& m, std::uint32_t section, std::u16string_view key, std::u16string_view storedText) {
    if (section == None) return;
    const TextEncoding encoding = m.read->encoding;
    const IniKeyRef found = FindKey(m, section, key);
    if (found.section != None) {
        bool hasValue = false;
        if (StoredText(m, found, hasValue) == storedText && hasValue) return;
        m.changed = true;
        if (found.item < LineCount(m)) {
            RewriteLine(m, found.item, storedText);
            return;
        }
        AddedKey& added = m.addedKeys[found.item - LineCount(m)];
        const std::u16string text =
            WithOuterBlanksOf(DecodeText(Slice(m.edits, added.valueBegin, added.valueEnd), encoding), storedText);
        const std::string name(Slice(m.edits, added.nameBegin, added.valueBegin));
        added.nameBegin = EditsSize(m);
        m.edits += name;
        added.valueBegin = EditsSize(m);
        AppendEncoded(encoding, m.edits, text);
        added.valueEnd = EditsSize(m);
        return;
    }
    m.changed = true;
    AddedKey added;
    added.nameBegin = EditsSize(m);
    AppendEncoded(encoding, m.edits, WantedName(key));
    added.valueBegin = EditsSize(m);
    AppendEncoded(encoding, m.edits, storedText);
    added.valueEnd = EditsSize(m);
    const auto index = static_cast<std::uint32_t>(m.addedKeys.size());
    m.addedKeys.push_back(added);
    if (m.addedKeysOf.size() <= section) m.addedKeysOf.resize(section + 1);
    AddedKeyList& list = m.addedKeysOf[section];
    if (list.last == None) list.first = index; else m.addedKeys[list.last].next = index;
    list.last = index;
}

// Gathers the pieces of the saved file: pieces that lie one after the other
// in memory (the untouched lines of the file) are handed on together, small
// ones are collected into a buffer of some tens of KiB.
class PieceWriter {
public:
    explicit PieceWriter(const std::function<bool(std::string_view)>& write) : write_(write) {
        buffer_.reserve(BufferSize);
    }
    void Add(std::string_view piece) {
        if (piece.empty()) return;
        if (!run_.empty() && run_.data() + run_.size() == piece.data()) {
            run_ = std::string_view(run_.data(), run_.size() + piece.size());
            return;
        }
        Settle();
        run_ = piece;
    }
    bool Finish() {
        Settle();
        Flush();
        return written_;
    }

private:
    static constexpr std::size_t BufferSize = 64 * 1024;
    void Settle() {
        if (run_.size() >= BufferSize) {
            Flush();
            Hand(run_);
        } else if (!run_.empty()) {
            if (buffer_.size() + run_.size() > BufferSize) Flush();
            buffer_ += run_;
        }
        run_ = {};
    }
    void Flush() {
        if (!buffer_.empty()) Hand(buffer_);
        buffer_.clear();
    }
    void Hand(std::string_view piece) { written_ = written_ && write_(piece); }

    const std::function<bool(std::string_view)>& write_;
    std::string buffer_;
    std::string_view run_;
    bool written_ = true;
};

// The pieces of the saved file in order. Line endings are settled here: a
// line added after a line that ends at a carriage return alone ends so too;
// a last line that had no line ending gets one when lines follow it now.
// The writer is finished here, while the small pieces made here still live.
bool SavePieces(const IniModel& m, PieceWriter& out) {
    const ParsedFile& p = *m.read;
    const std::string encodedBreak = EncodeText(p.lineBreak, p.encoding);
    const std::string carriageReturn = EncodeText(u"\r", p.encoding);
    const std::string equals = EncodeText(u"=", p.encoding);
    const std::string open = EncodeText(u"[", p.encoding);
    const std::string close = EncodeText(u"]", p.encoding);
    const auto breakAfter = [&](std::uint32_t line) -> std::string_view {
        return line != None && p.firstCarriageReturnLine != None && line >= p.firstCarriageReturnLine ? carriageReturn
                                                                                                     : encodedBreak;
    };
    bool breakOwed = false;
    const auto startLine = [&] {
        if (breakOwed) out.Add(breakAfter(p.lineWithoutBreak));
        breakOwed = false;
    };
    const auto addKeys = [&](std::uint32_t section, std::string_view lineBreak) {
        if (section >= m.addedKeysOf.size()) return;
        for (std::uint32_t a = m.addedKeysOf[section].first; a != None; a = m.addedKeys[a].next) {
            startLine();
            out.Add(AddedKeyName(m, a));
            out.Add(equals);
            out.Add(Slice(m.edits, m.addedKeys[a].valueBegin, m.addedKeys[a].valueEnd));
            out.Add(lineBreak);
        }
    };

    out.Add(p.bytes.substr(0, p.textBegin));
    for (std::uint32_t s = 0; s < p.sections.size(); ++s) {
        const SectionRead& section = p.sections[s];
        for (std::uint32_t l = section.firstLine; l < section.endLine; ++l) {
            const LineEdit edit = EditOf(m, l);
            if (edit != LineEdit::Removed) {
                startLine();
                if (edit == LineEdit::Rewritten) {
                    const RewrittenLine& rewritten = m.rewrittenLines.at(l);
                    out.Add(Slice(m.edits, rewritten.begin, rewritten.end));
                } else {
                    out.Add(Slice(p.bytes, p.lines[l].begin, l + 1 < p.lines.size() ? p.lines[l + 1].begin : p.textEnd));
                }
                breakOwed = l == p.lineWithoutBreak;
            }
            if (l == section.lastKeyLine) addKeys(s, breakAfter(l));
        }
    }
    const std::string_view lineBreak = breakAfter(p.lines.empty() ? None : LineCount(m) - 1);
    for (std::uint32_t i = 0; i < m.addedSections.size(); ++i) {
        const AddedSection& section = m.addedSections[i];
        if (section.blankLineBefore) {
            startLine();
            out.Add(lineBreak);
        }
        startLine();
        out.Add(open);
        out.Add(Slice(m.edits, section.nameBegin, section.nameEnd));
        out.Add(close);
        out.Add(lineBreak);
        addKeys(ReadSectionCount(m) + i, lineBreak);
    }
    out.Add(p.bytes.substr(p.textEnd));
    return out.Finish();
}

std::int32_t ParseInteger(std::u16string_view value, std::int32_t defaultValue) {
    // The platform reads the value into a buffer of 30 characters first, and
    // drops a closing quote only when the whole value fitted.
    constexpr std::size_t BufferSize = 30;
    value = CutAtNul(value);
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

}  // namespace

IniFile ParseIniFile(std::string bytes) {
    auto parsed = std::make_shared<ParsedFile>();
    parsed->ownedBytes = std::move(bytes);
    parsed->bytes = parsed->ownedBytes;
    return ParseInto(std::move(parsed));
}

IniFile ParseIniFileView(std::string_view bytes) {
    auto parsed = std::make_shared<ParsedFile>();
    parsed->bytes = bytes;
    return ParseInto(std::move(parsed));
}

bool SaveIniFile(const IniFile& file, const std::function<bool(std::string_view piece)>& write) {
    PieceWriter out(write);
    return SavePieces(ModelOf(file), out);
}

std::string SerializeIniFile(const IniFile& file) {
    std::string bytes;
    SaveIniFile(file, [&](std::string_view piece) {
        bytes += piece;
        return true;
    });
    return bytes;
}

bool IsIniFileChanged(const IniFile& file) { return ModelOf(file).changed; }
TextEncoding IniFileEncoding(const IniFile& file) { return ModelOf(file).read->encoding; }
std::u16string_view IniFileLineBreak(const IniFile& file) { return ModelOf(file).read->lineBreak; }
std::string_view IniFileBytes(const IniFile& file) { return ModelOf(file).read->bytes; }

IniSectionRef FindIniSection(const IniFile& file, std::u16string_view section) {
    return {FindSection(ModelOf(file), section)};
}

IniSectionRef AddIniSection(IniFile& file, std::u16string_view section) {
    IniModel& m = ModelOf(file);
    const std::uint32_t found = FindSection(m, section);
    return {found != None ? found : AddSection(m, section)};
}

IniKeyRef FindIniKey(const IniFile& file, IniSectionRef section, std::u16string_view key) {
    return FindKey(ModelOf(file), section.index, key);
}

void VisitIniSections(const IniFile& file,
                      const std::function<void(IniSectionRef section, std::u16string_view name, bool reachable)>& visit) {
    const IniModel& m = ModelOf(file);
    std::u16string units;
    for (std::uint32_t s = 1; s < ReadSectionCount(m) + m.addedSections.size(); ++s) {
        const std::u16string_view name = DecodeName(m.read->encoding, SectionName(m, s), units);
        const bool first = s >= ReadSectionCount(m) || !m.read->sections[s].laterDuplicate;
        visit({s}, name, first && CanBeLookedUp(name));
    }
}

void VisitIniKeys(const IniFile& file, IniSectionRef section,
                  const std::function<void(IniKeyRef key, std::u16string_view name, bool reachable)>& visit) {
    const IniModel& m = ModelOf(file);
    const ParsedFile& p = *m.read;
    if (section.index == None) return;
    std::u16string units;
    if (section.index < p.sections.size()) {
        for (std::uint32_t l = p.sections[section.index].firstLine; l < p.sections[section.index].endLine; ++l) {
            if (p.lines[l].kind != LineKind::Key || EditOf(m, l) == LineEdit::Removed) continue;
            const std::u16string_view name = DecodeName(p.encoding, LineName(p, l), units);
            visit({section.index, l}, name, !p.lines[l].laterDuplicate && CanBeLookedUp(name));
        }
    }
    if (section.index >= m.addedKeysOf.size()) return;
    // A key is added only where no key of its name is, so each is reached.
    for (std::uint32_t a = m.addedKeysOf[section.index].first; a != None; a = m.addedKeys[a].next)
        visit({section.index, LineCount(m) + a}, DecodeName(p.encoding, AddedKeyName(m, a), units), true);
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, IniKeyRef key) {
    if (key.section == None) return std::nullopt;
    bool hasValue = false;
    return StoredText(ModelOf(file), key, hasValue);
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, IniSectionRef section, std::u16string_view key) {
    return FindIniStoredText(file, FindIniKey(file, section, key));
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                std::u16string_view key) {
    return FindIniStoredText(file, FindIniSection(file, section), key);
}

std::u16string ReadIniText(const IniFile& file, IniKeyRef key, std::u16string_view defaultText) {
    if (key.section == None) return std::u16string(defaultText);
    bool hasValue = false;
    const std::u16string stored = StoredText(ModelOf(file), key, hasValue);
    // A key line without '=' has no value, and the platform gives the default.
    if (!hasValue) return std::u16string(defaultText);
    std::u16string_view value = CutAtNul(std::u16string_view(stored));
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return std::u16string(value);
}

std::u16string ReadIniText(const IniFile& file, IniSectionRef section, std::u16string_view key,
                           std::u16string_view defaultText) {
    return ReadIniText(file, FindIniKey(file, section, key), defaultText);
}

std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText) {
    return ReadIniText(file, FindIniSection(file, section), key, defaultText);
}

std::int32_t ReadIniInteger(const IniFile& file, IniKeyRef key, std::int32_t defaultValue) {
    const std::optional<std::u16string> stored = FindIniStoredText(file, key);
    return stored ? ParseInteger(*stored, defaultValue) : defaultValue;
}

std::int32_t ReadIniInteger(const IniFile& file, IniSectionRef section, std::u16string_view key,
                            std::int32_t defaultValue) {
    return ReadIniInteger(file, FindIniKey(file, section, key), defaultValue);
}

std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue) {
    return ReadIniInteger(file, FindIniSection(file, section), key, defaultValue);
}

void RemoveIniKey(IniFile& file, IniKeyRef key) { RemoveKey(ModelOf(file), key); }

bool RemoveIniKey(IniFile& file, IniSectionRef section, std::u16string_view key) {
    const IniKeyRef found = FindIniKey(file, section, key);
    RemoveIniKey(file, found);
    return found.section != None;
}

bool RemoveIniKey(IniFile& file, std::u16string_view section, std::u16string_view key) {
    return RemoveIniKey(file, FindIniSection(file, section), key);
}

void WriteIniText(IniFile& file, IniSectionRef section, std::u16string_view key, std::u16string_view storedText) {
    WriteText(ModelOf(file), section.index, key, storedText);
}

void WriteIniText(IniFile& file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view storedText) {
    WriteIniText(file, AddIniSection(file, section), key, storedText);
}

std::vector<std::u16string> ReadIniSectionNames(const IniFile& file) {
    std::vector<std::u16string> names;
    VisitIniSections(file, [&](IniSectionRef, std::u16string_view name, bool reachable) {
        if (reachable) names.emplace_back(name);
    });
    return names;
}

std::vector<std::u16string> ReadIniKeyNames(const IniFile& file, std::u16string_view section) {
    std::vector<std::u16string> names;
    VisitIniKeys(file, FindIniSection(file, section), [&](IniKeyRef, std::u16string_view name, bool reachable) {
        if (reachable) names.emplace_back(name);
    });
    return names;
}
