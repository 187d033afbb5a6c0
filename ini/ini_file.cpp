#include "ini/ini_file.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "ini/ini_lines.h"

namespace {

// No line, section or added key. Offsets, lines and sections are counted in
// 32 bits: a file would need more than 4 GiB to hold more.
constexpr std::uint32_t None = 0xFFFFFFFF;

// A line as read: where it starts (it runs to the next line's start, its line
// ending included) and what kind it is. Its name and value are read again
// from its bytes when asked for, so that a long file costs little memory.
struct Line {
    std::uint32_t begin = 0;
    IniLineKind kind = IniLineKind::Blank;
};

// A section as read; sections[0] holds the lines before the first header.
struct SectionRead {
    std::uint32_t headerLine = None;
    std::uint32_t firstLine = 0, endLine = 0;
    std::uint32_t lastKeyLine = None;  // keys added to it go after this line: its last key line, or its header
};

// An index of names: open addressing with linear probing over a power of two
// of slots, at most three quarters full. A slot holds what the name stands
// for (a section, a name's number; None when free) and the name's hash.
struct IndexSlot {
    std::uint32_t item = None;
    std::uint32_t hash = 0;
};

struct NameIndex {
    std::vector<IndexSlot> slots;
    std::uint32_t count = 0;
};

}  // namespace

// The file as read, never changed once parsed.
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
    // The first section of each folded name. Keys are found by reading their
    // section's lines, as the platform does; long sections are gone through
    // in one walk instead.
    NameIndex sectionIndex;
};

namespace {

enum class LineEdit : std::uint8_t { AsRead, Removed, Rewritten };

// A key added by an edit. Its value is encoded in IniModel::edits, unless it
// is a value copied from a line of the file as read, whose bytes it then
// refers to. Many added keys share a few names: each name is kept once. A
// removed one stays in its place, so that the others keep theirs.
struct AddedKey {
    std::uint32_t name : 30 = 0;  // into IniModel::addedKeyNames
    std::uint32_t valueInFile : 1 = 0;
    std::uint32_t removed : 1 = 0;
    std::uint32_t valueBegin = 0, valueEnd = 0;
};

// The keys added to a section lie together in IniModel::addedKeys, in order.
struct AddedKeyRun {
    std::uint32_t first = 0, count = 0;
};

struct AddedSection {
    std::uint32_t nameBegin = 0, nameEnd = 0;  // in IniModel::edits
    bool blankLineBefore = false;              // set apart from what comes before by a blank line
};

}  // namespace

// The edits made since the file was read. Sections are numbered as read,
// then the added ones; a section is never removed.
struct IniModel {
    std::unique_ptr<const ParsedFile> read;
    std::vector<LineEdit> lineEdits;  // by line; empty until a line is edited
    std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> rewrittenLines;  // bytes in edits
    // Deques, as they grow without moving what they hold: a long list of
    // additions is written to memory once.
    std::deque<AddedSection> addedSections;
    NameIndex addedSectionIndex;
    std::deque<AddedKeyRun> addedKeysOf;  // by section; grown as keys are added
    std::deque<AddedKey> addedKeys;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> addedKeyNames;  // bytes in edits
    NameIndex addedKeyNameIndex;
    std::string edits;  // bytes of added names and values, and of rewritten lines, encoded
    bool changed = false;
};


namespace {

// --- Names.

char16_t UnitOf(char byte) { return static_cast<unsigned char>(byte); }

// A name as the platform looks it up: up to the first NUL, without the
// blanks around it. A key or section written under a name gets this name too,
// so that it is found again under the name it was written with.
std::u16string_view WantedName(std::u16string_view name) { return TrimIniBlanks(CutIniTextAtNul(name)); }

// The hash of a name as looked up.
std::uint32_t HashName(std::u16string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char16_t c : name) {
        hash ^= FoldIniCase(c);
        hash *= 1099511628211ull;
    }
    // Mixed once more, so that the low bits that pick a slot depend on every unit.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash);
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
            if (FoldIniCase(unit) != FoldIniCase(wanted[i])) return false;
        }
        if (i == wanted.size()) return i == stored.size() || stored[i] == '\0';
        if (i == stored.size()) return false;
    }
    return SameIniName(DecodeText(stored, encoding), wanted);
}

// Plain ASCII in a file of one byte per unit is its own encoding.
bool EncodesAsItself(TextEncoding encoding, std::u16string_view text) {
    return CodeUnitSize(encoding) == 1 && std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// Whether `stored` is `text` encoded, byte for byte.
bool IsEncodingOf(TextEncoding encoding, std::string_view stored, std::u16string_view text) {
    if (EncodesAsItself(encoding, text))
        return std::equal(text.begin(), text.end(), stored.begin(), stored.end(),
                          [](char16_t c, char byte) { return c == UnitOf(byte); });
    return stored == EncodeText(text, encoding);
}

std::string_view Slice(std::string_view store, std::uint32_t begin, std::uint32_t end) {
    return store.substr(begin, end - begin);
}

// --- The file as read.

std::uint32_t ReadSectionCount(const IniModel& m) { return static_cast<std::uint32_t>(m.read->sections.size()); }
std::uint32_t LineCount(const IniModel& m) { return static_cast<std::uint32_t>(m.read->lines.size()); }

std::uint32_t LineEnd(const ParsedFile& p, std::uint32_t line) {
    return line + 1 < p.lines.size() ? p.lines[line + 1].begin : p.textEnd;
}

// What a line holds, read again from its bytes. Its content is taken to run
// to the next line, line ending included: a line ending reads as blanks.
IniLine ReadLine(const ParsedFile& p, std::uint32_t line) {
    IniLine read;
    read.begin = p.lines[line].begin;
    read.contentEnd = read.next = LineEnd(p, line);
    ReadIniLineContent(p.encoding, p.bytes, read);
    return read;
}

std::string_view NameOf(std::string_view bytes, const IniLine& line) {
    return bytes.substr(line.nameBegin, line.nameEnd - line.nameBegin);
}

std::string_view SectionName(const IniModel& m, std::uint32_t section) {
    const ParsedFile& p = *m.read;
    if (section < p.sections.size())
        return p.sections[section].headerLine == None ? std::string_view()
                                                       : NameOf(p.bytes, ReadLine(p, p.sections[section].headerLine));
    const AddedSection& added = m.addedSections[section - p.sections.size()];
    return Slice(m.edits, added.nameBegin, added.nameEnd);
}

std::string_view AddedKeyName(const IniModel& m, std::uint32_t added) {
    const auto [begin, end] = m.addedKeyNames[m.addedKeys[added].name];
    return Slice(m.edits, begin, end);
}

std::string_view AddedKeyValue(const IniModel& m, std::uint32_t added) {
    const AddedKey& key = m.addedKeys[added];
    return Slice(key.valueInFile ? m.read->bytes : std::string_view(m.edits), key.valueBegin, key.valueEnd);
}

// What an index holds under that hash and `matches`, or None. Names are
// compared only where the hashes agree.
template <typename Matches>
std::uint32_t FindInIndex(const NameIndex& index, std::uint32_t hash, Matches matches) {
    if (index.slots.empty()) return None;
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t i = hash & mask; index.slots[i].item != None; i = (i + 1) & mask)
        if (index.slots[i].hash == hash && matches(index.slots[i].item)) return index.slots[i].item;
    return None;
}

void PlaceInSlots(std::vector<IndexSlot>& slots, IndexSlot slot) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots[i].item != None) i = (i + 1) & mask;
    slots[i] = slot;
}

void InsertInIndex(NameIndex& index, IndexSlot slot) {
    if ((index.count + 1) * 4 > index.slots.size() * 3) {
        std::vector<IndexSlot> old = std::move(index.slots);
        index.slots.assign(std::max<std::size_t>(16, 2 * old.size()), IndexSlot{});
        for (const IndexSlot& placed : old)
            if (placed.item != None) PlaceInSlots(index.slots, placed);
    }
    PlaceInSlots(index.slots, slot);
    ++index.count;
}

// The section of that name in an index, or None: a comparison reads the
// header line again.
std::uint32_t FindSectionIn(const IniModel& m, const NameIndex& index, std::u16string_view name, std::uint32_t hash) {
    return FindInIndex(index, hash, [&](std::uint32_t section) {
        return StoredNameMatches(m.read->encoding, SectionName(m, section), name);
    });
}

std::uint32_t FindSection(const IniModel& m, std::u16string_view section) {
    const std::u16string_view name = WantedName(section);
    const std::uint32_t hash = HashName(name);
    const std::uint32_t found = FindSectionIn(m, m.read->sectionIndex, name, hash);
    return found != None ? found : FindSectionIn(m, m.addedSectionIndex, name, hash);
}

void ParseLines(IniModel& m, ParsedFile& p) {
    IniLineReader reader = StartIniLines(p.bytes);
    p.encoding = reader.encoding;
    p.textBegin = static_cast<std::uint32_t>(reader.textBegin);
    p.textEnd = static_cast<std::uint32_t>(reader.textEnd);
    p.lineBreak = FindIniLineBreak(reader);

    std::size_t lineCount = 0;
    IniLine line;
    for (IniLineReader counter = reader; SplitIniLine(counter, line);) ++lineCount;
    p.lines.reserve(lineCount);
    p.sections.emplace_back();
    while (ReadIniLine(reader, line)) {
        const auto index = static_cast<std::uint32_t>(p.lines.size());
        if (line.contentEnd == p.textEnd) p.lineWithoutBreak = index;
        // A carriage return alone, not the file's last unit, with no line feed after it.
        if (p.firstCarriageReturnLine == None && reader.nextLineFeed == p.textEnd && line.contentEnd < p.textEnd &&
            line.next < p.textEnd)
            p.firstCarriageReturnLine = index;
        p.lines.push_back(Line{static_cast<std::uint32_t>(line.begin), line.kind});
        if (line.kind == IniLineKind::SectionHeader) {
            p.sections.back().endLine = index;
            SectionRead section;
            section.headerLine = section.firstLine = section.lastKeyLine = index;
            p.sections.push_back(section);
        } else if (line.kind == IniLineKind::Key) {
            p.sections.back().lastKeyLine = index;
        }
    }
    p.sections.back().endLine = static_cast<std::uint32_t>(p.lines.size());

    // The first section of each name goes into the index; a later one is out
    // of reach. (Its hash is that of the name a look-up would ask for.)
    std::u16string units;
    for (std::uint32_t s = 1; s < p.sections.size(); ++s) {
        const std::u16string_view name = DecodeIniName(p.encoding, SectionName(m, s), units);
        const std::uint32_t hash = HashName(TrimIniBlanks(name));
        if (FindSectionIn(m, p.sectionIndex, name, hash) == None) InsertInIndex(p.sectionIndex, IndexSlot{s, hash});
    }
}

// Makes the bytes of `parsed` the file's, as read, and reads them.
void ReadInto(IniModel& m, std::unique_ptr<ParsedFile> parsed) {
    ParsedFile& p = *parsed;
    m.read = std::move(parsed);
    ParseLines(m, p);
}

IniFile ParseInto(std::unique_ptr<ParsedFile> parsed) {
    IniFile file;
    ReadInto(ModelOf(file), std::move(parsed));
    return file;
}

// --- Keys.

LineEdit EditOf(const IniModel& m, std::uint32_t line) {
    return m.lineEdits.empty() ? LineEdit::AsRead : m.lineEdits[line];
}

// Calls visit(key, stored name) for each live key of a section: its key
// lines in file order, then its added keys; stops when visit returns true.
template <typename Visit>
void ForEachKey(const IniModel& m, std::uint32_t section, Visit visit) {
    const ParsedFile& p = *m.read;
    if (section == None) return;
    if (section < p.sections.size()) {
        for (std::uint32_t l = p.sections[section].firstLine; l < p.sections[section].endLine; ++l)
            if (p.lines[l].kind == IniLineKind::Key && EditOf(m, l) != LineEdit::Removed &&
                visit(IniKeyRef{section, l}, NameOf(p.bytes, ReadLine(p, l))))
                return;
    }
    if (section < m.addedKeysOf.size())
        for (std::uint32_t k = 0; k < m.addedKeysOf[section].count; ++k)
            if (const std::uint32_t a = m.addedKeysOf[section].first + k;
                !m.addedKeys[a].removed && visit(IniKeyRef{section, LineCount(m) + k}, AddedKeyName(m, a)))
                return;
}

// The first live key of that name, as the platform's reader finds it.
IniKeyRef FindKey(const IniModel& m, std::uint32_t section, std::u16string_view wanted) {
    const std::u16string_view key = WantedName(wanted);
    IniKeyRef found;
    ForEachKey(m, section, [&](IniKeyRef candidate, std::string_view name) {
        if (!StoredNameMatches(m.read->encoding, name, key)) return false;
        found = candidate;
        return true;
    });
    return found;
}

// An added key is known by its place among those of its section.
bool IsAddedKey(const IniModel& m, IniKeyRef key) { return key.item >= LineCount(m); }
std::uint32_t AddedKeyIndex(const IniModel& m, IniKeyRef key) {
    return m.addedKeysOf[key.section].first + (key.item - LineCount(m));
}

// A key line as it stands now: as read, or as an edit rewrote it; `bytes`
// is where its offsets point.
IniLine CurrentLine(const IniModel& m, std::uint32_t index, std::string_view& bytes) {
    if (EditOf(m, index) != LineEdit::Rewritten) {
        bytes = m.read->bytes;
        return ReadLine(*m.read, index);
    }
    const auto [begin, end] = m.rewrittenLines.at(index);
    IniLine line{begin, end, end};
    ReadIniLineContent(m.read->encoding, m.edits, line);
    bytes = m.edits;
    return line;
}

// The stored text of a key found, and whether its line has '='. A value an
// edit wrote reads as it would from the saved file: without outer blanks.
std::u16string StoredText(const IniModel& m, IniKeyRef key, bool& hasValue) {
    const ParsedFile& p = *m.read;
    hasValue = true;
    if (IsAddedKey(m, key)) {
        return std::u16string(
            TrimIniBlanks(std::u16string_view(DecodeText(AddedKeyValue(m, AddedKeyIndex(m, key)), p.encoding))));
    }
    std::string_view bytes;
    const IniLine line = CurrentLine(m, key.item, bytes);
    hasValue = line.hasValue;
    return DecodeText(bytes.substr(line.valueBegin, line.valueEnd - line.valueBegin), p.encoding);
}

// --- Editing.

void AppendEncoded(TextEncoding encoding, std::string& store, std::u16string_view text) {
    if (EncodesAsItself(encoding, text)) {
        const std::size_t at = store.size();
        store.resize(at + text.size());
        std::transform(text.begin(), text.end(), store.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char16_t c) { return static_cast<char>(c); });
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

bool HasAddedKeys(const IniModel& m, std::uint32_t section) {
    if (section >= m.addedKeysOf.size()) return false;
    const AddedKeyRun& run = m.addedKeysOf[section];
    for (std::uint32_t k = 0; k < run.count; ++k)
        if (!m.addedKeys[run.first + k].removed) return true;
    return false;
}

std::uint32_t AddSection(IniModel& m, std::u16string_view name) {
    const ParsedFile& p = *m.read;
    AddedSection section;
    section.nameBegin = EditsSize(m);
    AppendEncoded(p.encoding, m.edits, WantedName(name));
    section.nameEnd = EditsSize(m);
    // A blank line sets the new section apart, unless the file ends with one.
    const std::size_t lastRead = p.sections.size() - 1;
    const bool endsWithKeysAdded = HasAddedKeys(m, static_cast<std::uint32_t>(lastRead)) &&
                                   p.sections[lastRead].lastKeyLine == p.lines.size() - 1;
    if (!m.addedSections.empty() || endsWithKeysAdded) {
        section.blankLineBefore = true;
    } else if (!p.lines.empty()) {
        section.blankLineBefore =
            EditOf(m, LineCount(m) - 1) == LineEdit::Removed || p.lines.back().kind != IniLineKind::Blank;
    }
    const auto index = static_cast<std::uint32_t>(p.sections.size() + m.addedSections.size());
    m.addedSections.push_back(section);
    InsertInIndex(m.addedSectionIndex, IndexSlot{index, HashName(WantedName(name))});
    m.changed = true;
    return index;
}

// Removes one key: a key line, or a key an edit added.
void RemoveKey(IniModel& m, IniKeyRef key) {
    if (key.section == None) return;
    if (!IsAddedKey(m, key)) {
        MarkLine(m, key.item, LineEdit::Removed);
        return;
    }
    m.addedKeys[AddedKeyIndex(m, key)].removed = true;
    m.changed = true;
}

// A key line written again keeps its bytes but for its value, which takes the
// place of the old one (outer blanks aside); a line without '=' gets one.
void RewriteLine(IniModel& m, std::uint32_t index, std::u16string_view storedText) {
    std::string_view bytes;
    const IniLine line = CurrentLine(m, index, bytes);
    std::string text(bytes.substr(line.begin, line.valueBegin - line.begin));
    if (!line.hasValue) AppendEncoded(m.read->encoding, text, u"=");
    AppendEncoded(m.read->encoding, text, storedText);
    text += bytes.substr(line.valueEnd, line.contentEnd - line.valueEnd);
    const std::uint32_t begin = EditsSize(m);
    m.edits += text;
    m.rewrittenLines[index] = {begin, EditsSize(m)};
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

// The number of a key name, kept once however many keys are added under it.
std::uint32_t AddedKeyNameNumber(IniModel& m, std::u16string_view key) {
    const std::u16string_view wanted = WantedName(key);
    const std::uint32_t hash = HashName(wanted);
    const std::uint32_t known = FindInIndex(m.addedKeyNameIndex, hash, [&](std::uint32_t number) {
        const auto [begin, end] = m.addedKeyNames[number];
        return IsEncodingOf(m.read->encoding, Slice(m.edits, begin, end), wanted);
    });
    if (known != None) return known;
    const auto number = static_cast<std::uint32_t>(m.addedKeyNames.size());
    const std::uint32_t begin = EditsSize(m);
    AppendEncoded(m.read->encoding, m.edits, wanted);
    m.addedKeyNames.emplace_back(begin, EditsSize(m));
    InsertInIndex(m.addedKeyNameIndex, IndexSlot{number, hash});
    return number;
}

// Adds a key, its value given, after the keys of its section. When keys have
// been added to another section since, this section's keys move to the end
// first, so that they stay together (the conversion adds all keys of a
// section before going on to the next).
void AddKey(IniModel& m, std::uint32_t section, std::u16string_view key, AddedKey added) {
    added.name = AddedKeyNameNumber(m, key) & 0x3FFFFFFF;
    if (m.addedKeysOf.size() <= section) m.addedKeysOf.resize(section + 1);
    AddedKeyRun& run = m.addedKeysOf[section];
    const auto end = static_cast<std::uint32_t>(m.addedKeys.size());
    if (run.count == 0) {
        run.first = end;
    } else if (run.first + run.count != end) {
        for (std::uint32_t k = 0; k < run.count; ++k) m.addedKeys.push_back(AddedKey(m.addedKeys[run.first + k]));
        run.first = end;
    }
    m.addedKeys.push_back(added);
    ++run.count;
    m.changed = true;
}

void WriteText(IniModel& m, std::uint32_t section, std::u16string_view key, std::u16string_view storedText) {
    if (section == None) return;
    const TextEncoding encoding = m.read->encoding;
    const IniKeyRef found = FindKey(m, section, key);
    if (found.section != None) {
        bool hasValue = false;
        if (StoredText(m, found, hasValue) == storedText && hasValue) return;
        m.changed = true;
        if (!IsAddedKey(m, found)) {
            RewriteLine(m, found.item, storedText);
            return;
        }
        const std::uint32_t added = AddedKeyIndex(m, found);
        const std::u16string text = WithOuterBlanksOf(DecodeText(AddedKeyValue(m, added), encoding), storedText);
        m.addedKeys[added].valueBegin = EditsSize(m);
        AppendEncoded(encoding, m.edits, text);
        m.addedKeys[added].valueEnd = EditsSize(m);
        m.addedKeys[added].valueInFile = false;
        return;
    }
    AddedKey added;
    added.valueBegin = EditsSize(m);
    AppendEncoded(encoding, m.edits, storedText);
    added.valueEnd = EditsSize(m);
    AddKey(m, section, key, added);
}

// Makes a key absent from the section hold the stored text of a key line as
// read, referring to its bytes.
void CopyKeyLine(IniModel& m, std::uint32_t section, std::u16string_view key, std::uint32_t line) {
    const IniLine read = ReadLine(*m.read, line);
    AddedKey added;
    added.valueBegin = static_cast<std::uint32_t>(read.valueBegin);
    added.valueEnd = static_cast<std::uint32_t>(read.valueEnd);
    added.valueInFile = true;
    AddKey(m, section, key, added);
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
        const AddedKeyRun& run = m.addedKeysOf[section];
        for (std::uint32_t a = run.first; a != run.first + run.count; ++a) {
            if (m.addedKeys[a].removed) continue;
            startLine();
            out.Add(AddedKeyName(m, a));
            out.Add(equals);
            out.Add(AddedKeyValue(m, a));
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
                    const auto [begin, end] = m.rewrittenLines.at(l);
                    out.Add(Slice(m.edits, begin, end));
                } else {
                    out.Add(Slice(p.bytes, p.lines[l].begin, LineEnd(p, l)));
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

}  // namespace

IniFile::IniFile() : model(std::make_unique<IniModel>()) { ReadInto(*model, std::make_unique<ParsedFile>()); }
IniFile::IniFile(IniFile&& other) noexcept = default;
IniFile& IniFile::operator=(IniFile&& other) noexcept = default;
IniFile::~IniFile() = default;

IniModel& ModelOf(IniFile& file) { return *file.model; }
const IniModel& ModelOf(const IniFile& file) { return *file.model; }

IniFile ParseIniFile(std::string bytes) {
    auto parsed = std::make_unique<ParsedFile>();
    parsed->ownedBytes = std::move(bytes);
    parsed->bytes = parsed->ownedBytes;
    return ParseInto(std::move(parsed));
}

IniFile ParseIniFileView(std::string_view bytes) {
    auto parsed = std::make_unique<ParsedFile>();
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

void VisitIniKeys(const IniFile& file, IniSectionRef section,
                  const std::function<void(IniKeyRef key, std::u16string_view name)>& visit) {
    const IniModel& m = ModelOf(file);
    std::u16string units;
    ForEachKey(m, section.index, [&](IniKeyRef key, std::string_view name) {
        visit(key, DecodeIniName(m.read->encoding, name, units));
        return false;
    });
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, IniKeyRef key) {
    if (key.section == None) return std::nullopt;
    bool hasValue = false;
    return StoredText(ModelOf(file), key, hasValue);
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                std::u16string_view key) {
    return FindIniStoredText(file, FindIniKey(file, FindIniSection(file, section), key));
}

std::u16string ReadIniText(const IniFile& file, IniKeyRef key, std::u16string_view defaultText) {
    if (key.section == None) return std::u16string(defaultText);
    bool hasValue = false;
    const std::u16string stored = StoredText(ModelOf(file), key, hasValue);
    // A key line without '=' has no value, and the platform gives the default.
    return std::u16string(hasValue ? IniTextOf(stored) : defaultText);
}

std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText) {
    return ReadIniText(file, FindIniKey(file, FindIniSection(file, section), key), defaultText);
}

std::int32_t ReadIniInteger(const IniFile& file, IniKeyRef key, std::int32_t defaultValue) {
    const std::optional<std::u16string> stored = FindIniStoredText(file, key);
    return stored ? IniIntegerOf(*stored, defaultValue) : defaultValue;
}

std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue) {
    return ReadIniInteger(file, FindIniKey(file, FindIniSection(file, section), key), defaultValue);
}

void RemoveIniKey(IniFile& file, IniKeyRef key) { RemoveKey(ModelOf(file), key); }

bool RemoveIniKey(IniFile& file, IniSectionRef section, std::u16string_view key) {
    // Every line of the key goes: a reader sees only the first, but a later
    // one would come to light once the first is gone.
    IniModel& m = ModelOf(file);
    const std::u16string_view name = WantedName(key);
    std::vector<IniKeyRef> found;
    ForEachKey(m, section.index, [&](IniKeyRef candidate, std::string_view stored) {
        if (StoredNameMatches(m.read->encoding, stored, name)) found.push_back(candidate);
        return false;
    });
    for (const IniKeyRef line : found) RemoveKey(m, line);
    return !found.empty();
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

void CopyIniKey(IniFile& file, IniKeyRef from, IniSectionRef to, std::u16string_view key) {
    IniModel& m = ModelOf(file);
    if (from.section == None || to.index == None) return;
    if (IsAddedKey(m, from) || EditOf(m, from.item) == LineEdit::Rewritten ||
        FindKey(m, to.index, key).section != None) {
        bool hasValue = false;
        WriteText(m, to.index, key, StoredText(m, from, hasValue));
    } else {
        CopyKeyLine(m, to.index, key, from.item);
    }
}
