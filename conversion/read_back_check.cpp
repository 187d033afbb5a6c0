// The check that guards every save, in the divisions below:
//
//   1. Names and numbers  the two layouts spelled on their own, entry
//                         indexes, old keys, integers as the platform reads
//   2. Expected bytes     spellings in the file's encoding, and each edit
//                         made in place as the conversion must write it
//   3. Comparing          the old file's Count, the stretches of expected
//                         bytes held against the new file as it comes back
//   4. Naming a difference  the line where the new file departs, found again
//   5. Operations         StartReadBackCheck, CheckReadBackPiece,
//                         FinishReadBackCheck, FindReadBackDifference,
//                         ConfirmAlreadyUpdated
#include "conversion/read_back_check.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>

#include "ini/ini_lines.h"

namespace {

using Check = ReadBackCheck;
using Kind = ReadBackCheck::EditKind;

// --- 1. Names and numbers --------------------------------------------------

// The two layouts, spelled here on their own: the check must not take them
// from the conversion it checks.
constexpr std::u16string_view GeneralSection = u"General", SettingsSection = u"Settings", CountKey = u"Count";
constexpr std::u16string_view EntrySectionPrefix = u"Program";
constexpr std::u16string_view ObsoleteColumns[] = {u"Column1", u"Column2", u"Column3"};
constexpr std::u16string_view OldEntryKeyPrefixes[] = {u"Name", u"Editor", u"Param", u"Mode", u"Type"};
constexpr std::u16string_view NewEntryKeys[] = {u"Name", u"Path", u"Param", u"Mode", u"Type"};
constexpr std::size_t EntryKeyCount = std::size(NewEntryKeys), ModeKey = 3;
static_assert(std::size(OldEntryKeyPrefixes) == EntryKeyCount && EntryKeyCount == Check::EntryKeyCount);
static_assert(NewEntryKeys[ModeKey] == u"Mode");
constexpr std::uint8_t AllKeys = (1u << EntryKeyCount) - 1;  // a bit per key
static_assert(EntryKeyCount <= 8);
constexpr std::int32_t MaximumProgramCount = 1'000'000;  // above it, a damaged file, which is never written
constexpr std::ptrdiff_t MadeBytes = 32 * 1024;   // of sections added, made and compared at a time
constexpr std::size_t FoundBytesKept = 4096;      // of the new file after a difference, to tell its line
constexpr std::u16string_view NotReadBack = u"the new file did not read back as the old one: ";

// The index of "<prefix><index>" below `entries`, as the conversion composes
// such names: the prefix's letters in either case, then plain decimal with no
// sign and no leading zero, up to the first NUL, where a look-up ends a name.
// Text is a name's units, or, in a file of one byte a unit, its bytes: the
// prefixes and digits are ASCII, and no other byte can stand for them.
template <typename Text>
std::optional<std::int32_t> EntryIndexOf(Text name, std::u16string_view prefix, std::int32_t entries) {
    if (name.size() <= prefix.size()) return std::nullopt;
    // The prefixes are letters, whose case (bit 0x20) alone may differ.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if ((static_cast<char16_t>(name[i]) | 0x20) != (prefix[i] | 0x20)) return std::nullopt;
    std::size_t end = prefix.size();
    std::uint32_t index = 0;
    for (std::uint32_t digit = 0; end < name.size() && (digit = static_cast<char16_t>(name[end]) - 0x30u) <= 9; ++end)
        index = index * 10 + digit;
    const std::size_t digits = end - prefix.size();
    if ((end < name.size() && name[end] != 0) || digits == 0 || digits > 7 ||
        (digits > 1 && name[prefix.size()] == '0'))
        return std::nullopt;
    return index < static_cast<std::uint32_t>(std::max(entries, 0)) ? std::optional<std::int32_t>(index) : std::nullopt;
}

// Whether the prefixes begin with letters that differ, which OldKeyOf relies on.
constexpr bool FirstLettersDiffer() {
    for (std::size_t a = 0; a < EntryKeyCount; ++a)
        for (std::size_t b = a + 1; b < EntryKeyCount; ++b)
            if ((OldEntryKeyPrefixes[a][0] | 0x20) == (OldEntryKeyPrefixes[b][0] | 0x20)) return false;
    return true;
}
static_assert(FirstLettersDiffer());

// Where an old entry key's value goes among the values: by entry, then key.
template <typename Text>
std::optional<std::size_t> OldKeyOf(Text name, std::int32_t entries) {
    // The prefixes begin with different letters: the first tells which one a name may have.
    for (std::size_t k = 0; k < EntryKeyCount && !name.empty(); ++k)
        if ((static_cast<char16_t>(name[0]) | 0x20) == (OldEntryKeyPrefixes[k][0] | 0x20)) {
            const std::optional<std::int32_t> entry = EntryIndexOf(name, OldEntryKeyPrefixes[k], entries);
            return entry ? std::optional(static_cast<std::size_t>(*entry) * EntryKeyCount + k) : std::nullopt;
        }
    return std::nullopt;
}

bool IsObsoleteColumn(std::u16string_view name) {
    return std::any_of(std::begin(ObsoleteColumns), std::end(ObsoleteColumns),
                       [&](std::u16string_view column) { return SameIniName(name, column); });
}

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// A value as the platform's integer read takes it, given up to its first NUL:
// it first reads the value as text into 30 units (29 and a terminator),
// dropping an opening quote that a closing one matches, and the last unit
// read when the whole rest fitted; then it skips units up to ' ', takes one
// sign, a 0x, 0o or 0b prefix (small letters only) and the digits that
// belong, wrapping modulo 2^32. An empty text reads as the default, 0.
std::int32_t PlatformIntegerOf(std::u16string_view value) {
    constexpr std::size_t Room = 29;
    const bool quoted = value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
    if (quoted) value.remove_prefix(1);
    std::u16string_view text = value.substr(0, Room);
    if (quoted && value.size() <= Room + 1) text.remove_suffix(1);
    std::size_t at = 0;
    while (at < text.size() && text[at] <= u' ') ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    const std::u16string_view prefix = text.substr(at, 2);
    const std::uint32_t base = prefix == u"0x" ? 16 : prefix == u"0o" ? 8 : prefix == u"0b" ? 2 : 10;
    if (base != 10) at += 2;
    std::uint32_t number = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at], letter = c | 0x20;
        const std::uint32_t digit = c >= u'0' && c <= u'9'             ? c - u'0'
                                    : letter >= u'a' && letter <= u'z' ? letter - u'a' + 10u
                                                                       : 99;
        if (digit >= base) break;
        number = number * base + digit;
    }
    return static_cast<std::int32_t>(negative ? 0u - number : number);
}

std::string_view Slice(std::string_view bytes, std::size_t at, std::size_t to) { return bytes.substr(at, to - at); }

// A stored text as units, up to its first NUL, where every read of it stops.
std::u16string_view TextOf(const Check& check, std::size_t begin, std::size_t end, std::u16string& units) {
    return DecodeIniName(check.encoding, Slice(check.old, begin, end), units);
}

std::int32_t IntegerOf(const Check& check, std::size_t begin, std::size_t end) {
    std::u16string units;
    return PlatformIntegerOf(TextOf(check, begin, end, units));
}

// --- 2. Expected bytes -----------------------------------------------------

template <typename Char>
char* PutAscii(TextEncoding encoding, char* out, std::basic_string_view<Char> ascii) {
    const bool bigEndian = encoding == TextEncoding::Utf16BeWithBom;
    for (const Char c : ascii) {
        const char unit[2] = {bigEndian ? '\0' : static_cast<char>(c), bigEndian ? static_cast<char>(c) : '\0'};
        out = std::copy_n(unit, CodeUnitSize(encoding), out);
    }
    return out;
}

Check::Spelling Spell(TextEncoding encoding, std::u16string_view text) {
    Check::Spelling spelling;
    spelling.size = static_cast<std::uint8_t>(PutAscii(encoding, spelling.bytes, text) - spelling.bytes);
    return spelling;
}

std::string_view View(const Check::Spelling& spelling) { return {spelling.bytes, spelling.size}; }

// A spelling is copied whole, which costs least; the plan leaves room for it.
char* Put(char* out, const Check::Spelling& spelling) {
    std::memcpy(out, spelling.bytes, sizeof spelling.bytes);
    return out + spelling.size;
}

char* PutDecimal(const Check& check, char* out, std::int32_t number) {
    char digits[12] = {};
    const char* end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    if (CodeUnitSize(check.encoding) == 1)
        return static_cast<char*>(std::memcpy(out, digits, sizeof digits)) + (end - digits);
    return PutAscii(check.encoding, out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// A moved value as the new file holds it: its stored bytes, or Mode's number.
char* PutValue(const Check& check, char* out, std::int32_t entry, std::size_t key) {
    const Check::StoredValue value = check.values[static_cast<std::size_t>(entry) * EntryKeyCount + key];
    const std::size_t size = value.end - value.begin;
    // One digit, the commonest Mode, reads as itself.
    if (key == ModeKey && !(size == 1 && check.old[value.begin] >= '0' && check.old[value.begin] <= '9'))
        return PutDecimal(check, out, IntegerOf(check, value.begin, value.end));
    // A short value is copied whole too, with what follows it.
    const bool whole = size <= sizeof(Check::Spelling) && value.begin + sizeof(Check::Spelling) <= check.old.size();
    if (whole) std::memcpy(out, check.old.data() + value.begin, sizeof(Check::Spelling));
    else std::memcpy(out, check.old.data() + value.begin, size);
    return out + size;
}

// Makes in `made` what an edit puts in place of the old bytes it stands for,
// with the line ending the old last line lacks before lines after it.
std::size_t MakeEdit(Check& check, const Check::Edit& edit) {
    if (edit.kind == Kind::Remove) return 0;
    char* const made = check.made.data();
    char* out = made;
    if (edit.kind != Kind::Rewrite && edit.at == check.textEnd && std::exchange(check.lastLineBreakOwed, false))
        out = Put(out, check.sectionBreak);
    if (edit.kind == Kind::Rewrite && !edit.hasEquals) out = Put(out, check.equals);
    if (edit.kind == Kind::Rewrite)
        out = PutValue(check, out, edit.entry, static_cast<std::size_t>(std::countr_zero(edit.keys)));
    const Check::Spelling& ending =
        edit.lineBegin >= check.carriageReturnsFrom ? check.carriageReturn : check.lineBreak;
    for (std::size_t key = 0; edit.kind == Kind::Insert && key < EntryKeyCount; ++key)
        if (edit.keys & (1u << key)) out = Put(PutValue(check, Put(out, check.keys[key]), edit.entry, key), ending);
    // Each entry without a section of its own gets one: a blank line (not
    // before the first when the old file ends with one), the header, the keys.
    for (; edit.kind == Kind::Sections && check.addedEntry < check.entries && out - made < MadeBytes;
         ++check.addedEntry) {
        const std::int32_t entry = check.addedEntry;
        if (check.sectionInOldFile[static_cast<std::size_t>(entry)]) continue;
        if (std::exchange(check.blankLineBeforeSection, true)) out = Put(out, check.sectionBreak);
        out = Put(Put(PutDecimal(check, Put(out, check.sectionOpen), entry), check.sectionClose), check.sectionBreak);
        for (std::size_t key = 0; key < EntryKeyCount; ++key)
            out = Put(PutValue(check, Put(out, check.keys[key]), entry, key), check.sectionBreak);
    }
    return static_cast<std::size_t>(out - made);
}

// --- 3. Comparing ----------------------------------------------------------

// General/Count as the platform reads it: the first Count line of the first [General], or 0.
std::int32_t ReadCount(const Check& check) {
    IniLineReader reader = StartIniLines(check.old);
    IniLine line;
    std::u16string units;
    for (bool inGeneral = false; ReadIniLine(reader, line);) {
        const bool header = line.kind == IniLineKind::SectionHeader;
        if (header && inGeneral) return 0;
        const std::u16string_view name = TextOf(check, line.nameBegin, line.nameEnd, units);
        if (header) inGeneral = SameIniName(name, GeneralSection);
        if (inGeneral && line.kind == IniLineKind::Key && SameIniName(name, CountKey))
            return IntegerOf(check, line.valueBegin, line.valueEnd);
    }
    return 0;
}

std::uint32_t Offset(std::size_t offset) { return static_cast<std::uint32_t>(offset); }

inline void Remove(Check& check, const IniLine& line) {
    if (!check.edits.empty() && check.edits.back().kind == Kind::Remove && check.edits.back().end == line.begin)
        check.edits.back().end = Offset(line.next);  // lines that go one after another go as one stretch
    else check.edits.push_back({Kind::Remove, Offset(line.begin), Offset(line.next)});
}

// What is left of the expected stretch (offsets, not a view: a check may be moved, and `made` with it).
std::string_view Expected(const Check& check) {
    return Slice(check.inMade ? std::string_view(check.made) : check.old, check.at, check.end);
}

// The next stretch of expected bytes: the old ones up to the next edit, then what it makes; false past the last.
bool NextStretch(Check& check) {
    while (check.edit < check.edits.size()) {
        const Check::Edit& edit = check.edits[check.edit];
        check.inMade = check.oldPosition == edit.at;
        check.at = check.inMade ? 0 : std::exchange(check.oldPosition, edit.at);
        check.end = check.inMade ? MakeEdit(check, edit) : edit.at;
        if (check.inMade && (edit.kind != Kind::Sections || check.end == 0))
            check.oldPosition = check.edits[check.edit++].end;
        if (check.end > check.at) return true;
    }
    return false;
}

// What bytes of the file follow to be read as its own: its byte order mark, or a line lest they begin like one.
std::string_view Lead(const Check& check) { return check.textBegin > 0 ? check.old.substr(0, check.textBegin) : "\n"; }

// --- 4. Naming a difference -------------------------------------------------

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
    while ((read.present = ReadIniLine(reader, read.line)) && read.line.next <= Lead(check).size()) {}
    if (!read.present) read.line = IniLine{};
    std::u16string units;
    read.name = DecodeIniName(check.encoding, Slice(read.text, read.line.nameBegin, read.line.nameEnd), units);
    return read;
}

std::string_view ContentOf(const ReadLine& read) { return Slice(read.text, read.line.begin, read.line.contentEnd); }

// The section lines stand in, as a difference names it, and whether it is the first [General] or [Settings].
struct Section {
    std::u16string name;
    bool present = false, general = false, settings = false, generalSeen = false, settingsSeen = false;
};

// A [Program<N>] the conversion writes, named as it spells it.
std::u16string SectionName(const Check& check, std::u16string_view name) {
    if (!EntryIndexOf(name, EntrySectionPrefix, check.entries)) return std::u16string(name);
    return std::u16string(EntrySectionPrefix) + std::u16string(name.substr(EntrySectionPrefix.size()));
}

std::u16string Bracketed(std::u16string_view name) { return u"[" + std::u16string(name) + u"]"; }

std::u16string LineIn(const Section& section, std::u16string_view what, bool key = false) {
    if (!section.present) return std::u16string(what) + u" before the first section";
    return key ? Bracketed(section.name) + u" " + std::u16string(what)
               : std::u16string(what) + u" in " + Bracketed(section.name);
}

// The expected line `bytes`, which the new file's differ from `offset` bytes
// into it, in words. A line in place of a header stands in `section`, the one
// before it.
std::u16string DescribeLine(const Check& check, const Section& section, std::string_view bytes, std::size_t offset,
                            bool afterCarriageReturn) {
    const ReadLine expected = FirstLineOf(check, bytes);
    const IniLineKind kind = expected.line.kind;
    const std::u16string words = kind == IniLineKind::SectionHeader ? Bracketed(SectionName(check, expected.name))
                                 : kind == IniLineKind::Key         ? LineIn(section, expected.name, true)
                                 : kind == IniLineKind::Comment     ? LineIn(section, u"a comment line")
                                                                    : LineIn(section, u"a blank line");
    if (offset == 0 && afterCarriageReturn && check.found.starts_with(View(Spell(check.encoding, u"\n"))))
        return u"the line ending before " + words + u" differs";
    const ReadLine found = FirstLineOf(check, std::string(bytes.substr(0, offset)) + check.found);
    // Where the new file ends early, what it holds of the line is no other line.
    const bool endsEarly = check.found.empty();
    if (endsEarly ? offset >= ContentOf(expected).size() : ContentOf(found) == ContentOf(expected))
        return u"the line ending of " + words + u" differs";
    if (endsEarly || !found.present) return words + (endsEarly && offset > 0 ? u" differs" : u" is missing");
    if (found.line.kind == IniLineKind::Key && (kind != IniLineKind::Key || !SameIniName(found.name, expected.name))) {
        if ((section.general && OldKeyOf(std::u16string_view(found.name), check.entries)) ||
            (section.settings && IsObsoleteColumn(found.name)))
            return LineIn(section, found.name, true) + u" is still there";
        return words + u" differs (the new file has " + found.name + u" in its place)";
    }
    if (kind == IniLineKind::Key && found.line.kind != IniLineKind::Key) return words + u" is missing";
    if (found.line.kind == IniLineKind::SectionHeader &&
        (kind != IniLineKind::SectionHeader || !SameIniName(found.name, expected.name)))
        return words + u" differs (the new file has " + Bracketed(found.name) + u" in its place)";
    return words + u" differs";
}

// The expected bytes are made again from the start and read line by line as
// they go by, up to the line where the new file's first differ.
std::u16string DescribeDifference(const Check& check) {
    if (check.agreed < check.textBegin) return u"its encoding or byte order mark differs";
    Check replay = StartReadBackCheck(check.old);
    const std::size_t lead = Lead(check).size();
    // The lead (a byte order mark comes with the first bytes), then the expected ones not read, from `windowAt` on.
    std::string window(check.textBegin > 0 ? "" : "\n");
    std::uint64_t windowAt = check.textBegin;
    Section section;
    bool afterCarriageReturn = false, finished = false;
    while (!finished) {
        finished = replay.at == replay.end && !NextStretch(replay);
        // As many bytes again as wait to be read, lest a long line be read again and again.
        const std::string_view more = Expected(replay).substr(0, std::max<std::size_t>(window.size(), 1 << 16));
        window += more;
        replay.at += more.size();
        IniLineReader reader = StartIniLines(window);
        IniLine line;
        std::size_t read = lead;
        // A line is whole once a byte follows it: a carriage return may have a line feed after it.
        while (ReadIniLine(reader, line) && (finished || line.next < window.size())) {
            if (line.next <= lead) continue;
            const std::uint64_t begin = windowAt + (line.begin - lead);
            if (check.agreed < begin + (line.next - line.begin))
                return DescribeLine(check, section, Slice(window, line.begin, line.next),
                                    static_cast<std::size_t>(check.agreed - begin), afterCarriageReturn);
            afterCarriageReturn = Slice(window, line.contentEnd, line.next) == View(check.carriageReturn);
            std::u16string units;
            const std::u16string_view name =
                DecodeIniName(check.encoding, Slice(window, line.nameBegin, line.nameEnd), units);
            const bool general = SameIniName(name, GeneralSection), settings = SameIniName(name, SettingsSection);
            if (line.kind == IniLineKind::SectionHeader)
                section = {SectionName(check, name),        true,
                           general && !section.generalSeen, settings && !section.settingsSeen,
                           general || section.generalSeen,  settings || section.settingsSeen};
            read = line.next;
        }
        window.erase(lead, read - lead);
        windowAt += read - lead;
    }
    if (check.agreed < windowAt + (window.size() - lead))
        return check.found.empty() ? u"its last byte, which no line holds, is missing"
                                   : u"its last byte, which no line holds, differs";
    // More than the conversion writes.
    const ReadLine found = FirstLineOf(check, check.found);
    if (found.line.kind == IniLineKind::SectionHeader) return Bracketed(found.name) + u" was added";
    if (found.line.kind == IniLineKind::Key) return LineIn(section, found.name, true) + u" was added";
    return u"a line was added after its last one";
}

}  // namespace

// --- 5. Operations ---------------------------------------------------------

// One pass through the old file: the lines that go, the values rewritten where they stand, the keys inserted,
// each entry's values, and how new lines end.
ReadBackCheck StartReadBackCheck(std::string_view oldBytes) {
    ReadBackCheck check;
    check.old = oldBytes;
    IniLineReader reader = StartIniLines(check.old);
    check.encoding = reader.encoding;
    check.textBegin = Offset(reader.textBegin);
    check.textEnd = Offset(reader.textEnd);
    const std::int32_t count = ReadCount(check);
    if (count > MaximumProgramCount) {
        check.oldFile = Check::OldFile::DamagedCount;
        check.refused = std::u16string(NotReadBack) +
                        u"[General] Count is above 1,000,000, so the old file is a damaged one that is never written";
        return check;
    }
    check.entries = std::max(count, 0);
    check.values.resize(static_cast<std::size_t>(check.entries) * EntryKeyCount);
    check.sectionInOldFile.assign(static_cast<std::size_t>(check.entries), false);

    enum class Role { Other, General, Settings, Entry } role = Role::Other;
    bool generalSeen = false, settingsSeen = false, columnFound = false;
    Check::Edit insertion;  // in a [Program<N>]: the keys it lacks so far, to go after its last key line
    IniLine line;
    IniLineKind lastKind = IniLineKind::Blank;
    bool lastLineEnded = true;
    std::u16string units;
    const bool oneByte = CodeUnitSize(check.encoding) == 1;
    while (ReadIniLine(reader, line)) {
        lastKind = line.kind;
        lastLineEnded = line.next > line.contentEnd;
        if (line.kind == IniLineKind::Key && role == Role::General) {
            const std::optional<std::size_t> old =
                oneByte ? OldKeyOf(Slice(check.old, line.nameBegin, line.nameEnd), check.entries)
                        : OldKeyOf(TextOf(check, line.nameBegin, line.nameEnd, units), check.entries);
            // Every line of the name goes; the first is what a reader finds, and what moves.
            if (old && check.values[*old].begin == 0)
                check.values[*old] = {Offset(line.valueBegin), Offset(line.valueEnd)};
            if (old) Remove(check, line);
            continue;
        }
        if (line.kind != IniLineKind::Key && line.kind != IniLineKind::SectionHeader) continue;
        const std::u16string_view name = TextOf(check, line.nameBegin, line.nameEnd, units);
        if (line.kind == IniLineKind::SectionHeader) {
            if (insertion.keys != 0) check.edits.push_back(std::exchange(insertion, {}));
            const std::optional<std::int32_t> entry = EntryIndexOf(name, EntrySectionPrefix, check.entries);
            role = !generalSeen && SameIniName(name, GeneralSection)                    ? Role::General
                   : !settingsSeen && SameIniName(name, SettingsSection)                ? Role::Settings
                   : entry && !check.sectionInOldFile[static_cast<std::size_t>(*entry)] ? Role::Entry
                                                                                        : Role::Other;
            generalSeen = generalSeen || role == Role::General;
            settingsSeen = settingsSeen || role == Role::Settings;
            if (role == Role::Entry) check.sectionInOldFile[static_cast<std::size_t>(*entry)] = true;
            if (role == Role::Entry) insertion = {Kind::Insert, 0, 0, 0, *entry, AllKeys};
        }
        if (role == Role::Settings && line.kind == IniLineKind::Key && IsObsoleteColumn(name)) {
            columnFound = true;
            Remove(check, line);
        }
        if (role != Role::Entry) continue;
        // Its keys each take the new value at their first line; those it lacks follow its last key line.
        insertion.at = insertion.end = Offset(line.next);
        insertion.lineBegin = Offset(line.begin);
        std::size_t key = 0;
        while (key < EntryKeyCount && !SameIniName(name, NewEntryKeys[key])) ++key;
        if (line.kind != IniLineKind::Key || key == EntryKeyCount || !(insertion.keys & (1u << key))) continue;
        insertion.keys = static_cast<std::uint8_t>(insertion.keys & ~(1u << key));
        check.edits.push_back({Kind::Rewrite, Offset(line.valueBegin), Offset(line.valueEnd), 0, insertion.entry,
                               static_cast<std::uint8_t>(1u << key), line.hasValue});
    }
    if (insertion.keys != 0) check.edits.push_back(insertion);

    // The old layout: with two or more entries Name1 reads as text that is
    // not empty, with one entry Name0; with none, a column is there to go.
    const Check::StoredValue name = count >= 1 ? check.values[count >= 2 ? EntryKeyCount : 0] : Check::StoredValue{};
    const std::u16string_view text = TextOf(check, name.begin, name.end, units);
    if (count >= 1 ? text.empty() || (text.size() == 2 && IsQuote(text[0]) && text[1] == text[0]) : !columnFound) {
        check.oldFile = Check::OldFile::NewLayout;
        check.refused = std::u16string(NotReadBack) +
                        u"the old file is in the new layout already, and such a file is never written";
        return check;
    }
    const Check::Edit last = check.edits.empty() ? Check::Edit{} : check.edits.back();
    check.edits.push_back({Kind::Sections, check.textEnd, check.textEnd});
    check.edits.push_back({Kind::Remove, Offset(check.old.size()), Offset(check.old.size())});  // after the odd byte

    // Room for the sections made at a time, one more, and what is copied
    // whole past the last: its spellings (a blank line, the header's three,
    // a key and a line break for each key), a value and a number.
    std::size_t largest = 0;
    const auto add = [](std::size_t size, Check::StoredValue value) { return size + (value.end - value.begin); };
    for (auto entry = check.values.begin(); entry != check.values.end(); entry += EntryKeyCount)
        largest = std::max(largest, std::accumulate(entry, entry + EntryKeyCount, std::size_t{0}, add));
    check.made.resize(static_cast<std::size_t>(MadeBytes) + largest + (4 + 2 * EntryKeyCount + 2) * sizeof(Check::Spelling));

    const TextEncoding encoding = check.encoding;
    check.lineBreak = Spell(encoding, FindIniLineBreak(StartIniLines(check.old)));
    check.carriageReturn = Spell(encoding, u"\r");
    check.sectionOpen = Spell(encoding, u"[" + std::u16string(EntrySectionPrefix));
    check.sectionClose = Spell(encoding, u"]");
    check.equals = Spell(encoding, u"=");
    for (std::size_t key = 0; key < EntryKeyCount; ++key)
        check.keys[key] = Spell(encoding, std::u16string(NewEntryKeys[key]) + u"=");
    // Lines added among the last lines of a file, where they end at a
    // carriage return alone, end so too: from its last line feed on, when
    // two lines or more follow it.
    const std::size_t unit = CodeUnitSize(encoding);
    const Check::Spelling lineFeed = Spell(encoding, u"\n");
    std::size_t tail = check.textEnd;
    while (tail > check.textBegin && check.old.compare(tail - unit, unit, View(lineFeed)) != 0) tail -= unit;
    for (std::size_t at = tail; at + unit < check.textEnd && check.carriageReturnsFrom > check.textEnd; at += unit)
        if (check.old.compare(at, unit, View(check.carriageReturn)) == 0) check.carriageReturnsFrom = Offset(tail);
    check.sectionBreak = check.carriageReturnsFrom > check.textEnd ? check.lineBreak : check.carriageReturn;

    const bool anyLine = check.textEnd > check.textBegin;
    check.blankLineBeforeSection = anyLine && lastKind != IniLineKind::Blank;
    // The old last line, kept, lacks a line ending, and lines follow it.
    check.lastLineBreakOwed = anyLine && !lastLineEnded && !(last.kind == Kind::Remove && last.end == check.textEnd) &&
                              (std::find(check.sectionInOldFile.begin(), check.sectionInOldFile.end(), false) !=
                                   check.sectionInOldFile.end() ||
                               (last.kind == Kind::Insert && last.at == check.textEnd));
    return check;
}

void CheckReadBackPiece(ReadBackCheck& check, std::string_view piece) {
    if (!check.refused.empty()) return;
    while (!check.differs && !piece.empty()) {
        if (check.at == check.end && !NextStretch(check)) {
            check.differs = true;  // the new file goes on past the last expected byte
            break;
        }
        const std::string_view expected = Expected(check);
        std::size_t agreed = std::min(piece.size(), expected.size());
        if (std::memcmp(piece.data(), expected.data(), agreed) != 0) {
            agreed = static_cast<std::size_t>(
                std::mismatch(piece.begin(), piece.end(), expected.begin(), expected.end()).first - piece.begin());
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
    return std::u16string(NotReadBack) + DescribeDifference(check);
}

std::u16string FindReadBackDifference(std::string_view before, std::string_view after) {
    ReadBackCheck check = StartReadBackCheck(before);
    CheckReadBackPiece(check, after);
    return FinishReadBackCheck(check);
}

std::u16string ConfirmAlreadyUpdated(std::string_view oldBytes) {
    const ReadBackCheck check = StartReadBackCheck(oldBytes);
    constexpr std::u16string_view Found = u"the file was taken for one already updated, but ";
    constexpr std::u16string_view OldLayout = u", so it is in the old layout; nothing was written.";
    switch (check.oldFile) {
        case Check::OldFile::NewLayout: return {};
        case Check::OldFile::DamagedCount:
            return std::u16string(Found) + u"its [General] Count is above 1,000,000, so it is a damaged file; "
                                           u"nothing was written.";
        case Check::OldFile::OldLayout: break;
    }
    if (check.entries >= 1)
        return std::u16string(Found) + u"its [General] " + std::u16string(OldEntryKeyPrefixes[0]) +
               (check.entries >= 2 ? u"1" : u"0") + u" has a value" + std::u16string(OldLayout);
    // With no entries, every line that goes is an obsolete column: the first is named.
    const auto column = std::find_if(check.edits.begin(), check.edits.end(),
                                     [](const Check::Edit& edit) { return edit.kind == Kind::Remove; });
    IniLineReader reader = StartIniLines(check.old);
    IniLine line;
    std::u16string units;
    while (column != check.edits.end() && ReadIniLine(reader, line) && line.begin < column->at) {}
    return std::u16string(Found) + u"its [Settings] still holds " +
           std::u16string(TextOf(check, line.nameBegin, line.nameEnd, units)) + std::u16string(OldLayout);
}
