#include "conversion/read_back_check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "ini/ini_lines.h"

namespace {

using Check = ReadBackCheck;

// The two layouts, spelled here on their own: the check must not take them
// from the conversion it checks.
constexpr std::u16string_view GeneralSection = u"General";
constexpr std::u16string_view SettingsSection = u"Settings";
constexpr std::u16string_view CountKey = u"Count";
constexpr std::u16string_view EntrySectionPrefix = u"Program";
constexpr std::u16string_view ObsoleteColumns[] = {u"Column1", u"Column2", u"Column3"};
constexpr std::u16string_view OldKeyPrefixes[] = {u"Name", u"Editor", u"Param", u"Mode", u"Type"};
constexpr std::u16string_view NewKeys[] = {u"Name", u"Path", u"Param", u"Mode", u"Type"};
constexpr std::size_t KeysPerEntry = std::size(NewKeys);
constexpr std::size_t ModeKey = 3;
// A Count above this is taken for a damaged file, which is never written.
constexpr std::int32_t LargestCount = 1'000'000;
// Sections added are made and compared this many bytes or so at a time.
constexpr std::size_t MadeBytes = 32 * 1024;

constexpr std::u16string_view NotReadBack = u"the new file did not read back as the old one: ";

// ---- Readers of its own: an entry's index, an integer, a text's emptiness.

// The index of "<prefix><index>" below `entries`, as the conversion composes
// such names: the prefix's letters in either case, then plain decimal with no
// sign and no leading zero, up to the first NUL, where a look-up ends a name.
// Text is a name's units, or, in a file of one byte a unit, its bytes: the
// prefixes and digits are ASCII, and no other byte can stand for them.
template <typename Text>
std::optional<std::int32_t> EntryIndexOf(Text name, std::u16string_view prefix, std::int32_t entries) {
    if (name.size() <= prefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (FoldIniCase(static_cast<char16_t>(name[i])) != FoldIniCase(prefix[i])) return std::nullopt;
    std::size_t end = prefix.size();
    std::int32_t index = 0;
    for (; end < name.size() && name[end] != 0; ++end) {
        const auto digit = static_cast<char16_t>(name[end]);
        if (digit < u'0' || digit > u'9') return std::nullopt;
        index = index * 10 + (digit - u'0');
        if (index >= entries) return std::nullopt;
    }
    if (end == prefix.size() || (end > prefix.size() + 1 && name[prefix.size()] == '0')) return std::nullopt;
    return index;
}

struct OldKey {
    std::int32_t entry;
    std::size_t key;  // into OldKeyPrefixes
};

template <typename Text>
std::optional<OldKey> OldKeyOf(Text name, std::int32_t entries) {
    // The prefixes begin with different letters: the first tells which one a name may have.
    if (name.empty()) return std::nullopt;
    for (std::size_t k = 0; k < KeysPerEntry; ++k)
        if (FoldIniCase(static_cast<char16_t>(name[0])) == FoldIniCase(OldKeyPrefixes[k][0])) {
            const std::optional<std::int32_t> entry = EntryIndexOf(name, OldKeyPrefixes[k], entries);
            if (!entry) return std::nullopt;
            return OldKey{*entry, k};
        }
    return std::nullopt;
}

bool IsObsoleteColumn(std::u16string_view name) {
    return std::any_of(std::begin(ObsoleteColumns), std::end(ObsoleteColumns),
                       [&](std::u16string_view column) { return SameIniName(name, column); });
}

template <typename Unit>
bool IsQuote(Unit c) {
    return c == '"' || c == '\'';
}

// A value as the platform's integer read takes it, given up to its first NUL:
// it first reads the value as text into 30 units (29 and a terminator),
// dropping an opening quote that a closing one matches, and the last unit
// read when the whole rest fitted; then it skips units up to ' ', takes one
// sign, a 0x, 0o or 0b prefix (small letters only) and the digits that
// belong, wrapping modulo 2^32. An empty text reads as the default, 0.
template <typename Text>
std::int32_t PlatformIntegerOf(Text value) {
    constexpr std::size_t Room = 29;
    bool quoted = false;
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
        quoted = true;
        value.remove_prefix(1);
    }
    Text text = value.substr(0, Room);
    if (quoted && value.size() <= Room + 1) text.remove_suffix(1);
    std::size_t at = 0;
    while (at < text.size() && static_cast<char16_t>(text[at]) <= u' ') ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    std::uint32_t base = 10;
    if (at + 1 < text.size() && text[at] == u'0') {
        if (text[at + 1] == u'x') base = 16;
        else if (text[at + 1] == u'o') base = 8;
        else if (text[at + 1] == u'b') base = 2;
        if (base != 10) at += 2;
    }
    std::uint32_t number = 0;
    for (; at < text.size(); ++at) {
        const auto c = static_cast<char16_t>(text[at]);
        std::uint32_t digit = base;
        if (c >= u'0' && c <= u'9') digit = static_cast<std::uint32_t>(c - u'0');
        else if (c >= u'a' && c <= u'z') digit = static_cast<std::uint32_t>(c - u'a') + 10;
        else if (c >= u'A' && c <= u'Z') digit = static_cast<std::uint32_t>(c - u'A') + 10;
        if (digit >= base) break;
        number = number * base + digit;
    }
    return static_cast<std::int32_t>(negative ? 0u - number : number);
}

std::string_view Slice(std::string_view bytes, std::size_t begin, std::size_t end) {
    return bytes.substr(begin, end - begin);
}

// A stored text as units, up to its first NUL, where every read of it stops.
std::u16string_view TextOf(const Check& check, std::size_t begin, std::size_t end, std::u16string& units) {
    return DecodeIniName(check.encoding, Slice(check.old, begin, end), units);
}

// The integer a stored value reads as. Its bytes are its units where it is
// ASCII in a file of one byte a unit; otherwise it is decoded.
std::int32_t IntegerOf(const Check& check, std::size_t begin, std::size_t end) {
    if (CodeUnitSize(check.encoding) == 1) {
        const std::string_view bytes = Slice(check.old, begin, end);
        std::size_t size = 0;
        while (size < bytes.size() && bytes[size] != '\0' && static_cast<unsigned char>(bytes[size]) < 0x80) ++size;
        if (size == bytes.size() || bytes[size] == '\0') return PlatformIntegerOf(bytes.substr(0, size));
    }
    std::u16string units;
    return PlatformIntegerOf(TextOf(check, begin, end, units));
}

// ---- Spelling new bytes in the file's encoding.

template <typename Char>
char* PutAscii(TextEncoding encoding, char* out, std::basic_string_view<Char> ascii) {
    const bool wide = CodeUnitSize(encoding) == 2, bigEndian = encoding == TextEncoding::Utf16BeWithBom;
    for (const Char c : ascii) {
        if (wide && bigEndian) *out++ = '\0';
        *out++ = static_cast<char>(c);
        if (wide && !bigEndian) *out++ = '\0';
    }
    return out;
}

Check::Spelling Spell(TextEncoding encoding, std::u16string_view text, std::u16string_view more = {}) {
    Check::Spelling spelling;
    const char* end = PutAscii(encoding, PutAscii(encoding, spelling.bytes, text), more);
    spelling.size = static_cast<std::uint8_t>(end - spelling.bytes);
    return spelling;
}

std::string_view View(const Check::Spelling& spelling) { return {spelling.bytes, spelling.size}; }

// Where there is room for it, a spelling is copied whole: a copy of a fixed size costs least.
char* Put(char* out, const Check::Spelling& spelling) {
    std::memcpy(out, spelling.bytes, sizeof spelling.bytes);
    return out + spelling.size;
}

char* PutDecimal(const Check& check, char* out, std::int32_t number) {
    char digits[12];
    char* first = std::end(digits);
    std::uint32_t rest = number < 0 ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
    do {
        *--first = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) *--first = '-';
    return PutAscii(check.encoding, out, std::string_view(first, static_cast<std::size_t>(std::end(digits) - first)));
}

// A moved value as the new file holds it: its stored bytes, or Mode's number.
char* PutValue(const Check& check, char* out, std::int32_t entry, std::size_t key) {
    const Check::StoredValue value = check.values[static_cast<std::size_t>(entry) * KeysPerEntry + key];
    if (key == ModeKey) return PutDecimal(check, out, IntegerOf(check, value.begin, value.end));
    std::memcpy(out, check.old.data() + value.begin, value.end - value.begin);
    return out + (value.end - value.begin);
}

char* PutKeyLine(const Check& check, char* out, std::int32_t entry, std::size_t key, const Check::Spelling& lineBreak) {
    return Put(PutValue(check, Put(out, check.keys[key]), entry, key), lineBreak);
}

// Room for `size` bytes more than are made, and for a spelling copied whole after them.
char* Room(Check& check, std::size_t size) {
    const std::size_t needed = check.madeSize + size + 2 * sizeof(Check::Spelling);
    if (check.made.size() < needed) check.made.resize(std::max(needed, 2 * check.made.size()));
    return check.made.data() + check.madeSize;
}

void Made(Check& check, const char* end) { check.madeSize = static_cast<std::size_t>(end - check.made.data()); }

// The bytes a line of each key can take at most, its value aside.
constexpr std::size_t KeyLineRoom = 3 * sizeof(Check::Spelling);

std::size_t ValueSizes(const Check& check, std::int32_t entry) {
    std::size_t size = 0;
    for (std::size_t key = 0; key < KeysPerEntry; ++key) {
        const Check::StoredValue value = check.values[static_cast<std::size_t>(entry) * KeysPerEntry + key];
        size += value.end - value.begin;
    }
    return size;
}

// An entry's section added at the end: a blank line (not before the first
// when the old file ends with one), its header, its five keys.
void MakeAddedSection(Check& check, std::int32_t entry, bool first) {
    char* out = Room(check, ValueSizes(check, entry) + (KeysPerEntry + 2) * KeyLineRoom);
    if (!first || check.blankLineBeforeSections) out = Put(out, check.sectionBreak);
    out = Put(Put(PutDecimal(check, Put(out, check.sectionOpen), entry), check.sectionClose), check.sectionBreak);
    for (std::size_t key = 0; key < KeysPerEntry; ++key) out = PutKeyLine(check, out, entry, key, check.sectionBreak);
    Made(check, out);
}

// The line ending the old last line lacks, given it before lines follow it.
void MakeOwedLineBreak(Check& check) {
    if (check.lastLineBreakOwed) Made(check, Put(Room(check, 0), check.sectionBreak));
    check.lastLineBreakOwed = false;
}

// A line of an existing [Program<N>] with the new value, or the keys it lacks.
void MakeEdit(Check& check, const Check::Edit& edit) {
    char* out = Room(check, edit.end - edit.at + ValueSizes(check, edit.entry) + KeysPerEntry * KeyLineRoom);
    if (edit.kind == Check::EditKind::Rewrite) {
        const std::string_view name = Slice(check.old, edit.at, edit.valueBegin);
        const std::string_view rest = Slice(check.old, edit.valueEnd, edit.end);
        out = std::copy(name.begin(), name.end(), out);
        if (!edit.hasEquals) out = Put(out, check.equals);
        out = PutValue(check, out, edit.entry, static_cast<std::size_t>(std::countr_zero(edit.keys)));
        Made(check, std::copy(rest.begin(), rest.end(), out));
        return;
    }
    const bool carriageReturn = edit.valueBegin >= check.carriageReturnsFrom;
    for (std::size_t key = 0; key < KeysPerEntry; ++key)
        if (edit.keys & (1u << key))
            out = PutKeyLine(check, out, edit.entry, key, carriageReturn ? check.carriageReturn : check.lineBreak);
    Made(check, out);
}

// ---- Working out what the conversion must write.

std::u16string_view NameOf(const Check& check, const IniLine& line, std::u16string& units) {
    return TextOf(check, line.nameBegin, line.nameEnd, units);
}

// General/Count as the platform reads it: the first Count line of the first
// [General]; 0 when there is none, or no '=' in it.
std::int32_t ReadCount(const Check& check) {
    IniLineReader reader = StartIniLines(check.old);
    IniLine line;
    std::u16string units;
    bool inGeneral = false, generalSeen = false;
    while (ReadIniLine(reader, line)) {
        if (line.kind == IniLineKind::SectionHeader) {
            if (inGeneral) return 0;
            inGeneral = !generalSeen && SameIniName(NameOf(check, line, units), GeneralSection);
            generalSeen = generalSeen || inGeneral;
        } else if (inGeneral && line.kind == IniLineKind::Key && SameIniName(NameOf(check, line, units), CountKey)) {
            return IntegerOf(check, line.valueBegin, line.valueEnd);
        }
    }
    return 0;
}

void Remove(Check& check, const IniLine& line) {
    const auto begin = static_cast<std::uint32_t>(line.begin), end = static_cast<std::uint32_t>(line.next);
    if (!check.edits.empty() && check.edits.back().kind == Check::EditKind::Remove && check.edits.back().end == begin)
        check.edits.back().end = end;  // lines that go one after another go as one stretch
    else
        check.edits.push_back({Check::EditKind::Remove, begin, end});
}

// The keys a [Program<N>] lacks go after its last key line (or its header).
void InsertMissingKeys(Check& check, const Check::Edit& insertion) {
    if (insertion.entry >= 0 && insertion.keys != 0) check.edits.push_back(insertion);
}

bool IsUnitAt(const Check& check, std::size_t at, const Check::Spelling& unit) {
    return check.old.compare(at, unit.size, View(unit)) == 0;
}

// One pass through the old file: the lines that go, the lines rewritten
// where they stand, the keys inserted, each entry's values, and what new
// lines end with.
void PlanConversion(Check& check) {
    IniLineReader reader = StartIniLines(check.old);
    check.encoding = reader.encoding;
    check.textBegin = static_cast<std::uint32_t>(reader.textBegin);
    check.textEnd = static_cast<std::uint32_t>(reader.textEnd);

    const std::int32_t count = ReadCount(check);
    if (count > LargestCount) {
        check.refused = std::u16string(NotReadBack) +
                        u"[General] Count is above 1,000,000, so the old file is a damaged one that is never written";
        return;
    }
    check.entries = std::max(count, 0);
    check.values.resize(static_cast<std::size_t>(check.entries) * KeysPerEntry);
    check.sectionInOldFile.assign(static_cast<std::size_t>(check.entries), false);

    enum class Role { Other, General, Settings, Entry } role = Role::Other;
    bool generalSeen = false, settingsSeen = false, columnFound = false;
    Check::Edit insertion;  // the [Program<N>] being read: the keys it lacks so far, and where they would go
    IniLine line;
    IniLineKind lastKind = IniLineKind::Blank;
    std::u16string units;
    const bool oneByte = CodeUnitSize(check.encoding) == 1;
    while (ReadIniLine(reader, line)) {
        lastKind = line.kind;
        if (line.kind == IniLineKind::SectionHeader) {
            InsertMissingKeys(check, insertion);
            insertion = {};
            const std::u16string_view name = NameOf(check, line, units);
            role = Role::Other;
            if (!generalSeen && SameIniName(name, GeneralSection)) {
                role = Role::General;
                generalSeen = true;
            } else if (!settingsSeen && SameIniName(name, SettingsSection)) {
                role = Role::Settings;
                settingsSeen = true;
            } else if (const std::optional<std::int32_t> entry = EntryIndexOf(name, EntrySectionPrefix, check.entries);
                       entry && !check.sectionInOldFile[static_cast<std::size_t>(*entry)]) {
                role = Role::Entry;
                check.sectionInOldFile[static_cast<std::size_t>(*entry)] = true;
                insertion.kind = Check::EditKind::Insert;
                insertion.entry = *entry;
                insertion.keys = static_cast<std::uint8_t>((1u << KeysPerEntry) - 1);
                insertion.at = insertion.end = static_cast<std::uint32_t>(line.next);
                insertion.valueBegin = static_cast<std::uint32_t>(line.begin);
            }
            continue;
        }
        if (line.kind != IniLineKind::Key || role == Role::Other) continue;
        if (role == Role::General) {
            const std::optional<OldKey> old =
                oneByte ? OldKeyOf(Slice(check.old, line.nameBegin, line.nameEnd), check.entries)
                        : OldKeyOf(NameOf(check, line, units), check.entries);
            if (!old) continue;
            // Every line of the name goes; the first is what a reader finds, and what moves.
            Check::StoredValue& value = check.values[static_cast<std::size_t>(old->entry) * KeysPerEntry + old->key];
            if (value.begin == 0)
                value = {static_cast<std::uint32_t>(line.valueBegin), static_cast<std::uint32_t>(line.valueEnd)};
        } else if (role == Role::Settings) {
            if (!IsObsoleteColumn(NameOf(check, line, units))) continue;
            columnFound = true;
        } else {
            insertion.at = insertion.end = static_cast<std::uint32_t>(line.next);
            insertion.valueBegin = static_cast<std::uint32_t>(line.begin);
            const std::u16string_view name = NameOf(check, line, units);
            std::size_t key = 0;
            while (key < KeysPerEntry && !SameIniName(name, NewKeys[key])) ++key;
            if (key == KeysPerEntry || !(insertion.keys & (1u << key))) continue;
            // The first line of the name takes the new value, its name and spacing kept.
            insertion.keys = static_cast<std::uint8_t>(insertion.keys & ~(1u << key));
            check.edits.push_back({Check::EditKind::Rewrite, static_cast<std::uint32_t>(line.begin),
                                   static_cast<std::uint32_t>(line.next), static_cast<std::uint32_t>(line.valueBegin),
                                   static_cast<std::uint32_t>(line.valueEnd), insertion.entry,
                                   static_cast<std::uint8_t>(1u << key), line.hasValue});
            continue;
        }
        Remove(check, line);
    }
    InsertMissingKeys(check, insertion);

    // The old layout: with two or more entries Name1 reads as text that is
    // not empty, with one entry Name0; with none, a column is there to go.
    bool oldLayout = columnFound;
    if (count >= 1) {
        const Check::StoredValue name = check.values[count >= 2 ? KeysPerEntry : 0];
        const std::u16string_view text = TextOf(check, name.begin, name.end, units);
        oldLayout = !(text.empty() || (text.size() == 2 && IsQuote(text[0]) && text[1] == text[0]));
    }
    if (!oldLayout) {
        check.refused = std::u16string(NotReadBack) +
                        u"the old file is in the new layout already, and such a file is never written";
        return;
    }

    const TextEncoding encoding = check.encoding;
    check.lineBreak = Spell(encoding, FindIniLineBreak(StartIniLines(check.old)));
    check.carriageReturn = Spell(encoding, u"\r");
    check.sectionOpen = Spell(encoding, u"[", EntrySectionPrefix);
    check.sectionClose = Spell(encoding, u"]");
    check.equals = Spell(encoding, u"=");
    for (std::size_t key = 0; key < KeysPerEntry; ++key) check.keys[key] = Spell(encoding, NewKeys[key], u"=");

    // Lines added among the last lines of a file, where they end at a
    // carriage return alone, end so too: from its last line feed on, when
    // two lines or more follow it.
    const std::size_t unit = CodeUnitSize(encoding);
    const Check::Spelling lineFeed = Spell(encoding, u"\n");
    std::size_t tail = check.textEnd;
    while (tail > check.textBegin && !IsUnitAt(check, tail - unit, lineFeed)) tail -= unit;
    for (std::size_t at = tail; at + unit < check.textEnd; at += unit)
        if (IsUnitAt(check, at, check.carriageReturn)) {
            check.carriageReturnsFrom = static_cast<std::uint32_t>(tail);
            break;
        }
    check.sectionBreak = check.carriageReturnsFrom == 0xFFFFFFFF ? check.lineBreak : check.carriageReturn;

    const bool anyLine = check.textEnd > check.textBegin;
    const bool lastLineEnded = anyLine && (IsUnitAt(check, check.textEnd - unit, lineFeed) ||
                                           IsUnitAt(check, check.textEnd - unit, check.carriageReturn));
    const bool lastLineRemoved = !check.edits.empty() && check.edits.back().kind == Check::EditKind::Remove &&
                                 check.edits.back().end == check.textEnd;
    check.blankLineBeforeSections = anyLine && lastKind != IniLineKind::Blank;
    check.lastLineBreakOwed = anyLine && !lastLineEnded && !lastLineRemoved;
}

// ---- The expected bytes, stretch by stretch.

bool Expect(Check& check, bool inMade, std::size_t at, std::size_t end) {
    check.inMade = inMade;
    check.at = at;
    check.end = end;
    return true;
}

// What is left of the expected stretch. (Offsets, not a view: a check may be
// moved, and the bytes it made with it.)
std::string_view Expected(const Check& check) {
    return Slice(check.inMade ? std::string_view(check.made) : check.old, check.at, check.end);
}

enum Stage : std::uint8_t { OldText, AddedSections, OddByte, Done };

// Sets the next stretch of expected bytes; false once there is none.
bool NextStretch(Check& check) {
    check.madeSize = 0;
    for (;;) {
        switch (check.stage) {
            case OldText: {
                if (check.edit == check.edits.size() || check.edits[check.edit].at > check.oldPosition) {
                    const std::uint32_t end = check.edit < check.edits.size() ? check.edits[check.edit].at : check.textEnd;
                    if (end == check.oldPosition) {
                        check.stage = AddedSections;
                        break;
                    }
                    const std::uint32_t begin = std::exchange(check.oldPosition, end);
                    return Expect(check, false, begin, end);
                }
                const Check::Edit& edit = check.edits[check.edit++];
                check.oldPosition = edit.end;
                if (edit.kind == Check::EditKind::Remove) break;
                // An insertion after the last line, which has no line ending, gives it one first.
                if (edit.at == check.textEnd) MakeOwedLineBreak(check);
                MakeEdit(check, edit);
                return Expect(check, true, 0, check.madeSize);
            }
            case AddedSections: {
                // Each entry without a section of its own gets one at the end.
                while (check.addedEntry < check.entries &&
                       check.sectionInOldFile[static_cast<std::size_t>(check.addedEntry)])
                    ++check.addedEntry;
                if (check.addedEntry == check.entries) {
                    check.stage = OddByte;
                    break;
                }
                MakeOwedLineBreak(check);
                for (; check.addedEntry < check.entries && check.madeSize < MadeBytes; ++check.addedEntry) {
                    if (check.sectionInOldFile[static_cast<std::size_t>(check.addedEntry)]) continue;
                    MakeAddedSection(check, check.addedEntry, !check.sectionAdded);
                    check.sectionAdded = true;
                }
                return Expect(check, true, 0, check.madeSize);
            }
            case OddByte:
                check.stage = Done;
                if (check.textEnd < check.old.size()) return Expect(check, false, check.textEnd, check.old.size());
                break;
            default: return false;
        }
    }
}

// ---- Naming the first difference.

// Enough of the new file after a difference to tell the line that stands there.
constexpr std::size_t FoundBytesKept = 4096;

// What a reader needs before bytes of the file to read them as the file's:
// the byte order mark, or in a file without one a line of its own, so that
// no line is taken for a byte order mark.
std::string_view Lead(const Check& check) { return check.textBegin > 0 ? check.old.substr(0, check.textBegin) : "\n"; }

// The first line of some bytes of the file, as the reader splits it, with its name.
struct ReadLine {
    std::string text;
    IniLine line;
    bool present = false;
    std::u16string name;
};

ReadLine FirstLineOf(const Check& check, std::string_view bytes) {
    ReadLine read;
    read.text.assign(Lead(check)).append(bytes);
    IniLineReader reader = StartIniLines(read.text);
    while ((read.present = ReadIniLine(reader, read.line)) && read.line.next <= Lead(check).size()) {
    }
    std::u16string units;
    read.name = DecodeIniName(check.encoding, Slice(read.text, read.line.nameBegin, read.line.nameEnd), units);
    return read;
}

std::string_view ContentOf(const ReadLine& read) { return Slice(read.text, read.line.begin, read.line.contentEnd); }

// The section lines stand in, as a difference names it.
struct Section {
    std::u16string name;
    bool present = false;           // after the first header
    bool general = false, settings = false;  // the first of that name, which loses lines of some keys
    bool generalSeen = false, settingsSeen = false;
};

// A [Program<N>] the conversion writes is named as it spells it.
std::u16string SectionName(const Check& check, std::u16string_view name) {
    if (!EntryIndexOf(name, EntrySectionPrefix, check.entries)) return std::u16string(name);
    return std::u16string(EntrySectionPrefix) + std::u16string(name.substr(EntrySectionPrefix.size()));
}

void EnterSection(const Check& check, Section& section, std::u16string_view name) {
    section.name = SectionName(check, name);
    section.present = true;
    section.general = !section.generalSeen && SameIniName(name, GeneralSection);
    section.settings = !section.settingsSeen && SameIniName(name, SettingsSection);
    section.generalSeen = section.generalSeen || section.general;
    section.settingsSeen = section.settingsSeen || section.settings;
}

std::u16string Bracketed(std::u16string_view name) { return u"[" + std::u16string(name) + u"]"; }

std::u16string KeyIn(const Section& section, std::u16string_view key) {
    if (!section.present) return std::u16string(key) + u" before the first section";
    return Bracketed(section.name) + u" " + std::u16string(key);
}

std::u16string LineIn(const Section& section, std::u16string_view what) {
    return std::u16string(what) + (section.present ? u" in " + Bracketed(section.name) : u" before the first section");
}

// The expected line `bytes` and the new file's, which differ `offset` bytes
// into it, in words. A line in place of a header stands in `section`, the
// one before.
std::u16string DescribeLine(const Check& check, const Section& section, std::string_view bytes, std::size_t offset,
                            bool afterCarriageReturn) {
    const std::u16string prefix(NotReadBack);
    const ReadLine expected = FirstLineOf(check, bytes);
    std::u16string words;
    switch (expected.line.kind) {
        case IniLineKind::SectionHeader: words = Bracketed(SectionName(check, expected.name)); break;
        case IniLineKind::Key: words = KeyIn(section, expected.name); break;
        case IniLineKind::Comment: words = LineIn(section, u"a comment line"); break;
        case IniLineKind::Blank: words = LineIn(section, u"a blank line"); break;
    }
    if (offset == 0 && afterCarriageReturn && check.found.starts_with(View(Spell(check.encoding, u"\n"))))
        return prefix + u"the line ending before " + words + u" differs";
    if (check.found.empty()) {
        if (offset >= ContentOf(expected).size()) return prefix + u"the line ending of " + words + u" differs";
        return prefix + words + (offset == 0 ? u" is missing" : u" differs");
    }
    const ReadLine found = FirstLineOf(check, std::string(bytes.substr(0, offset)) + check.found);
    if (found.present && ContentOf(found) == ContentOf(expected))
        return prefix + u"the line ending of " + words + u" differs";
    const bool expectedKey = expected.line.kind == IniLineKind::Key;
    if (found.present && found.line.kind == IniLineKind::Key && (!expectedKey || !SameIniName(found.name, expected.name))) {
        if ((section.general && OldKeyOf(std::u16string_view(found.name), check.entries)) ||
            (section.settings && IsObsoleteColumn(found.name)))
            return prefix + KeyIn(section, found.name) + u" is still there";
        return prefix + words + u" differs (the new file has " + found.name + u" in its place)";
    }
    if (expectedKey && !(found.present && found.line.kind == IniLineKind::Key)) return prefix + words + u" is missing";
    if (found.present && found.line.kind == IniLineKind::SectionHeader &&
        (expected.line.kind != IniLineKind::SectionHeader || !SameIniName(found.name, expected.name)))
        return prefix + words + u" differs (the new file has " + Bracketed(found.name) + u" in its place)";
    return prefix + words + u" differs";
}

// The expected bytes are made again from the start and read line by line as
// they go by, up to the line where the new file's first differ.
std::u16string DescribeDifference(const Check& check) {
    const std::u16string prefix(NotReadBack);
    const std::uint64_t difference = check.agreed;
    if (difference < check.textBegin) return prefix + u"its encoding or byte order mark differs";
    Check replay = StartReadBackCheck(check.old);
    NextStretch(replay);
    replay.at += check.textBegin;  // the byte order mark, which the lead holds
    const std::size_t lead = Lead(check).size();
    std::string window(Lead(check));  // the lead, then the expected bytes not yet read from `windowAt` on
    std::uint64_t windowAt = check.textBegin;
    Section section;
    bool afterCarriageReturn = false, finished = false;
    while (!finished) {
        if (replay.at == replay.end && !NextStretch(replay)) {
            finished = true;
        } else {
            const std::string_view more = Expected(replay).substr(0, 64 * 1024);
            window += more;
            replay.at += more.size();
        }
        IniLineReader reader = StartIniLines(window);
        IniLine line;
        std::size_t read = lead;
        // A line is whole once a byte follows it: a carriage return may have a line feed after it.
        while (ReadIniLine(reader, line) && (finished || line.next < window.size())) {
            if (line.next <= lead) continue;
            const std::uint64_t begin = windowAt + (line.begin - lead);
            if (difference < begin + (line.next - line.begin)) {
                return DescribeLine(check, section, Slice(window, line.begin, line.next),
                                    static_cast<std::size_t>(difference - begin), afterCarriageReturn);
            }
            afterCarriageReturn = Slice(window, line.contentEnd, line.next) == View(check.carriageReturn);
            if (line.kind == IniLineKind::SectionHeader) {
                std::u16string units;
                EnterSection(check, section,
                             DecodeIniName(check.encoding, Slice(window, line.nameBegin, line.nameEnd), units));
            }
            read = line.next;
        }
        window.erase(lead, read - lead);
        windowAt += read - lead;
    }
    if (difference < windowAt + (window.size() - lead))
        return prefix + u"its last byte, which no line holds, " + (check.found.empty() ? u"is missing" : u"differs");
    // More than the conversion writes.
    const ReadLine found = FirstLineOf(check, check.found);
    if (found.present && found.line.kind == IniLineKind::SectionHeader)
        return prefix + Bracketed(found.name) + u" was added";
    if (found.present && found.line.kind == IniLineKind::Key) return prefix + KeyIn(section, found.name) + u" was added";
    return prefix + u"a line was added after its last one";
}

}  // namespace

ReadBackCheck StartReadBackCheck(std::string_view oldBytes) {
    ReadBackCheck check;
    check.old = oldBytes;
    PlanConversion(check);
    return check;
}

void CheckReadBackPiece(ReadBackCheck& check, std::string_view piece) {
    if (!check.refused.empty()) return;
    while (!check.differs && !piece.empty()) {
        if (check.at == check.end && !NextStretch(check)) {
            check.differs = true;  // more than the conversion writes
            break;
        }
        const std::string_view expected = Expected(check);
        std::size_t agreed = std::min(piece.size(), expected.size());
        if (std::memcmp(piece.data(), expected.data(), agreed) != 0) {
            agreed = static_cast<std::size_t>(std::mismatch(piece.begin(), piece.end(), expected.begin(), expected.end()).first -
                                              piece.begin());
            check.differs = true;
        }
        check.at += agreed;
        check.agreed += agreed;
        piece.remove_prefix(agreed);
    }
    if (check.differs) check.found += piece.substr(0, FoundBytesKept - std::min(FoundBytesKept, check.found.size()));
}

std::u16string FinishReadBackCheck(ReadBackCheck& check) {
    if (!check.refused.empty()) return check.refused;
    if (!check.differs && check.at == check.end && !NextStretch(check)) return {};
    return DescribeDifference(check);
}

std::u16string FindReadBackDifference(std::string_view before, std::string_view after) {
    ReadBackCheck check = StartReadBackCheck(before);
    CheckReadBackPiece(check, after);
    return FinishReadBackCheck(check);
}
