#include "conversion/layout_conversion.h"

#include <string>

namespace {

constexpr std::u16string_view ObsoleteColumns[] = {u"Column1", u"Column2", u"Column3"};

// A key or section name with an entry index: "Name" and 12 give "Name12".
std::u16string IndexedName(std::u16string_view prefix, std::int32_t index) {
    std::u16string name(prefix);
    for (const char digit : std::to_string(index)) name += static_cast<char16_t>(digit);
    return name;
}

std::u16string DecimalText(std::int32_t value) {
    std::u16string text;
    for (const char digit : std::to_string(value)) text += static_cast<char16_t>(digit);
    return text;
}

bool HasObsoleteColumns(const IniFile& file) {
    for (const std::u16string_view column : ObsoleteColumns)
        if (FindIniStoredText(file, u"Settings", column)) return true;
    return false;
}

// Moves the old key's value as it is stored, so that it reads back the same
// from the new key, whatever its length, quotes or blanks.
std::u16string TakeStoredText(IniFile& file, std::u16string_view key) {
    std::u16string text = FindIniStoredText(file, u"General", key).value_or(std::u16string());
    RemoveIniKey(file, u"General", key);
    return text;
}

}  // namespace

FoundLayout FindLayout(const IniFile& file) {
    const std::int32_t count = ReadIniInteger(file, u"General", u"Count", 0);
    if (count > MaximumProgramCount) return FoundLayout::DamagedCount;
    if (count <= 0) return HasObsoleteColumns(file) ? FoundLayout::OldLayout : FoundLayout::NewLayout;
    // With two or more entries the second one's name tells; with one, the first's.
    const std::u16string probe = IndexedName(u"Name", count >= 2 ? 1 : 0);
    return ReadIniText(file, u"General", probe, u"").empty() ? FoundLayout::NewLayout : FoundLayout::OldLayout;
}

LayoutOutcome ConvertLayout(IniFile& file) {
    const FoundLayout layout = FindLayout(file);
    if (layout == FoundLayout::DamagedCount) return LayoutOutcome::Refused;
    // A file in the new layout is left exactly as it is, stale columns and
    // all: the new version ignores them, and no backup is taken of it.
    if (layout == FoundLayout::NewLayout) return LayoutOutcome::AlreadyUpdated;
    for (const std::u16string_view column : ObsoleteColumns) RemoveIniKey(file, u"Settings", column);
    const std::int32_t count = ReadIniInteger(file, u"General", u"Count", 0);
    for (std::int32_t index = 0; index < count; ++index) ConvertProgramEntry(file, index);
    return LayoutOutcome::Converted;
}

void ConvertProgramEntry(IniFile& file, std::int32_t index) {
    const std::u16string name = TakeStoredText(file, IndexedName(u"Name", index));
    const std::u16string path = TakeStoredText(file, IndexedName(u"Editor", index));
    const std::u16string parameters = TakeStoredText(file, IndexedName(u"Param", index));
    const std::u16string modeKey = IndexedName(u"Mode", index);
    const std::int32_t mode = ReadIniInteger(file, u"General", modeKey, 0);
    RemoveIniKey(file, u"General", modeKey);
    const std::u16string type = TakeStoredText(file, IndexedName(u"Type", index));

    const std::u16string section = IndexedName(u"Program", index);
    WriteIniText(file, section, u"Name", name);
    WriteIniText(file, section, u"Path", path);
    WriteIniText(file, section, u"Param", parameters);
    WriteIniText(file, section, u"Mode", DecimalText(mode));
    WriteIniText(file, section, u"Type", type);
}
