#include "conversion/read_back_check.h"

#include "conversion/layout_conversion.h"
#include "ini/text_encoding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }

// Names as the reader compares them, ASCII letters in either case. (The
// names walks hand on are already cut at their first NUL.)
bool SameName(std::u16string_view a, std::u16string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

bool IsObsoleteColumn(std::u16string_view key) {
    return std::any_of(std::begin(ObsoleteColumns), std::end(ObsoleteColumns),
                       [&](std::u16string_view column) { return SameName(key, column); });
}

// Which of an entry's new keys a name is, if any.
std::optional<std::size_t> FindNewEntryKey(std::u16string_view key) {
    for (std::size_t k = 0; k < std::size(NewEntryKeys); ++k)
        if (SameName(key, NewEntryKeys[k])) return k;
    return std::nullopt;
}

std::u16string Decimal(std::int64_t value) {
    std::u16string text;
    for (const char c : std::to_string(value)) text += static_cast<char16_t>(c);
    return text;
}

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

// A section's place in the conversion.
struct SectionRole {
    bool general = false, settings = false;
    std::optional<std::int32_t> entry;  // a [ProgramN] the conversion writes
};

SectionRole RoleOf(std::u16string_view section, std::int32_t count) {
    return {SameName(section, u"General"), SameName(section, u"Settings"), FindEntryIndex(section, u"Program", count)};
}

// Each key a reader finds in the old file is found in the new one, but for
// the keys the conversion removes or moves (whose values the walk over the
// new file compares). Sections are never removed.
std::u16string CheckNothingLost(const IniFile& before, const IniFile& after, std::int32_t count) {
    std::u16string difference;
    VisitIniSections(before, [&](IniSectionRef section, std::u16string_view name, bool reachable) {
        if (!reachable || !difference.empty()) return;
        const SectionRole role = RoleOf(name, count);
        const IniSectionRef sectionAfter = FindIniSection(after, name);
        if (sectionAfter.index == IniSectionRef{}.index) {
            difference = Differs(name, {});
            return;
        }
        const std::u16string sectionName(name);
        VisitIniKeys(before, section, [&](IniKeyRef, std::u16string_view key, bool reachableKey) {
            if (!reachableKey || !difference.empty()) return;
            if ((role.general && FindOldEntryKey(key, count)) || (role.entry && FindNewEntryKey(key)) ||
                (role.settings && IsObsoleteColumn(key)))
                return;
            if (FindIniKey(after, sectionAfter, key).section == IniKeyRef{}.section) difference = Differs(sectionName, key);
        });
    });
    return difference;
}

// Each key a reader finds in the new file reads as before: a moved one as
// its old key read, any other as the same key of the old file; and nothing
// is left that the conversion removes, nor added that it does not write.
std::u16string CheckEveryKeyAfter(const IniFile& before, const IniFile& after, std::int32_t count) {
    const std::vector<OldEntryKeys> oldKeys = FindOldEntryKeys(before, count);
    std::vector<std::uint8_t> movedKeysFound(oldKeys.size());
    std::u16string difference;
    VisitIniSections(after, [&](IniSectionRef section, std::u16string_view name, bool reachable) {
        if (!reachable || !difference.empty()) return;
        const SectionRole role = RoleOf(name, count);
        const IniSectionRef sectionBefore = FindIniSection(before, name);
        if (!role.entry && sectionBefore.index == IniSectionRef{}.index) {
            difference = WasAdded(name, {});
            return;
        }
        const std::u16string sectionName(name);
        VisitIniKeys(after, section, [&](IniKeyRef key, std::u16string_view keyName, bool reachableKey) {
            if (!reachableKey || !difference.empty()) return;
            if (role.entry) {
                if (const std::optional<std::size_t> k = FindNewEntryKey(keyName)) {
                    const IniKeyRef old = oldKeys[static_cast<std::size_t>(*role.entry)][*k];
                    const bool same = *k == ModeColumn
                                          ? ReadIniInteger(after, key, 0) == ReadIniInteger(before, old, 0)
                                          : ReadIniText(after, key, u"") == ReadIniText(before, old, u"");
                    if (!same) difference = Differs(sectionName, NewEntryKeys[*k]);
                    movedKeysFound[static_cast<std::size_t>(*role.entry)] |= static_cast<std::uint8_t>(1u << *k);
                    return;
                }
            }
            if ((role.general && FindOldEntryKey(keyName, count)) || (role.settings && IsObsoleteColumn(keyName))) {
                difference = StillThere(sectionName, keyName);
                return;
            }
            const std::optional<std::u16string> stored = FindIniStoredText(before, FindIniKey(before, sectionBefore, keyName));
            if (!stored) difference = WasAdded(sectionName, keyName);
            else if (*stored != FindIniStoredText(after, key)) difference = Differs(sectionName, keyName);
        });
    });
    if (!difference.empty()) return difference;
    for (std::size_t index = 0; index < movedKeysFound.size(); ++index)
        for (std::size_t k = 0; k < std::size(NewEntryKeys); ++k)
            if (!(movedKeysFound[index] & (1u << k)))
                return Differs(u"Program" + Decimal(static_cast<std::int64_t>(index)), NewEntryKeys[k]);
    return {};
}

// The kinds of line ending a file holds, as bits: a line feed after a
// carriage return, a line feed alone, a carriage return alone.
enum LineBreakKind : unsigned { CarriageReturnLineFeed = 1, LineFeedAlone = 2, CarriageReturnAlone = 4 };

unsigned LineBreakKinds(const IniFile& file) {
    const std::string_view bytes = IniFileBytes(file);
    const TextEncoding encoding = IniFileEncoding(file);
    const std::size_t step = CodeUnitSize(encoding);
    const std::size_t start = DetectTextEncoding(bytes).bomSize;
    const auto unitAt = [&](std::size_t i) -> char16_t {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
        if (encoding == TextEncoding::Utf16LeWithBom) return static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
        if (encoding == TextEncoding::Utf16BeWithBom) return static_cast<char16_t>((byte(i) << 8) | byte(i + 1));
        return byte(i);
    };
    unsigned kinds = 0;
    bool afterCarriageReturn = false;
    for (std::size_t i = start; i + step <= bytes.size(); i += step) {
        const char16_t unit = unitAt(i);
        if (unit == u'\n') kinds |= afterCarriageReturn ? CarriageReturnLineFeed : LineFeedAlone;
        else if (afterCarriageReturn) kinds |= CarriageReturnAlone;
        afterCarriageReturn = unit == u'\r';
    }
    if (afterCarriageReturn) kinds |= CarriageReturnAlone;
    return kinds;
}

unsigned LineBreakKindOf(std::u16string_view lineBreak) {
    if (lineBreak == u"\r\n") return CarriageReturnLineFeed;
    if (lineBreak == u"\n") return LineFeedAlone;
    return CarriageReturnAlone;
}

}  // namespace

std::u16string FindReadBackDifference(const IniFile& before, const IniFile& after) {
    if (IniFileEncoding(after) != IniFileEncoding(before))
        return u"the new file did not read back as the old one: its encoding or byte order mark differs";
    // Lines are added with the file's own ending: the new file holds no kind
    // of line ending that the old one did not.
    // (In a file that has both lone carriage returns and lone line feeds, a
    // line ending in one may come to stand before a line ending in the other.)
    unsigned kindsBefore = LineBreakKinds(before) | LineBreakKindOf(IniFileLineBreak(before));
    if ((kindsBefore & CarriageReturnAlone) && (kindsBefore & LineFeedAlone)) kindsBefore |= CarriageReturnLineFeed;
    if ((LineBreakKinds(after) & ~kindsBefore) != 0)
        return u"the new file did not read back as the old one: its line ending differs";
    const std::int32_t count = ReadIniInteger(before, u"General", u"Count", 0);
    if (ReadIniInteger(after, u"General", u"Count", 0) != count) return Differs(u"General", u"Count");
    if (std::u16string difference = CheckNothingLost(before, after, count); !difference.empty()) return difference;
    return CheckEveryKeyAfter(before, after, count);
}
