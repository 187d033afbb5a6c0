#include "conversion/read_back_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_lines.h"

namespace {

constexpr std::uint32_t None = 0xFFFFFFFF;

constexpr std::u16string_view NotReadBack = u"the new file did not read back as the old one: ";

std::u16string Where(std::u16string_view section, std::u16string_view key) {
    std::u16string where(NotReadBack);
    where += u"[";
    where += section;
    where += key.empty() ? u"]" : u"] ";
    where += key;
    return where;
}

std::u16string Differs(std::u16string_view section, std::u16string_view key) { return Where(section, key) + u" differs"; }
std::u16string StillThere(std::u16string_view section, std::u16string_view key) {
    return Where(section, key) + u" is still there";
}
std::u16string WasAdded(std::u16string_view section, std::u16string_view key) {
    return Where(section, key) + u" was added";
}

bool IsObsoleteColumn(std::u16string_view key) {
    return std::any_of(std::begin(ObsoleteColumns), std::end(ObsoleteColumns),
                       [&](std::u16string_view column) { return SameIniName(key, column); });
}

// Which of an entry's new keys a name is, if any.
std::optional<std::size_t> FindNewEntryKey(std::u16string_view key) {
    for (std::size_t k = 0; k < std::size(NewEntryKeys); ++k)
        if (SameIniName(key, NewEntryKeys[k])) return k;
    return std::nullopt;
}

// The kinds of line ending a file holds, as bits.
enum LineBreakKind : unsigned { CarriageReturnLineFeed = 1, LineFeedAlone = 2, CarriageReturnAlone = 4 };

unsigned LineBreakKindOf(std::u16string_view lineBreak) {
    if (lineBreak == u"\r\n") return CarriageReturnLineFeed;
    if (lineBreak == u"\n") return LineFeedAlone;
    return CarriageReturnAlone;
}

// A pass over a file's section headers and key lines, in file order, which
// notes the kinds of line ending of every line it goes past.
struct Pass {
    IniLineReader reader;
    IniLine line;
    bool more = false;
    unsigned lineBreakKinds = 0;
    std::u16string units;  // the last name decoded
};

// Moves a pass on to the next section header or key line.
void Next(Pass& pass) {
    const std::size_t step = CodeUnitSize(pass.reader.encoding);
    while ((pass.more = ReadIniLine(pass.reader, pass.line))) {
        const IniLine& line = pass.line;
        if (line.next - line.contentEnd == 2 * step) pass.lineBreakKinds |= CarriageReturnLineFeed;
        else if (line.next != line.contentEnd)  // one unit, CR or LF: its low byte tells
            pass.lineBreakKinds |=
                pass.reader.bytes[line.contentEnd + (pass.reader.encoding == TextEncoding::Utf16BeWithBom ? 1 : 0)] == '\n'
                    ? LineFeedAlone
                    : CarriageReturnAlone;
        if (line.kind == IniLineKind::SectionHeader || line.kind == IniLineKind::Key) return;
    }
}

Pass StartPass(std::string_view bytes) {
    Pass pass;
    pass.reader = StartIniLines(bytes);
    Next(pass);
    return pass;
}

bool AtKey(const Pass& pass) { return pass.more && pass.line.kind == IniLineKind::Key; }
std::string_view NameBytes(const Pass& pass) {
    return pass.reader.bytes.substr(pass.line.nameBegin, pass.line.nameEnd - pass.line.nameBegin);
}
std::string_view ValueBytes(const Pass& pass) {
    return pass.reader.bytes.substr(pass.line.valueBegin, pass.line.valueEnd - pass.line.valueBegin);
}
// The name of the line the pass stands on, decoded; it holds until the next call.
std::u16string_view Name(Pass& pass) { return DecodeIniName(pass.reader.encoding, NameBytes(pass), pass.units); }

// General/Count as a reader reads it: in the first [General], its first
// Count, 0 when there is none.
std::int32_t ReadCount(std::string_view bytes) {
    bool inGeneral = false, generalSeen = false;
    for (Pass pass = StartPass(bytes); pass.more; Next(pass)) {
        if (pass.line.kind == IniLineKind::SectionHeader) {
            if (inGeneral) return 0;
            inGeneral = !generalSeen && SameIniName(Name(pass), u"General");
            generalSeen = generalSeen || inGeneral;
        } else if (inGeneral && SameIniName(Name(pass), u"Count")) {
            return IniIntegerOf(DecodeText(ValueBytes(pass), pass.reader.encoding), 0);
        }
    }
    return 0;
}

// What a section of the old file is to the conversion.
struct SectionRole {
    bool general = false, settings = false;
    std::int32_t entry = -1;  // the [ProgramN] entry N is moved into, or -1
};

// An old entry key's value in the old file: its stored bytes, as the pass
// met them; none when the old file has no such key, which reads as empty, or 0.
struct OldValue {
    std::uint32_t begin = None, end = None;
    bool present() const { return begin != None; }
};

// Whether a moved key reads in the new file as its old key read in the old
// one: as text, or Mode as an integer.
bool ReadsAsBefore(std::string_view before, const OldValue& old, const IniLine& now, std::string_view after,
                   TextEncoding encoding, std::size_t column) {
    const std::string_view stored = old.present() ? before.substr(old.begin, old.end - old.begin) : std::string_view();
    const std::string_view storedNow = after.substr(now.valueBegin, now.valueEnd - now.valueBegin);
    if (old.present() && now.hasValue && stored == storedNow) return true;
    const std::u16string storedBefore = DecodeText(stored, encoding);
    const std::u16string storedAfter = DecodeText(storedNow, encoding);
    if (column == ModeColumn) return IniIntegerOf(storedAfter, 0) == IniIntegerOf(storedBefore, 0);
    const std::u16string_view textAfter = now.hasValue ? IniTextOf(storedAfter) : std::u16string_view();
    return textAfter == IniTextOf(storedBefore);
}

// The two files side by side, in one pass over each. Each section of the
// old file must come back in the same place with the same key lines, but for
// the keys the conversion removes (moved keys, obsolete columns) and the new
// keys it writes into an entry's section; after them, only the new entries'
// sections may follow, in order.
std::u16string CompareFiles(std::string_view before, std::string_view after, unsigned& kindsBefore,
                            unsigned& kindsAfter) {
    const std::int32_t count = std::clamp(ReadCount(before), 0, MaximumProgramCount);
    const auto entries = static_cast<std::size_t>(count);
    std::vector<std::array<OldValue, std::size(OldEntryKeyPrefixes)>> oldKeys(entries);
    std::vector<std::uint8_t> newKeysFound(entries);
    std::vector<bool> sectionInOldFile(entries);
    // New keys met before the old keys are all known, in a section of the
    // old file that comes before [General], are compared at the end.
    struct NewKeyLine {
        std::int32_t entry;
        std::size_t column;
        IniLine line;
        std::u16string section;
    };
    std::vector<NewKeyLine> laterChecks;
    bool oldKeysKnown = false, generalSeen = false, settingsSeen = false;
    Pass was = StartPass(before), now = StartPass(after);
    const TextEncoding encoding = now.reader.encoding;
    std::u16string section;  // the name of the section being compared

    // A new key of an entry: the first of its name must read as the old key.
    const auto checkNewKey = [&](std::int32_t entry, std::size_t column, const IniLine& line) {
        std::uint8_t& found = newKeysFound[static_cast<std::size_t>(entry)];
        if (found & (1u << column)) return true;
        found = static_cast<std::uint8_t>(found | (1u << column));
        if (!oldKeysKnown) {
            laterChecks.push_back({entry, column, line, section});
            return true;
        }
        return ReadsAsBefore(before, oldKeys[static_cast<std::size_t>(entry)][column], line, after, encoding, column);
    };

    for (SectionRole role;;) {
        for (;;) {
            while (AtKey(was)) {
                const std::u16string_view name = Name(was);
                const std::optional<OldEntryKey> old = role.general ? FindOldEntryKey(name, count) : std::nullopt;
                if (old) {
                    // The first line of a name is what a reader finds; later ones only go.
                    // (A line without '=' has an empty value, which reads as its absence does.)
                    OldValue& first = oldKeys[static_cast<std::size_t>(old->index)][old->column];
                    if (!first.present())
                        first = {static_cast<std::uint32_t>(was.line.valueBegin), static_cast<std::uint32_t>(was.line.valueEnd)};
                } else if (!(role.settings && IsObsoleteColumn(name)) && !(role.entry >= 0 && FindNewEntryKey(name))) {
                    break;
                }
                Next(was);
            }
            while (AtKey(now)) {
                const std::u16string_view name = Name(now);
                if ((role.general && FindOldEntryKey(name, count)) || (role.settings && IsObsoleteColumn(name)))
                    return StillThere(section, name);
                const std::optional<std::size_t> column = role.entry >= 0 ? FindNewEntryKey(name) : std::nullopt;
                if (!column) break;
                if (!checkNewKey(role.entry, *column, now.line)) return Differs(section, NewEntryKeys[*column]);
                Next(now);
            }
            if (!AtKey(was) && !AtKey(now)) break;
            if (!AtKey(now)) return Differs(section, Name(was));
            if (!AtKey(was)) return WasAdded(section, Name(now));
            if (NameBytes(was) != NameBytes(now)) {
                // A key put in among the old ones is named as added.
                Pass nextNow = now;
                Next(nextNow);
                if (AtKey(nextNow) && NameBytes(nextNow) == NameBytes(was)) return WasAdded(section, Name(now));
                return Differs(section, Name(was));
            }
            if (ValueBytes(was) != ValueBytes(now) || was.line.hasValue != now.line.hasValue)
                return Differs(section, Name(was));
            Next(was);
            Next(now);
        }
        // Only the first [General] holds the keys that move.
        oldKeysKnown = oldKeysKnown || role.general;
        if (!was.more) break;
        section = Name(was);
        if (!now.more || NameBytes(was) != NameBytes(now)) return Differs(section, {});
        role = SectionRole{};
        role.general = !generalSeen && SameIniName(section, u"General");
        role.settings = !settingsSeen && SameIniName(section, u"Settings");
        const std::optional<std::int32_t> entry = FindEntryIndex(section, u"Program", count);
        if (entry && !sectionInOldFile[static_cast<std::size_t>(*entry)]) {
            role.entry = *entry;
            sectionInOldFile[static_cast<std::size_t>(*entry)] = true;
        }
        generalSeen = generalSeen || role.general;
        settingsSeen = settingsSeen || role.settings;
        Next(was);
        Next(now);
    }
    oldKeysKnown = true;
    for (const NewKeyLine& check : laterChecks)
        if (!ReadsAsBefore(before, oldKeys[static_cast<std::size_t>(check.entry)][check.column], check.line, after,
                           encoding, check.column))
            return Differs(check.section, NewEntryKeys[check.column]);

    // The sections the conversion adds: entries', once each, in order.
    std::int32_t lastEntry = -1;
    while (now.more) {
        section = Name(now);
        const std::optional<std::int32_t> entry = FindEntryIndex(section, u"Program", count);
        if (!entry || *entry <= lastEntry || sectionInOldFile[static_cast<std::size_t>(*entry)])
            return WasAdded(section, {});
        lastEntry = *entry;
        for (Next(now); AtKey(now); Next(now)) {
            const std::optional<std::size_t> column = FindNewEntryKey(Name(now));
            if (!column || (newKeysFound[static_cast<std::size_t>(*entry)] & (1u << *column)))
                return WasAdded(section, Name(now));
            if (!checkNewKey(*entry, *column, now.line)) return Differs(section, NewEntryKeys[*column]);
        }
    }
    for (std::size_t entry = 0; entry < newKeysFound.size(); ++entry)
        for (std::size_t column = 0; column < std::size(NewEntryKeys); ++column)
            if (!(newKeysFound[entry] & (1u << column)))
                return Differs(u"Program" + DecimalText(static_cast<std::int32_t>(entry)), NewEntryKeys[column]);
    kindsBefore = was.lineBreakKinds;
    kindsAfter = now.lineBreakKinds;
    return {};
}

}  // namespace

std::u16string FindReadBackDifference(std::string_view before, std::string_view after) {
    if (DetectTextEncoding(after).encoding != DetectTextEncoding(before).encoding)
        return std::u16string(NotReadBack) + u"its encoding or byte order mark differs";
    unsigned kindsBefore = 0, kindsAfter = 0;
    if (std::u16string difference = CompareFiles(before, after, kindsBefore, kindsAfter); !difference.empty())
        return difference;
    // Lines are added with the file's own ending: the new file holds no kind
    // of line ending that the old one did not.
    // (In a file that has both lone carriage returns and lone line feeds, a
    // line ending in one may come to stand before a line ending in the other.)
    kindsBefore |= LineBreakKindOf(FindIniLineBreak(StartIniLines(before)));
    if ((kindsBefore & CarriageReturnAlone) && (kindsBefore & LineFeedAlone)) kindsBefore |= CarriageReturnLineFeed;
    if ((kindsAfter & ~kindsBefore) != 0) return std::u16string(NotReadBack) + u"its line ending differs";
    return {};
}
