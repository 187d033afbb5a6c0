#include "conversion/read_back_check.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>

#include "ini/ini_lines.h"

namespace {

using Check = ReadBackCheck;
constexpr std::uint32_t Absent = Check::Absent;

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

constexpr std::u16string_view NotReadBack = u"the new file did not read back as the old one: ";

// ---- Readers of its own: an entry's index, an integer, a text's emptiness.

// The index of "<prefix><index>" below `entries`, as the conversion composes
// such names: the prefix's letters in either case, then plain decimal with no
// sign and no leading zero. Names come decoded, up to their first NUL.
// Text is a name's units, or, in a file of one byte a unit, its bytes: the
// prefixes and digits are ASCII, and no other byte can stand for them.
template <typename Text>
std::optional<std::int32_t> EntryIndexOf(Text name, std::u16string_view prefix, std::int32_t entries) {
    const std::size_t size = name.size(), digits = size - prefix.size();
    if (size <= prefix.size() || digits > 7) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (FoldIniCase(static_cast<char16_t>(name[i])) != FoldIniCase(prefix[i])) return std::nullopt;
    if (digits > 1 && name[prefix.size()] == '0') return std::nullopt;
    std::int32_t index = 0;
    for (std::size_t i = prefix.size(); i < size; ++i) {
        const auto digit = static_cast<char16_t>(name[i]);
        if (digit < u'0' || digit > u'9') return std::nullopt;
        index = index * 10 + (digit - u'0');
    }
    if (index >= entries) return std::nullopt;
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

std::optional<std::size_t> NewKeyOf(std::u16string_view name) {
    for (std::size_t k = 0; k < KeysPerEntry; ++k)
        if (SameIniName(name, NewKeys[k])) return k;
    return std::nullopt;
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

// Whether a value, given up to its first NUL, reads as empty text: nothing,
// or a pair of quotes with nothing between them, which the read drops.
bool ReadsAsEmptyText(std::u16string_view value) {
    return value.empty() || (value.size() == 2 && IsQuote(value[0]) && value[1] == value[0]);
}

std::u16string DecimalOf(std::int64_t number) {
    std::u16string digits;
    const bool negative = number < 0;
    std::uint64_t rest = negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + rest % 10));
        rest /= 10;
    } while (rest != 0);
    if (negative) digits.insert(digits.begin(), u'-');
    return digits;
}

// ASCII text in the file's encoding.
template <typename Char>
void AppendAsciiUnits(std::string& out, TextEncoding encoding, std::basic_string_view<Char> text) {
    if (CodeUnitSize(encoding) == 1) {
        for (const Char c : text) out += static_cast<char>(c);
        return;
    }
    const bool bigEndian = encoding == TextEncoding::Utf16BeWithBom;
    for (const Char c : text) {
        out += bigEndian ? '\0' : static_cast<char>(c);
        out += bigEndian ? static_cast<char>(c) : '\0';
    }
}
void AppendAscii(std::string& out, TextEncoding encoding, std::u16string_view text) {
    AppendAsciiUnits(out, encoding, text);
}
void AppendAscii(std::string& out, TextEncoding encoding, std::string_view text) { AppendAsciiUnits(out, encoding, text); }

std::string_view Slice(std::string_view bytes, std::size_t begin, std::size_t end) {
    return bytes.substr(begin, end - begin);
}

std::u16string_view NameOf(const Check& check, const IniLine& line, std::u16string& units) {
    return DecodeIniName(check.encoding, Slice(check.old, line.nameBegin, line.nameEnd), units);
}

// A stored value as units, up to its first NUL, where every read of it stops.
std::u16string_view ValueOf(const Check& check, Check::StoredValue value, std::u16string& units) {
    if (value.begin == Absent) return {};
    return DecodeIniName(check.encoding, Slice(check.old, value.begin, value.end), units);
}

// In a file of one byte a unit, a name's bytes up to its first NUL, which
// are its units where they are ASCII.
std::string_view NameBytesOf(const Check& check, const IniLine& line) {
    const std::string_view bytes = Slice(check.old, line.nameBegin, line.nameEnd);
    return bytes.substr(0, bytes.find('\0'));
}

// The integer a stored value reads as. Its bytes are its units where it is
// ASCII in a file of one byte a unit; otherwise it is decoded.
std::int32_t IntegerOf(const Check& check, Check::StoredValue value, std::u16string& units) {
    if (value.begin == Absent) return 0;
    if (CodeUnitSize(check.encoding) == 1) {
        std::string_view bytes = Slice(check.old, value.begin, value.end);
        bytes = bytes.substr(0, bytes.find('\0'));
        if (std::all_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
            return PlatformIntegerOf(bytes);
    }
    return PlatformIntegerOf(ValueOf(check, value, units));
}

// ---- Working out what the conversion must write.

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
            return IntegerOf(check, {static_cast<std::uint32_t>(line.valueBegin), static_cast<std::uint32_t>(line.valueEnd)},
                             units);
        }
    }
    return 0;
}

void Remove(Check& check, const IniLine& line) {
    const auto begin = static_cast<std::uint32_t>(line.begin), end = static_cast<std::uint32_t>(line.next);
    if (!check.edits.empty() && check.edits.back().kind == Check::EditKind::Remove && check.edits.back().end == begin) {
        check.edits.back().end = end;  // lines that go one after another go as one stretch
        return;
    }
    Check::Edit edit;
    edit.kind = Check::EditKind::Remove;
    edit.at = begin;
    edit.end = end;
    check.edits.push_back(edit);
}

// What the pass through the old file knows of the [Program<N>] it is in.
struct EntrySection {
    std::int32_t entry = -1;
    std::uint8_t keysFound = 0;
    std::uint32_t lastKeyLine = 0, lastKeyLineEnd = 0;
};

// The keys the section lacks go after its last key line (or its header).
void EndEntrySection(Check& check, const EntrySection& section) {
    const auto missing = static_cast<std::uint8_t>(~section.keysFound & ((1u << KeysPerEntry) - 1));
    if (section.entry < 0 || missing == 0) return;
    Check::Edit edit;
    edit.kind = Check::EditKind::Insert;
    edit.at = edit.end = section.lastKeyLineEnd;
    edit.keys = missing;
    edit.entry = section.entry;
    edit.afterLine = section.lastKeyLine;
    check.edits.push_back(edit);
}

// One pass through the old file: the lines that go, the lines rewritten
// where they stand, the keys inserted, each entry's values, and what new
// lines end with.
void PlanConversion(Check& check) {
    IniLineReader reader = StartIniLines(check.old);
    check.encoding = reader.encoding;
    check.textBegin = static_cast<std::uint32_t>(reader.textBegin);
    check.textEnd = static_cast<std::uint32_t>(reader.textEnd);
    AppendAscii(check.lineBreak, check.encoding, FindIniLineBreak(reader));

    const std::int32_t count = ReadCount(check);
    if (count > LargestCount) {
        check.refused = std::u16string(NotReadBack) +
                        u"[General] Count is above 1,000,000, so the old file is a damaged one that is never written";
        return;
    }
    check.entries = std::max(count, 0);
    check.values.assign(static_cast<std::size_t>(check.entries) * KeysPerEntry, {});
    check.sectionInOldFile.assign(static_cast<std::size_t>(check.entries), false);

    enum class Role { Other, General, Settings, Entry };
    Role role = Role::Other;
    bool generalSeen = false, settingsSeen = false, columnFound = false;
    EntrySection entrySection;
    std::uint32_t lastLineFeedLine = Absent;
    IniLine line;
    IniLineKind lastKind = IniLineKind::Blank;
    bool lastLineRemoved = false, lastLineEnded = true;
    std::u16string units;
    const std::size_t unit = CodeUnitSize(check.encoding);
    const std::size_t lowByte = check.encoding == TextEncoding::Utf16BeWithBom ? 1 : 0;

    for (std::uint32_t number = 0; ReadIniLine(reader, line); ++number) {
        check.lineCount = number + 1;
        lastKind = line.kind;
        lastLineRemoved = false;
        lastLineEnded = line.next != line.contentEnd;
        if (line.next - line.contentEnd == 2 * unit ||
            (line.next - line.contentEnd == unit && check.old[line.contentEnd + lowByte] == '\n'))
            lastLineFeedLine = number;

        if (line.kind == IniLineKind::SectionHeader) {
            EndEntrySection(check, entrySection);
            entrySection = EntrySection{};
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
                entrySection.entry = *entry;
                entrySection.lastKeyLine = number;
                entrySection.lastKeyLineEnd = static_cast<std::uint32_t>(line.next);
            }
            continue;
        }
        if (line.kind != IniLineKind::Key || role == Role::Other) continue;
        if (role == Role::General) {
            const std::optional<OldKey> old = CodeUnitSize(check.encoding) == 1
                                                  ? OldKeyOf(NameBytesOf(check, line), check.entries)
                                                  : OldKeyOf(NameOf(check, line, units), check.entries);
            if (!old) continue;
            // Every line of the name goes; the first is what a reader finds, and what moves.
            Check::StoredValue& value = check.values[static_cast<std::size_t>(old->entry) * KeysPerEntry + old->key];
            if (value.begin == Absent)
                value = {static_cast<std::uint32_t>(line.valueBegin), static_cast<std::uint32_t>(line.valueEnd)};
            Remove(check, line);
            lastLineRemoved = true;
        } else if (role == Role::Settings) {
            if (!IsObsoleteColumn(NameOf(check, line, units))) continue;
            columnFound = true;
            Remove(check, line);
            lastLineRemoved = true;
        } else {
            entrySection.lastKeyLine = number;
            entrySection.lastKeyLineEnd = static_cast<std::uint32_t>(line.next);
            const std::optional<std::size_t> key = NewKeyOf(NameOf(check, line, units));
            if (!key || (entrySection.keysFound & (1u << *key))) continue;
            // The first line of the name takes the new value, its name and spacing kept.
            entrySection.keysFound = static_cast<std::uint8_t>(entrySection.keysFound | (1u << *key));
            Check::Edit edit;
            edit.kind = Check::EditKind::Rewrite;
            edit.at = static_cast<std::uint32_t>(line.begin);
            edit.end = static_cast<std::uint32_t>(line.next);
            edit.valueBegin = static_cast<std::uint32_t>(line.valueBegin);
            edit.valueEnd = static_cast<std::uint32_t>(line.valueEnd);
            edit.hasEquals = line.hasValue;
            edit.keys = static_cast<std::uint8_t>(*key);
            edit.entry = entrySection.entry;
            check.edits.push_back(edit);
        }
    }
    EndEntrySection(check, entrySection);

    // The old layout: with two or more entries Name1 reads as text that is
    // not empty, with one entry Name0; with none, a column is there to go.
    bool oldLayout = columnFound;
    if (count >= 1) {
        std::u16string value;
        oldLayout = !ReadsAsEmptyText(ValueOf(check, check.values[count >= 2 ? KeysPerEntry : 0], value));
    }
    if (!oldLayout) {
        check.refused = std::u16string(NotReadBack) +
                        u"the old file is in the new layout already, and such a file is never written";
        return;
    }

    // Lines added among the last lines of a file, where they end at a
    // carriage return alone with no line feed after them, end so too.
    const std::uint32_t firstAfterLineFeed = lastLineFeedLine == Absent ? 0 : lastLineFeedLine + 1;
    if (check.lineCount >= firstAfterLineFeed + 2) check.carriageReturnsFrom = firstAfterLineFeed;
    check.blankLineBeforeSections = check.lineCount > 0 && lastKind != IniLineKind::Blank;
    check.lastLineBreakOwed = check.lineCount > 0 && !lastLineEnded && !lastLineRemoved;
}

// ---- The expected bytes, stretch by stretch.

// The spellings new lines are made of, in the file's encoding, made once.
void EncodeSpellings(Check& check) {
    for (std::size_t k = 0; k < KeysPerEntry; ++k) {
        AppendAscii(check.keyPrefixes[k], check.encoding, NewKeys[k]);
        AppendAscii(check.keyPrefixes[k], check.encoding, u"=");
    }
    AppendAscii(check.sectionOpen, check.encoding, u"[");
    AppendAscii(check.sectionOpen, check.encoding, EntrySectionPrefix);
    AppendAscii(check.sectionClose, check.encoding, u"]");
    AppendAscii(check.carriageReturn, check.encoding, u"\r");
}

std::string_view LineBreakAfter(const Check& check, std::uint32_t line) {
    if (check.carriageReturnsFrom != Absent && line >= check.carriageReturnsFrom) return check.carriageReturn;
    return check.lineBreak;
}

std::uint32_t LastLine(const Check& check) { return check.lineCount == 0 ? 0 : check.lineCount - 1; }

void AppendDecimal(const Check& check, std::string& out, std::int32_t number) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    AppendAscii(out, check.encoding, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void AppendValue(const Check& check, std::string& out, std::u16string& units, std::int32_t entry, std::size_t key) {
    const Check::StoredValue value = check.values[static_cast<std::size_t>(entry) * KeysPerEntry + key];
    if (key == ModeKey) AppendDecimal(check, out, IntegerOf(check, value, units));
    else if (value.begin != Absent) out += Slice(check.old, value.begin, value.end);
}

// The expected bytes [begin, end) of the old file, or of the line made here.
bool Expect(Check& check, bool inLine, std::size_t begin, std::size_t end, Check::Part part) {
    check.expectedInLine = inLine;
    check.expectedAt = begin;
    check.expectedEnd = end;
    check.stretchSize = end - begin;
    check.part = part;
    return true;
}

// What is left of the expected stretch. (Offsets, not a view: a check may be
// moved, and the line it makes with it.)
std::string_view Expected(const Check& check) {
    const std::string_view bytes = check.expectedInLine ? std::string_view(check.line) : check.old;
    return Slice(bytes, check.expectedAt, check.expectedEnd);
}

bool ExpectLine(Check& check, Check::Part part, std::int32_t entry, std::size_t key) {
    check.partEntry = entry;
    check.partKey = static_cast<std::uint8_t>(key);
    return Expect(check, true, 0, check.line.size(), part);
}

bool ExpectOwedLineBreak(Check& check) {
    check.lastLineBreakOwed = false;
    check.line = LineBreakAfter(check, LastLine(check));
    return ExpectLine(check, Check::Part::LastLineEnding, 0, 0);
}

// An entry's section added at the end: a blank line (not before the first
// when the old file ends with one), its header, its five keys. Where each
// line starts goes to `lines`, when given.
void AppendAddedSection(const Check& check, std::string& out, std::u16string& units, std::int32_t entry, bool first,
                        std::size_t* lines) {
    const std::string_view lineBreak = LineBreakAfter(check, LastLine(check));
    std::size_t line = 0;
    const auto lineStart = [&] {
        if (lines) lines[line++] = out.size();
    };
    if (!first || check.blankLineBeforeSections) {
        lineStart();
        out += lineBreak;
    }
    lineStart();
    out += check.sectionOpen;
    AppendDecimal(check, out, entry);
    out += check.sectionClose;
    out += lineBreak;
    for (std::size_t key = 0; key < KeysPerEntry; ++key) {
        lineStart();
        out += check.keyPrefixes[key];
        AppendValue(check, out, units, entry, key);
        out += lineBreak;
    }
    if (lines) lines[line] = out.size();
}

// Sets the next stretch of expected bytes; false once there is none.
bool NextStretch(Check& check) {
    for (;;) {
        switch (check.stage) {
            case Check::Stage::ByteOrderMark:
                check.stage = Check::Stage::OldText;
                check.oldPosition = check.textBegin;
                if (check.textBegin > 0)
                    return Expect(check, false, 0, check.textBegin, Check::Part::ByteOrderMark);
                break;
            case Check::Stage::OldText: {
                const bool editHere = check.edit < check.edits.size() && check.edits[check.edit].at == check.oldPosition;
                if (!editHere) {
                    const std::uint32_t end =
                        check.edit < check.edits.size() ? check.edits[check.edit].at : check.textEnd;
                    if (end == check.oldPosition) {
                        check.stage = Check::Stage::AddedSections;
                        break;
                    }
                    check.partOld = check.oldPosition;
                    check.oldPosition = end;
                    return Expect(check, false, check.partOld, end, Check::Part::OldLines);
                }
                const Check::Edit& edit = check.edits[check.edit];
                if (edit.kind == Check::EditKind::Remove) {
                    check.oldPosition = edit.end;
                    ++check.edit;
                    break;
                }
                if (edit.kind == Check::EditKind::Rewrite) {
                    check.line.assign(Slice(check.old, edit.at, edit.valueBegin));
                    if (!edit.hasEquals) AppendAscii(check.line, check.encoding, u"=");
                    AppendValue(check, check.line, check.units, edit.entry, edit.keys);
                    check.line += Slice(check.old, edit.valueEnd, edit.end);
                    check.partOld = edit.at;
                    check.oldPosition = edit.end;
                    ++check.edit;
                    return ExpectLine(check, Check::Part::RewrittenKey, edit.entry, edit.keys);
                }
                // An insertion after the last line, which has no line ending, gives it one first.
                if (check.step == 0 && edit.at == check.textEnd && check.lastLineBreakOwed) return ExpectOwedLineBreak(check);
                while (check.step < static_cast<int>(KeysPerEntry) && !(edit.keys & (1u << check.step))) ++check.step;
                if (check.step == static_cast<int>(KeysPerEntry)) {
                    check.step = 0;
                    ++check.edit;
                    break;
                }
                const auto key = static_cast<std::size_t>(check.step++);
                check.line = check.keyPrefixes[key];
                AppendValue(check, check.line, check.units, edit.entry, key);
                check.line += LineBreakAfter(check, edit.afterLine);
                return ExpectLine(check, Check::Part::InsertedKey, edit.entry, key);
            }
            case Check::Stage::AddedSections: {
                // Each entry without a section of its own gets one at the end:
                // a blank line, the header, the five keys.
                while (check.addedEntry < check.entries &&
                       check.sectionInOldFile[static_cast<std::size_t>(check.addedEntry)])
                    ++check.addedEntry;
                if (check.addedEntry == check.entries) {
                    check.stage = Check::Stage::OddByte;
                    break;
                }
                if (check.lastLineBreakOwed) return ExpectOwedLineBreak(check);
                // Many sections at a time, to compare in long runs.
                constexpr std::size_t SectionsBytes = 32 * 1024;
                check.line.clear();
                check.partEntry = check.addedEntry;
                check.partAfterSection = check.sectionAdded;
                for (; check.addedEntry < check.entries && check.line.size() < SectionsBytes; ++check.addedEntry) {
                    if (check.sectionInOldFile[static_cast<std::size_t>(check.addedEntry)]) continue;
                    AppendAddedSection(check, check.line, check.units, check.addedEntry, !check.sectionAdded, nullptr);
                    check.sectionAdded = true;
                }
                return Expect(check, true, 0, check.line.size(), Check::Part::AddedSections);
            }
            case Check::Stage::OddByte:
                check.stage = Check::Stage::Done;
                if (check.textEnd < check.old.size())
                    return Expect(check, false, check.textEnd, check.old.size(), Check::Part::OddByte);
                break;
            case Check::Stage::Done: return false;
        }
    }
}

// ---- Naming the first difference.

// Enough of the new file after a difference to tell the line that stands there.
constexpr std::size_t FoundBytesKept = 4096;

void KeepFound(Check& check, std::string_view bytes) {
    check.found += bytes.substr(0, FoundBytesKept - std::min(FoundBytesKept, check.found.size()));
}

void NoteDifference(Check& check, std::string_view newBytes) {
    check.differs = true;
    check.differenceOffset = check.stretchSize - (check.expectedEnd - check.expectedAt);
    KeepFound(check, newBytes);
}

// An old line, with the section it stands in and the one before that.
struct OldLine {
    IniLine line;
    std::u16string section, previousSection;  // empty before the first section
    bool inSection = false, previousInSection = false;
    bool general = false, settings = false;   // the section's part in the conversion
    bool previousGeneral = false, previousSettings = false;
};

// The old line at an offset, or the old file's last line when the offset is
// at or past its end.
OldLine FindOldLine(const Check& check, std::size_t offset) {
    OldLine found;
    IniLineReader reader = StartIniLines(check.old);
    IniLine line;
    std::u16string units;
    bool generalSeen = false, settingsSeen = false;
    while (ReadIniLine(reader, line)) {
        if (line.kind == IniLineKind::SectionHeader) {
            found.previousSection = found.section;
            found.previousInSection = found.inSection;
            found.previousGeneral = found.general;
            found.previousSettings = found.settings;
            found.section = NameOf(check, line, units);
            found.inSection = true;
            found.general = !generalSeen && SameIniName(found.section, GeneralSection);
            found.settings = !settingsSeen && SameIniName(found.section, SettingsSection);
            generalSeen = generalSeen || found.general;
            settingsSeen = settingsSeen || found.settings;
        }
        found.line = line;
        if (line.next > offset) break;
    }
    return found;
}

std::u16string Bracketed(std::u16string_view section) {
    std::u16string text = u"[";
    text += section;
    text += u"]";
    return text;
}

std::u16string EntrySectionName(std::int32_t entry) { return std::u16string(EntrySectionPrefix) + DecimalOf(entry); }

std::u16string KeyIn(bool inSection, std::u16string_view section, std::u16string_view key) {
    if (!inSection) return std::u16string(key) + u" before the first section";
    return Bracketed(section) + u" " + std::u16string(key);
}

std::u16string LineIn(std::u16string_view what, bool inSection, std::u16string_view section) {
    std::u16string text(what);
    return text + (inSection ? u" in " + Bracketed(section) : u" before the first section");
}

// The expected line where the difference is, in words, with its bytes.
struct ExpectedLine {
    std::u16string words;
    IniLineKind kind = IniLineKind::Blank;
    std::u16string name;
    std::string bytes;              // the whole line
    std::size_t contentSize = 0;    // without its line ending
    std::size_t offset = 0;         // of the difference
    // The section a line standing in its place would be in, and whether
    // that section loses lines of some names.
    bool inGeneral = false, inSettings = false;
    std::u16string section;
    bool inSection = true;
};

ExpectedLine DescribeOldLine(const Check& check, std::size_t oldOffset) {
    const OldLine old = FindOldLine(check, oldOffset);
    ExpectedLine expected;
    std::u16string units;
    expected.kind = old.line.kind;
    expected.bytes = Slice(check.old, old.line.begin, old.line.next);
    expected.contentSize = old.line.contentEnd - old.line.begin;
    expected.offset = oldOffset - old.line.begin;
    expected.inGeneral = old.general;
    expected.inSettings = old.settings;
    expected.section = old.section;
    expected.inSection = old.inSection;
    switch (old.line.kind) {
        case IniLineKind::SectionHeader:
            expected.name = NameOf(check, old.line, units);
            expected.words = Bracketed(expected.name);
            // What stands in a header's place stands in the section before it.
            expected.inGeneral = old.previousGeneral;
            expected.inSettings = old.previousSettings;
            expected.section = old.previousSection;
            expected.inSection = old.previousInSection;
            break;
        case IniLineKind::Key:
            expected.name = NameOf(check, old.line, units);
            expected.words = KeyIn(old.inSection, old.section, expected.name);
            break;
        case IniLineKind::Comment: expected.words = LineIn(u"a comment line", old.inSection, old.section); break;
        case IniLineKind::Blank: expected.words = LineIn(u"a blank line", old.inSection, old.section); break;
    }
    return expected;
}

// The section that ends the old file, where lines after its last one stand.
void InLastOldSection(const Check& check, ExpectedLine& expected) {
    const OldLine last = FindOldLine(check, check.old.size());
    expected.inGeneral = last.general;
    expected.inSettings = last.settings;
    expected.section = last.section;
    expected.inSection = last.inSection;
}

// The size of a line made here without its line ending, as the reader splits it.
std::size_t ContentSizeOf(const Check& check, std::string_view line) {
    std::string bytes(check.old.substr(0, check.textBegin));
    bytes += line;
    IniLineReader reader = StartIniLines(bytes);
    IniLine read;
    return ReadIniLine(reader, read) ? read.contentEnd - read.begin : 0;
}

ExpectedLine DescribeExpectedLine(const Check& check) {
    using Part = Check::Part;
    if (check.part == Part::OldLines) return DescribeOldLine(check, check.partOld + check.differenceOffset);
    ExpectedLine expected;
    std::string_view line = check.line;
    std::size_t offset = check.differenceOffset;
    std::int32_t partEntry = check.partEntry;
    expected.section = EntrySectionName(partEntry);
    // In an added section: which of its lines, a blank line, the header or a key.
    enum class Line { Key, Header, Blank, LastLineEnding } what = Line::Key;
    std::size_t key = check.partKey;
    if (check.part == Part::LastLineEnding) what = Line::LastLineEnding;
    std::string section;  // an added section made again, to find the line in it
    if (check.part == Part::AddedSections) {
        std::u16string units;
        std::size_t lines[KeysPerEntry + 3] = {};
        bool first = !check.partAfterSection;
        for (std::int32_t entry = check.partEntry; entry < check.entries; ++entry) {
            if (check.sectionInOldFile[static_cast<std::size_t>(entry)]) continue;
            section.clear();
            AppendAddedSection(check, section, units, entry, first, lines);
            first = false;
            if (offset < section.size()) {
                expected.section = EntrySectionName(entry);
                partEntry = entry;
                break;
            }
            offset -= section.size();
        }
        const std::size_t lineCount = lines[KeysPerEntry + 1] == section.size() ? KeysPerEntry + 1 : KeysPerEntry + 2;
        std::size_t at = lineCount - 1;
        while (at > 0 && lines[at] > offset) --at;
        line = std::string_view(section).substr(lines[at], lines[at + 1] - lines[at]);
        offset -= lines[at];
        const std::size_t header = lineCount - 1 - KeysPerEntry;  // 1 after a blank line
        what = at < header ? Line::Blank : at == header ? Line::Header : Line::Key;
        key = at - header - 1;
    }
    expected.bytes = line;
    expected.contentSize = ContentSizeOf(check, line);
    expected.offset = offset;
    switch (what) {
        case Line::Key:
            expected.kind = IniLineKind::Key;
            expected.name = NewKeys[key];
            expected.words = KeyIn(true, expected.section, expected.name);
            return expected;
        case Line::Header:
            expected.kind = IniLineKind::SectionHeader;
            expected.name = expected.section;
            expected.words = Bracketed(expected.section);
            break;
        case Line::Blank: expected.words = u"the blank line before " + Bracketed(expected.section); break;
        case Line::LastLineEnding: expected.words = DescribeOldLine(check, check.textEnd).words; break;
    }
    // A line in place of a section's header or the blank line before it
    // stands in the section before: the one added before, or the old file's last.
    std::int32_t before = what == Line::LastLineEnding ? -1 : partEntry - 1;
    while (before >= 0 && check.sectionInOldFile[static_cast<std::size_t>(before)]) --before;
    if (before >= 0) expected.section = EntrySectionName(before);
    else InLastOldSection(check, expected);
    return expected;
}

// The first line of the new file's bytes from the start of the expected
// line on: what agreed of that line, then what was found.
struct FoundLine {
    bool present = false;
    IniLine line;
    std::string bytes;  // the byte order mark, then the line and what follows
    std::u16string name;
};

FoundLine ReadFoundLine(const Check& check, std::string_view agreed) {
    FoundLine found;
    found.bytes.assign(check.old.substr(0, check.textBegin));
    found.bytes += agreed;
    found.bytes += check.found;
    IniLineReader reader = StartIniLines(found.bytes);
    found.present = ReadIniLine(reader, found.line);
    if (found.present && (found.line.kind == IniLineKind::Key || found.line.kind == IniLineKind::SectionHeader)) {
        std::u16string units;
        found.name = DecodeIniName(check.encoding, Slice(found.bytes, found.line.nameBegin, found.line.nameEnd), units);
    }
    return found;
}

bool IsCarriageReturnThenLineFeed(const Check& check) {
    std::string carriageReturn, lineFeed;
    AppendAscii(carriageReturn, check.encoding, u"\r");
    AppendAscii(lineFeed, check.encoding, u"\n");
    const std::string_view last(check.lastTwoBytes + 2 - carriageReturn.size(), carriageReturn.size());
    return last == carriageReturn && check.found.compare(0, lineFeed.size(), lineFeed) == 0;
}

std::u16string DescribeDifference(const Check& check) {
    using Part = Check::Part;
    const std::u16string prefix(NotReadBack);
    if (check.part == Part::ByteOrderMark) return prefix + u"its encoding or byte order mark differs";
    if (check.part == Part::OddByte)
        return prefix + u"its last byte, which no line holds, " + (check.found.empty() ? u"is missing" : u"differs");
    if (check.part == Part::End) {
        // More than the conversion writes.
        const FoundLine found = ReadFoundLine(check, {});
        if (found.present && found.line.kind == IniLineKind::SectionHeader)
            return prefix + Bracketed(found.name) + u" was added";
        ExpectedLine last;
        std::int32_t lastAdded = check.entries - 1;
        while (lastAdded >= 0 && check.sectionInOldFile[static_cast<std::size_t>(lastAdded)]) --lastAdded;
        if (lastAdded >= 0) last.section = EntrySectionName(lastAdded);
        else InLastOldSection(check, last);
        if (found.present && found.line.kind == IniLineKind::Key)
            return prefix + KeyIn(last.inSection, last.section, found.name) + u" was added";
        return prefix + u"a line was added after its last one";
    }

    const ExpectedLine expected = DescribeExpectedLine(check);
    if (expected.offset == 0 && !check.found.empty() && IsCarriageReturnThenLineFeed(check))
        return prefix + u"the line ending before " + expected.words + u" differs";
    if (check.found.empty()) {
        if (expected.offset >= expected.contentSize) return prefix + u"the line ending of " + expected.words + u" differs";
        return prefix + expected.words + (expected.offset == 0 ? u" is missing" : u" differs");
    }
    const FoundLine found = ReadFoundLine(check, expected.bytes.substr(0, expected.offset));
    const std::string_view foundContent = Slice(found.bytes, found.line.begin, found.line.contentEnd);
    if (found.present && foundContent == expected.bytes.substr(0, expected.contentSize))
        return prefix + u"the line ending of " + expected.words + u" differs";
    if (found.present && found.line.kind == IniLineKind::Key &&
        (expected.kind != IniLineKind::Key || !SameIniName(found.name, expected.name))) {
        const bool goes = (expected.inGeneral && OldKeyOf(found.name, check.entries)) ||
                          (expected.inSettings && IsObsoleteColumn(found.name));
        if (goes) return prefix + KeyIn(expected.inSection, expected.section, found.name) + u" is still there";
        return prefix + expected.words + u" differs (the new file has " + found.name + u" in its place)";
    }
    if (expected.kind == IniLineKind::Key && !(found.present && found.line.kind == IniLineKind::Key))
        return prefix + expected.words + u" is missing";
    if (found.present && found.line.kind == IniLineKind::SectionHeader &&
        (expected.kind != IniLineKind::SectionHeader || !SameIniName(found.name, expected.name)))
        return prefix + expected.words + u" differs (the new file has " + Bracketed(found.name) + u" in its place)";
    return prefix + expected.words + u" differs";
}

}  // namespace

ReadBackCheck StartReadBackCheck(std::string_view oldBytes) {
    ReadBackCheck check;
    check.old = oldBytes;
    PlanConversion(check);
    EncodeSpellings(check);
    return check;
}

void CheckReadBackPiece(ReadBackCheck& check, std::string_view piece) {
    if (!check.refused.empty()) return;
    if (check.differs) {
        KeepFound(check, piece);
        return;
    }
    while (!piece.empty()) {
        if (check.expectedAt == check.expectedEnd && !NextStretch(check)) {
            check.part = Check::Part::End;
            check.stretchSize = 0;
            NoteDifference(check, piece);
            return;
        }
        const std::string_view expected = Expected(check);
        std::size_t agreed = std::min(piece.size(), expected.size());
        const bool differs = std::memcmp(piece.data(), expected.data(), agreed) != 0;
        if (differs)
            agreed = static_cast<std::size_t>(
                std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(agreed), expected.begin()).first -
                piece.begin());
        if (agreed >= 2) {
            std::memcpy(check.lastTwoBytes, piece.data() + agreed - 2, 2);
        } else if (agreed == 1) {
            check.lastTwoBytes[0] = check.lastTwoBytes[1];
            check.lastTwoBytes[1] = piece[0];
        }
        check.expectedAt += agreed;
        piece.remove_prefix(agreed);
        if (differs) {
            NoteDifference(check, piece);
            return;
        }
    }
}

std::u16string FinishReadBackCheck(ReadBackCheck& check) {
    if (!check.refused.empty()) return check.refused;
    if (!check.differs) {
        if (check.expectedAt == check.expectedEnd && !NextStretch(check)) return {};
        NoteDifference(check, {});  // the new file ends early
    }
    return DescribeDifference(check);
}

std::u16string FindReadBackDifference(std::string_view before, std::string_view after) {
    ReadBackCheck check = StartReadBackCheck(before);
    CheckReadBackPiece(check, after);
    return FinishReadBackCheck(check);
}
