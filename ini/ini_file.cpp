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
    bool hasValue : 1 = false;        // a key line with '='
    bool removed : 1 = false;
    bool rewritten : 1 = false;       // its bytes are now those in IniModel::rewrittenLines
    bool laterDuplicate : 1 = false;  // a key line after the first of its name in its section
};

// A key added by an edit; its name and value are encoded in IniModel::edits.
struct AddedKey {
    std::uint32_t nameBegin = 0;
    std::uint32_t valueBegin = 0;  // the name ends here
    std::uint32_t valueEnd = 0;
    std::uint32_t next = None;     // the next key added to the same section
};

struct Section {
    std::uint32_t headerLine = None;  // none for the lines before the first header and for added sections
    std::uint32_t firstLine = 0, endLine = 0;  // its lines as read
    std::uint32_t lastKeyLine = None;          // added keys go after it: its last key line as read, or its header
    std::uint32_t firstAdded = None, lastAdded = None;  // its added keys, in the order written
    std::uint32_t nameBegin = 0, nameEnd = 0;  // an added section's name, in IniModel::edits
    bool blankLineBefore = false;              // an added section is set apart by a blank line
};

// A key line with a new value, in IniModel::edits: its bytes, line ending
// included, and its value.
struct RewrittenLine {
    std::uint32_t begin = 0, end = 0;
    std::uint32_t valueBegin = 0, valueEnd = 0;
};

}  // namespace

// A slot of an index: the section or line it holds (None when free) and the
// hash of its name.
struct IndexSlot {
    std::uint32_t item = None;
    std::uint32_t hash = 0;
};

struct IniModel {
    std::string ownedBytes;
    std::string_view borrowedBytes;
    bool borrows = false;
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
    std::vector<Section> sections;  // sections[0] holds the lines before any header; added sections follow those read
    std::uint32_t readSectionCount = 0;
    // Open addressing with linear probing over a power of two of slots: the
    // first section of each folded name, and in each section read, the first
    // key line of each folded name. Keys added by edits are not in it: they
    // are found through their section, which holds a few.
    std::vector<IndexSlot> sectionIndex;
    std::uint32_t indexedSectionCount = 0;
    std::vector<IndexSlot> keyIndex;
    std::unordered_map<std::uint32_t, std::uint32_t> nextDuplicate;  // the key lines of a name after the first
    std::string edits;                                         // bytes of added names and values, encoded
    std::vector<AddedKey> addedKeys;
    std::unordered_map<std::uint32_t, RewrittenLine> rewrittenLines;  // by line
    bool changed = false;

    std::string_view Bytes() const { return borrows ? borrowedBytes : std::string_view(ownedBytes); }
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
LineShape ParseLineAt(const IniModel& m, std::string_view store, std::size_t begin, std::size_t end) {
    const std::string_view bytes = store.substr(begin, end - begin);
    LineShape shape;
    switch (m.encoding) {
        case TextEncoding::Utf16LeWithBom:
        case TextEncoding::Utf16BeWithBom: {
            const bool bigEndian = m.encoding == TextEncoding::Utf16BeWithBom;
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
            if (m.encoding == TextEncoding::EightBit && shape.kind == LineKind::SectionHeader &&
                !IsAscii(bytes.substr(0, shape.nameEnd))) {
                const std::u16string text = DecodeText(bytes, m.encoding);
                shape = ParseLine(text.size(), [&](std::size_t i) { return text[i]; });
                for (std::size_t* offset : {&shape.nameBegin, &shape.nameEnd, &shape.valueBegin, &shape.valueEnd})
                    *offset = EncodeText(std::u16string_view(text).substr(0, *offset), m.encoding).size();
            }
        }
    }
    for (std::size_t* offset : {&shape.nameBegin, &shape.nameEnd, &shape.valueBegin, &shape.valueEnd}) *offset += begin;
    return shape;
}

// --- Names as stored.

std::u16string Decode(const IniModel& m, std::string_view bytes) { return DecodeText(bytes, m.encoding); }

// Calls use(name) with a stored name: its bytes where they are its units, its
// decoded units otherwise.
template <typename Use>
auto UseStoredName(const IniModel& m, std::string_view bytes, Use use) {
    if (CodeUnitSize(m.encoding) == 1 && IsAscii(bytes)) return use(bytes);
    const std::u16string units = Decode(m, bytes);
    return use(std::u16string_view(units));
}

std::string_view Slice(std::string_view store, std::uint32_t begin, std::uint32_t end) {
    return store.substr(begin, end - begin);
}

std::string_view LineName(const IniModel& m, std::uint32_t line) {
    return Slice(m.Bytes(), m.lines[line].nameBegin, m.lines[line].nameEnd);
}

std::string_view SectionName(const IniModel& m, std::uint32_t section) {
    const Section& s = m.sections[section];
    return s.headerLine != None ? LineName(m, s.headerLine) : Slice(m.edits, s.nameBegin, s.nameEnd);
}

std::string_view AddedKeyName(const IniModel& m, const AddedKey& key) {
    return Slice(m.edits, key.nameBegin, key.valueBegin);
}

// Whether a stored name is found by looking up `wanted`, a WantedName: the
// stored name up to its first NUL is the same but for the case of ASCII
// letters. Most names are ASCII, and most differ in their first units.
bool StoredNameMatches(const IniModel& m, std::string_view stored, std::u16string_view wanted) {
    if (CodeUnitSize(m.encoding) == 1) {
        std::size_t i = 0;
        for (; i < stored.size() && i < wanted.size(); ++i) {
            const char16_t unit = UnitOf(stored[i]);
            if (unit >= 0x80) break;
            if (FoldCase(unit) != FoldCase(wanted[i])) return false;
        }
        if (i == wanted.size()) return i == stored.size() || stored[i] == '\0';
        if (i == stored.size()) return false;
    }
    return SameFoldedUnits(CutAtNul(std::u16string_view(Decode(m, stored))), wanted);
}

// Whether two stored names are found by the same lookups.
bool StoredNamesAlike(const IniModel& m, std::string_view first, std::string_view second) {
    return UseStoredName(m, first, [&](auto a) {
        return UseStoredName(m, second, [&](auto b) { return SameFoldedUnits(CutAtNul(a), CutAtNul(b)); });
    });
}

std::uint32_t HashStoredName(const IniModel& m, std::uint64_t seed, std::string_view stored) {
    return UseStoredName(m, stored, [&](auto name) { return HashName(seed, WantedName(name)); });
}

// --- The indexes.

std::size_t SlotsFor(std::size_t count) {
    std::size_t size = 16;
    while (count * 10 > size * 7) size *= 2;
    return size;
}

// The slot of the entry that `matches`, or the free slot where it would go.
// Names are compared only where the hashes agree: a comparison reads the
// line's bytes, far away in memory, while the hash is in the slot.
template <typename Matches>
std::size_t FindSlot(const std::vector<IndexSlot>& slots, std::uint32_t hash, Matches matches) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (slots[i].item != None && !(slots[i].hash == hash && matches(slots[i].item))) i = (i + 1) & mask;
    return i;
}

std::uint32_t SectionHash(const IniModel& m, std::uint32_t section) {
    return HashStoredName(m, 0, SectionName(m, section));
}

// Adds a section to the index unless an earlier one has its name.
void IndexSection(IniModel& m, std::uint32_t section) {
    if (m.sectionIndex.size() < SlotsFor(m.indexedSectionCount + 1)) {
        std::vector<IndexSlot> old = std::move(m.sectionIndex);
        m.sectionIndex.assign(SlotsFor(m.indexedSectionCount + 1), IndexSlot{});
        for (const IndexSlot& entry : old)
            if (entry.item != None)
                m.sectionIndex[FindSlot(m.sectionIndex, entry.hash, [](std::uint32_t) { return false; })] = entry;
    }
    const std::string_view name = SectionName(m, section);
    const std::uint32_t hash = SectionHash(m, section);
    const std::size_t slot = FindSlot(m.sectionIndex, hash, [&](std::uint32_t s) {
        return StoredNamesAlike(m, SectionName(m, s), name);
    });
    if (m.sectionIndex[slot].item != None) return;
    m.sectionIndex[slot] = IndexSlot{section, hash};
    ++m.indexedSectionCount;
}

bool IsLineOf(const IniModel& m, std::uint32_t line, std::uint32_t section) {
    return line >= m.sections[section].firstLine && line < m.sections[section].endLine;
}

// Indexes the key lines of every section read; a later line of a name its
// section has already is kept as a duplicate of the first.
void IndexKeys(IniModel& m, std::size_t keyLineCount) {
    m.keyIndex.assign(SlotsFor(keyLineCount), IndexSlot{});
    for (std::uint32_t s = 0; s < m.readSectionCount; ++s) {
        for (std::uint32_t line = m.sections[s].firstLine; line < m.sections[s].endLine; ++line) {
            if (m.lines[line].kind != LineKind::Key) continue;
            const std::string_view name = LineName(m, line);
            const std::uint32_t hash = HashStoredName(m, KeySeed(s), name);
            const std::size_t slot = FindSlot(m.keyIndex, hash, [&](std::uint32_t l) {
                return IsLineOf(m, l, s) && StoredNamesAlike(m, LineName(m, l), name);
            });
            const std::uint32_t first = m.keyIndex[slot].item;
            if (first == None) {
                m.keyIndex[slot] = IndexSlot{line, hash};
                continue;
            }
            m.lines[line].laterDuplicate = true;
            if (const auto next = m.nextDuplicate.find(first); next != m.nextDuplicate.end())
                m.nextDuplicate[line] = next->second;
            m.nextDuplicate[first] = line;
        }
    }
}

std::uint32_t FindSection(const IniModel& m, std::u16string_view section) {
    const std::u16string_view name = WantedName(section);
    const std::size_t slot = FindSlot(m.sectionIndex, HashName(0, name), [&](std::uint32_t s) {
        return StoredNameMatches(m, SectionName(m, s), name);
    });
    return m.sectionIndex[slot].item;
}

// A key found: a line as read, or a key an edit added.
struct FoundKey {
    std::uint32_t line = None;
    std::uint32_t added = None;
    std::uint32_t previousAdded = None;  // the added key before it in its section
    bool found() const { return line != None || added != None; }
};

// Key lines as read come before the keys added to their section, and a key
// is added only when absent; so the first live line of a name is either the
// first line read, or else an added key.
FoundKey FindKey(const IniModel& m, std::uint32_t section, std::u16string_view wanted) {
    FoundKey found;
    if (section == None) return found;
    const std::u16string_view key = WantedName(wanted);
    if (section < m.readSectionCount) {
        const std::size_t slot = FindSlot(m.keyIndex, HashName(KeySeed(section), key), [&](std::uint32_t l) {
            return IsLineOf(m, l, section) && StoredNameMatches(m, LineName(m, l), key);
        });
        const std::uint32_t line = m.keyIndex[slot].item;
        // Removing a key removes all its lines, so the first tells for all.
        if (line != None && !m.lines[line].removed) {
            found.line = line;
            return found;
        }
    }
    for (std::uint32_t a = m.sections[section].firstAdded; a != None; a = m.addedKeys[a].next) {
        if (StoredNameMatches(m, AddedKeyName(m, m.addedKeys[a]), key)) {
            found.added = a;
            return found;
        }
        found.previousAdded = a;
    }
    return FoundKey{};
}

// The stored text of a key found, and whether its line has '='. A value an
// edit wrote reads as it would from the saved file: without outer blanks.
std::u16string StoredText(const IniModel& m, const FoundKey& key, bool& hasValue) {
    hasValue = true;
    if (key.added != None) {
        const AddedKey& added = m.addedKeys[key.added];
        return std::u16string(TrimBlanks(std::u16string_view(Decode(m, Slice(m.edits, added.valueBegin, added.valueEnd)))));
    }
    const Line& line = m.lines[key.line];
    if (line.rewritten) {
        const RewrittenLine& rewritten = m.rewrittenLines.at(key.line);
        return Decode(m, Slice(m.edits, rewritten.valueBegin, rewritten.valueEnd));
    }
    hasValue = line.hasValue;
    return Decode(m, Slice(m.Bytes(), line.valueBegin, line.valueEnd));
}

// --- Reading the file.

// Byte offset of the first code unit `unit` in [from, end), or end.
std::size_t FindUnit(const IniModel& m, std::size_t from, std::size_t end, char16_t unit) {
    const std::string_view bytes = m.Bytes();
    if (CodeUnitSize(m.encoding) == 1) {
        const void* found = std::memchr(bytes.data() + from, unit, end - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : end;
    }
    const bool bigEndian = m.encoding == TextEncoding::Utf16BeWithBom;
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    for (std::size_t i = from; i < end; i += 2)
        if (bytes[i] == (bigEndian ? high : low) && bytes[i + 1] == (bigEndian ? low : high)) return i;
    return end;
}

// The first line ending in the file decides; CRLF when it has none.
std::u16string_view FindLineBreak(const IniModel& m) {
    const std::size_t step = CodeUnitSize(m.encoding);
    const std::size_t newline = FindUnit(m, m.textBegin, m.textEnd, u'\n');
    if (newline != m.textEnd)
        return newline > m.textBegin && FindUnit(m, newline - step, newline, u'\r') != newline ? u"\r\n" : u"\n";
    if (FindUnit(m, m.textBegin, m.textEnd, u'\r') != m.textEnd) return u"\r";
    return u"\r\n";
}

// Splits the text into lines as the platform does: a line ends at a line
// feed, at a carriage return, or at both together. Calls take(begin,
// contentEnd, next) for each line.
template <typename Take>
void SplitLines(const IniModel& m, Take take) {
    const std::size_t step = CodeUnitSize(m.encoding);
    const std::size_t end = m.textEnd;
    std::size_t nextLineFeed = m.textBegin, nextCarriageReturn = m.textBegin;
    bool looked = false;
    for (std::size_t pos = m.textBegin; pos < end;) {
        if (!looked || nextLineFeed < pos) nextLineFeed = FindUnit(m, pos, end, u'\n');
        if (!looked || nextCarriageReturn < pos) nextCarriageReturn = FindUnit(m, pos, end, u'\r');
        looked = true;
        const std::size_t contentEnd = std::min(nextLineFeed, nextCarriageReturn);
        std::size_t next = contentEnd == end ? end : contentEnd + step;
        if (contentEnd == nextCarriageReturn && next == nextLineFeed && next != end) next += step;
        take(pos, contentEnd, next, nextLineFeed);
        pos = next;
    }
}

IniFile Parse(IniFile file) {
    IniModel& m = ModelOf(file);
    const std::string_view bytes = m.Bytes();
    const DetectedEncoding detected = DetectTextEncoding(bytes);
    m.encoding = detected.encoding;
    m.textBegin = static_cast<std::uint32_t>(detected.bomSize);
    // Past 4 GiB the bytes are kept as they are, and not read as lines.
    std::size_t end = std::min<std::size_t>(bytes.size(), None - 1);
    if ((end - m.textBegin) % CodeUnitSize(m.encoding) != 0) --end;
    m.textEnd = static_cast<std::uint32_t>(end);
    m.lineBreak = FindLineBreak(m);

    std::size_t lineCount = 0;
    SplitLines(m, [&](std::size_t, std::size_t, std::size_t, std::size_t) { ++lineCount; });
    m.lines.reserve(lineCount);
    m.sections.emplace_back();
    std::size_t keyLineCount = 0;
    SplitLines(m, [&](std::size_t begin, std::size_t contentEnd, std::size_t next, std::size_t nextLineFeed) {
        const auto index = static_cast<std::uint32_t>(m.lines.size());
        if (contentEnd == m.textEnd) m.lineWithoutBreak = index;
        // A carriage return alone, not the file's last unit, with no line feed after it.
        if (m.firstCarriageReturnLine == None && nextLineFeed == m.textEnd && contentEnd < m.textEnd &&
            next < m.textEnd)
            m.firstCarriageReturnLine = index;
        const LineShape shape = ParseLineAt(m, m.Bytes(), begin, contentEnd);
        Line line;
        line.begin = static_cast<std::uint32_t>(begin);
        line.nameBegin = static_cast<std::uint32_t>(shape.nameBegin);
        line.nameEnd = static_cast<std::uint32_t>(shape.nameEnd);
        line.valueBegin = static_cast<std::uint32_t>(shape.valueBegin);
        line.valueEnd = static_cast<std::uint32_t>(shape.valueEnd);
        line.kind = shape.kind;
        line.hasValue = shape.hasValue;
        m.lines.push_back(line);
        if (shape.kind == LineKind::SectionHeader) {
            m.sections.back().endLine = index;
            Section section;
            section.headerLine = section.firstLine = section.lastKeyLine = index;
            m.sections.push_back(section);
        } else if (shape.kind == LineKind::Key) {
            m.sections.back().lastKeyLine = index;
            ++keyLineCount;
        }
    });
    m.sections.back().endLine = static_cast<std::uint32_t>(m.lines.size());
    m.readSectionCount = static_cast<std::uint32_t>(m.sections.size());
    m.sectionIndex.assign(SlotsFor(m.readSectionCount), IndexSlot{});
    for (std::uint32_t s = 1; s < m.readSectionCount; ++s) IndexSection(m, s);
    IndexKeys(m, keyLineCount);
    return file;
}

// --- Editing.

// Plain ASCII in a file of one byte per unit is its own encoding.
void AppendEncoded(const IniModel& m, std::string& store, std::u16string_view text) {
    if (CodeUnitSize(m.encoding) == 1) {
        std::size_t ascii = 0;
        while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
        if (ascii == text.size()) {
            const std::size_t at = store.size();
            store.resize(at + text.size());
            for (std::size_t i = 0; i < text.size(); ++i) store[at + i] = static_cast<char>(text[i]);
            return;
        }
    }
    store += EncodeText(text, m.encoding);
}

std::uint32_t EditsSize(const IniModel& m) { return static_cast<std::uint32_t>(m.edits.size()); }

std::uint32_t AddSection(IniModel& m, std::u16string_view name) {
    Section section;
    section.nameBegin = EditsSize(m);
    AppendEncoded(m, m.edits, WantedName(name));
    section.nameEnd = EditsSize(m);
    // A blank line sets the new section apart, unless the file ends with one.
    const Section& lastRead = m.sections[m.readSectionCount - 1];
    const bool endsWithKeysAdded = lastRead.firstAdded != None && lastRead.lastKeyLine == m.lines.size() - 1;
    if (m.sections.size() > m.readSectionCount || endsWithKeysAdded) {
        section.blankLineBefore = true;
    } else if (!m.lines.empty()) {
        const Line& last = m.lines.back();
        section.blankLineBefore = last.removed || last.kind != LineKind::Blank;
    }
    const auto index = static_cast<std::uint32_t>(m.sections.size());
    m.sections.push_back(section);
    IndexSection(m, index);
    m.changed = true;
    return index;
}

void RemoveKey(IniModel& m, std::uint32_t section, std::u16string_view key, bool& removed) {
    const FoundKey found = FindKey(m, section, key);
    removed = found.found();
    if (!removed) return;
    m.changed = true;
    if (found.line != None) {
        // Every line of the key goes: a reader sees only the first, but a
        // later one would come to light once the first is gone.
        for (std::uint32_t line = found.line; line != None;) {
            m.lines[line].removed = true;
            const auto next = m.nextDuplicate.find(line);
            line = next == m.nextDuplicate.end() ? None : next->second;
        }
        return;
    }
    Section& s = m.sections[section];
    const std::uint32_t next = m.addedKeys[found.added].next;
    if (found.previousAdded == None) s.firstAdded = next; else m.addedKeys[found.previousAdded].next = next;
    if (s.lastAdded == found.added) s.lastAdded = found.previousAdded;
}

// A key line written again keeps its bytes but for its value, which takes the
// place of the old one (outer blanks aside); a line without '=' gets one.
void RewriteLine(IniModel& m, std::uint32_t index, std::u16string_view storedText) {
    Line& line = m.lines[index];
    const std::uint32_t end = index + 1 < m.lines.size() ? m.lines[index + 1].begin : m.textEnd;
    std::string_view bytes = Slice(m.Bytes(), line.begin, end);
    std::size_t valueBegin = line.valueBegin - line.begin, valueEnd = line.valueEnd - line.begin;
    bool hasValue = line.hasValue;
    if (line.rewritten) {
        const RewrittenLine& rewritten = m.rewrittenLines.at(index);
        bytes = Slice(m.edits, rewritten.begin, rewritten.end);
        valueBegin = rewritten.valueBegin - rewritten.begin;
        valueEnd = rewritten.valueEnd - rewritten.begin;
        hasValue = true;
    }
    std::string text(bytes.substr(0, valueBegin));
    if (!hasValue) AppendEncoded(m, text, u"=");
    AppendEncoded(m, text, storedText);
    text += bytes.substr(valueEnd);
    RewrittenLine rewritten;
    rewritten.begin = EditsSize(m);
    m.edits += text;
    rewritten.end = EditsSize(m);
    const LineShape shape = ParseLineAt(m, m.edits, rewritten.begin, rewritten.end);
    rewritten.valueBegin = static_cast<std::uint32_t>(shape.valueBegin);
    rewritten.valueEnd = static_cast<std::uint32_t>(shape.valueEnd);
    m.rewrittenLines[index] = rewritten;
    line.rewritten = true;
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
    const FoundKey found = FindKey(m, section, key);
    if (found.found()) {
        bool hasValue = false;
        if (StoredText(m, found, hasValue) == storedText && hasValue) return;
        m.changed = true;
        if (found.line != None) {
            RewriteLine(m, found.line, storedText);
        } else {
            AddedKey& added = m.addedKeys[found.added];
            const std::u16string text =
                WithOuterBlanksOf(Decode(m, Slice(m.edits, added.valueBegin, added.valueEnd)), storedText);
            const std::string name(AddedKeyName(m, added));
            added.nameBegin = EditsSize(m);
            m.edits += name;
            added.valueBegin = EditsSize(m);
            AppendEncoded(m, m.edits, text);
            added.valueEnd = EditsSize(m);
        }
        return;
    }
    m.changed = true;
    AddedKey added;
    added.nameBegin = EditsSize(m);
    AppendEncoded(m, m.edits, WantedName(key));
    added.valueBegin = EditsSize(m);
    AppendEncoded(m, m.edits, storedText);
    added.valueEnd = EditsSize(m);
    const auto index = static_cast<std::uint32_t>(m.addedKeys.size());
    m.addedKeys.push_back(added);
    Section& s = m.sections[section];
    if (s.lastAdded == None) s.firstAdded = index; else m.addedKeys[s.lastAdded].next = index;
    s.lastAdded = index;
}

// --- Saving.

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
    const std::string_view bytes = m.Bytes();
    const std::string encodedBreak = EncodeText(m.lineBreak, m.encoding);
    const std::string carriageReturn = EncodeText(u"\r", m.encoding);
    const std::string equals = EncodeText(u"=", m.encoding);
    const std::string open = EncodeText(u"[", m.encoding);
    const std::string close = EncodeText(u"]", m.encoding);
    const auto breakAfter = [&](std::uint32_t line) -> std::string_view {
        return line != None && m.firstCarriageReturnLine != None && line >= m.firstCarriageReturnLine ? carriageReturn
                                                                                                     : encodedBreak;
    };
    bool breakOwed = false;
    const auto startLine = [&] {
        if (breakOwed) out.Add(breakAfter(m.lineWithoutBreak));
        breakOwed = false;
    };
    const auto addKeys = [&](const Section& section, std::string_view lineBreak) {
        for (std::uint32_t a = section.firstAdded; a != None; a = m.addedKeys[a].next) {
            const AddedKey& key = m.addedKeys[a];
            startLine();
            out.Add(AddedKeyName(m, key));
            out.Add(equals);
            out.Add(Slice(m.edits, key.valueBegin, key.valueEnd));
            out.Add(lineBreak);
        }
    };

    out.Add(bytes.substr(0, m.textBegin));
    for (std::uint32_t s = 0; s < m.readSectionCount; ++s) {
        const Section& section = m.sections[s];
        for (std::uint32_t l = section.firstLine; l < section.endLine; ++l) {
            const Line& line = m.lines[l];
            const std::uint32_t end = l + 1 < m.lines.size() ? m.lines[l + 1].begin : m.textEnd;
            if (!line.removed) {
                startLine();
                if (line.rewritten) {
                    const RewrittenLine& rewritten = m.rewrittenLines.at(l);
                    out.Add(Slice(m.edits, rewritten.begin, rewritten.end));
                } else {
                    out.Add(Slice(bytes, line.begin, end));
                }
                breakOwed = l == m.lineWithoutBreak;
            }
            if (l == section.lastKeyLine) addKeys(section, breakAfter(l));
        }
    }
    const std::string_view lineBreak = breakAfter(m.lines.empty() ? None : static_cast<std::uint32_t>(m.lines.size() - 1));
    for (std::uint32_t s = m.readSectionCount; s < m.sections.size(); ++s) {
        const Section& section = m.sections[s];
        if (section.blankLineBefore) {
            startLine();
            out.Add(lineBreak);
        }
        startLine();
        out.Add(open);
        out.Add(Slice(m.edits, section.nameBegin, section.nameEnd));
        out.Add(close);
        out.Add(lineBreak);
        addKeys(section, lineBreak);
    }
    out.Add(bytes.substr(m.textEnd));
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
    IniFile file;
    ModelOf(file).ownedBytes = std::move(bytes);
    return Parse(std::move(file));
}

IniFile ParseIniFileView(std::string_view bytes) {
    IniFile file;
    ModelOf(file).borrowedBytes = bytes;
    ModelOf(file).borrows = true;
    return Parse(std::move(file));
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
TextEncoding IniFileEncoding(const IniFile& file) { return ModelOf(file).encoding; }
std::u16string_view IniFileLineBreak(const IniFile& file) { return ModelOf(file).lineBreak; }
std::string_view IniFileBytes(const IniFile& file) { return ModelOf(file).Bytes(); }

IniSectionRef FindIniSection(const IniFile& file, std::u16string_view section) {
    return {FindSection(ModelOf(file), section)};
}

IniSectionRef AddIniSection(IniFile& file, std::u16string_view section) {
    IniModel& m = ModelOf(file);
    const std::uint32_t found = FindSection(m, section);
    return {found != None ? found : AddSection(m, section)};
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, IniSectionRef section, std::u16string_view key) {
    const IniModel& m = ModelOf(file);
    const FoundKey found = FindKey(m, section.index, key);
    if (!found.found()) return std::nullopt;
    bool hasValue = false;
    return StoredText(m, found, hasValue);
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                std::u16string_view key) {
    return FindIniStoredText(file, FindIniSection(file, section), key);
}

std::u16string ReadIniText(const IniFile& file, IniSectionRef section, std::u16string_view key,
                           std::u16string_view defaultText) {
    const IniModel& m = ModelOf(file);
    const FoundKey found = FindKey(m, section.index, key);
    if (!found.found()) return std::u16string(defaultText);
    bool hasValue = false;
    const std::u16string stored = StoredText(m, found, hasValue);
    // A key line without '=' has no value, and the platform gives the default.
    if (!hasValue) return std::u16string(defaultText);
    std::u16string_view value = CutAtNul(std::u16string_view(stored));
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return std::u16string(value);
}

std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText) {
    return ReadIniText(file, FindIniSection(file, section), key, defaultText);
}

std::int32_t ReadIniInteger(const IniFile& file, IniSectionRef section, std::u16string_view key,
                            std::int32_t defaultValue) {
    const std::optional<std::u16string> stored = FindIniStoredText(file, section, key);
    return stored ? ParseInteger(*stored, defaultValue) : defaultValue;
}

std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue) {
    return ReadIniInteger(file, FindIniSection(file, section), key, defaultValue);
}

bool RemoveIniKey(IniFile& file, IniSectionRef section, std::u16string_view key) {
    bool removed = false;
    RemoveKey(ModelOf(file), section.index, key, removed);
    return removed;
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
    const IniModel& m = ModelOf(file);
    std::vector<std::u16string> names;
    for (std::uint32_t s = 1; s < m.sections.size(); ++s) {
        const std::u16string name = Decode(m, SectionName(m, s));
        // A later section of a name is out of reach, and not listed.
        if (FindSection(m, name) == s) names.emplace_back(WantedName(std::u16string_view(name)));
    }
    return names;
}

std::vector<std::u16string> ReadIniKeyNames(const IniFile& file, std::u16string_view section) {
    const IniModel& m = ModelOf(file);
    std::vector<std::u16string> names;
    const std::uint32_t s = FindSection(m, section);
    if (s == None) return names;
    // A key is listed where a look-up of its name finds it.
    const auto list = [&](std::string_view stored, std::uint32_t line, std::uint32_t added) {
        const std::u16string name = Decode(m, stored);
        const FoundKey found = FindKey(m, s, name);
        if (found.line == line && found.added == added) names.emplace_back(WantedName(std::u16string_view(name)));
    };
    if (s < m.readSectionCount)
        for (std::uint32_t l = m.sections[s].firstLine; l < m.sections[s].endLine; ++l)
            if (m.lines[l].kind == LineKind::Key && !m.lines[l].removed) list(LineName(m, l), l, None);
    for (std::uint32_t a = m.sections[s].firstAdded; a != None; a = m.addedKeys[a].next)
        list(AddedKeyName(m, m.addedKeys[a]), None, a);
    return names;
}
