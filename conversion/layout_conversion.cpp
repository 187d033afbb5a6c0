#include "conversion/layout_conversion.h"

#include "ini/ini_lines.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Room for the longest name with an entry index: "Program" and ten digits.
using NameBuffer = std::array<char16_t, 32>;

// A key or section name with an entry index, in `buffer`: "Name" and 12 give
// "Name12". It holds until the buffer is used again.
std::u16string_view IndexedName(NameBuffer& buffer, std::u16string_view prefix, std::int32_t index) {
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, index).ptr;
    std::size_t size = prefix.copy(buffer.data(), buffer.size());
    for (const char* digit = digits; digit != written; ++digit) buffer[size++] = static_cast<char16_t>(*digit);
    return {buffer.data(), size};
}


// The old keys of one entry, in the order of OldEntryKeyPrefixes.
using OldEntryKeys = std::array<IniKeyRef, std::size(OldEntryKeyPrefixes)>;

bool HasObsoleteColumns(const IniFile& file) {
    for (const std::u16string_view column : ObsoleteColumns)
        if (FindIniStoredText(file, u"Settings", column)) return true;
    return false;
}

// Moves an entry whose old keys are found. Values move as they are stored,
// so that they read back the same from the new keys, whatever their length,
// quotes or blanks; Mode is read as an integer and written in decimal.
void MoveProgramEntry(IniFile& file, std::int32_t index, const OldEntryKeys& keys) {
    NameBuffer buffer;
    const IniSectionRef section = AddIniSection(file, IndexedName(buffer, u"Program", index));
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k == ModeColumn) WriteIniText(file, section, NewEntryKeys[k], DecimalText(ReadIniInteger(file, keys[k], 0)));
        else if (keys[k].section == IniKeyRef{}.section) WriteIniText(file, section, NewEntryKeys[k], u"");
        else CopyIniKey(file, keys[k], section, NewEntryKeys[k]);
    }
    // The old keys go once their values are in the new section.
    for (const IniKeyRef key : keys) RemoveIniKey(file, key);
}

}  // namespace

std::u16string DecimalText(std::int32_t value) {
    std::u16string text;
    for (const char digit : std::to_string(value)) text += static_cast<char16_t>(digit);
    return text;
}

std::optional<std::int32_t> FindEntryIndex(std::u16string_view name, std::u16string_view prefix, std::int32_t count) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (FoldIniCase(name[i]) != FoldIniCase(prefix[i])) return std::nullopt;
    // The index as the conversion writes it: decimal, no sign, no leading zero.
    if (name.size() > prefix.size() + 1 && name[prefix.size()] == u'0') return std::nullopt;
    std::int64_t index = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return std::nullopt;
        index = index * 10 + (name[i] - u'0');
    }
    if (index >= count) return std::nullopt;
    return static_cast<std::int32_t>(index);
}

std::optional<OldEntryKey> FindOldEntryKey(std::u16string_view name, std::int32_t count) {
    // The prefixes begin with different letters: a name's first letter
    // tells which one it may have.
    if (name.empty()) return std::nullopt;
    for (std::size_t k = 0; k < std::size(OldEntryKeyPrefixes); ++k)
        if (FoldIniCase(name[0]) == FoldIniCase(OldEntryKeyPrefixes[k][0]))
            if (const std::optional<std::int32_t> index = FindEntryIndex(name, OldEntryKeyPrefixes[k], count))
                return OldEntryKey{*index, k};
    return std::nullopt;
}

namespace {

// The old keys of every entry, found in one pass over [General]: a look-up
// of each by name would read the section again and again. The first line of
// a name is what a reader finds, and what moves; later ones only go. All lie
// in [General], so only their place in it is kept: a long list then costs
// 4 bytes per key.
struct OldEntries {
    std::uint32_t general = IniKeyRef{}.section;
    std::vector<std::uint32_t> firstLines;  // by entry, then by column; None when absent
    std::vector<IniKeyRef> laterLines;
};

OldEntries FindOldEntries(const IniFile& file, std::int32_t count) {
    OldEntries entries;
    entries.general = FindIniSection(file, u"General").index;
    entries.firstLines.assign(static_cast<std::size_t>(std::max(count, 0)) * std::size(OldEntryKeyPrefixes),
                              IniKeyRef{}.item);
    VisitIniKeys(file, {entries.general}, [&](IniKeyRef key, std::u16string_view name) {
        const std::optional<OldEntryKey> old = FindOldEntryKey(name, count);
        if (!old) return;
        std::uint32_t& first =
            entries.firstLines[static_cast<std::size_t>(old->index) * std::size(OldEntryKeyPrefixes) + old->column];
        if (first == IniKeyRef{}.item) first = key.item;
        else entries.laterLines.push_back(key);
    });
    return entries;
}

OldEntryKeys KeysOf(const OldEntries& entries, std::int32_t index) {
    OldEntryKeys keys;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (const std::uint32_t line = entries.firstLines[static_cast<std::size_t>(index) * keys.size() + k];
            line != IniKeyRef{}.item)
            keys[k] = IniKeyRef{entries.general, line};
    return keys;
}

}  // namespace

FoundLayout FindLayout(const IniFile& file) {
    const std::int32_t count = ReadIniInteger(file, u"General", u"Count", 0);
    if (count > MaximumProgramCount) return FoundLayout::DamagedCount;
    if (count <= 0) return HasObsoleteColumns(file) ? FoundLayout::OldLayout : FoundLayout::NewLayout;
    // With two or more entries the second one's name tells; with one, the first's.
    NameBuffer buffer;
    return ReadIniText(file, u"General", IndexedName(buffer, u"Name", count >= 2 ? 1 : 0), u"").empty()
               ? FoundLayout::NewLayout
               : FoundLayout::OldLayout;
}

LayoutOutcome ConvertLayout(IniFile& file) {
    const FoundLayout layout = FindLayout(file);
    if (layout == FoundLayout::DamagedCount) return LayoutOutcome::Refused;
    // A file in the new layout is left exactly as it is, stale columns and
    // all: the new version ignores them, and no backup is taken of it.
    if (layout == FoundLayout::NewLayout) return LayoutOutcome::AlreadyUpdated;
    for (const std::u16string_view column : ObsoleteColumns) RemoveIniKey(file, u"Settings", column);
    const std::int32_t count = std::max(ReadIniInteger(file, u"General", u"Count", 0), 0);
    const OldEntries entries = FindOldEntries(file, count);
    for (std::int32_t index = 0; index < count; ++index)
        MoveProgramEntry(file, index, KeysOf(entries, index));
    for (const IniKeyRef line : entries.laterLines) RemoveIniKey(file, line);
    return LayoutOutcome::Converted;
}

void ConvertProgramEntry(IniFile& file, std::int32_t index) {
    const IniSectionRef general = FindIniSection(file, u"General");
    OldEntryKeys keys;
    NameBuffer buffer;
    for (std::size_t k = 0; k < keys.size(); ++k)
        keys[k] = FindIniKey(file, general, IndexedName(buffer, OldEntryKeyPrefixes[k], index));
    MoveProgramEntry(file, index, keys);
    // Later lines of the same names go too.
    for (const std::u16string_view prefix : OldEntryKeyPrefixes)
        RemoveIniKey(file, general, IndexedName(buffer, prefix, index));
}
