#include "conversion/layout_conversion.h"

#include <array>
#include <charconv>
#include <string>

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
std::u16string TakeStoredText(IniFile& file, IniSectionRef general, std::u16string_view key) {
    std::u16string text = FindIniStoredText(file, general, key).value_or(std::u16string());
    RemoveIniKey(file, general, key);
    return text;
}

}  // namespace

FoundLayout FindLayout(const IniFile& file) {
    const std::int32_t count = ReadIniInteger(file, u"General", u"Count", 0);
    if (count > MaximumProgramCount) return FoundLayout::DamagedCount;
    if (count <= 0) return HasObsoleteColumns(file) ? FoundLayout::OldLayout : FoundLayout::NewLayout;
    // With two or more entries the second one's name tells; with one, the first's.
    NameBuffer buffer;
    return ReadIniText(file, u"General", IndexedName(buffer, u"Name", count >= 2 ? 1 : 0), u"").empty() ? FoundLayout::NewLayout : FoundLayout::OldLayout;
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
    // Each section is looked up once for all its keys.
    const IniSectionRef general = FindIniSection(file, u"General");
    NameBuffer buffer;
    const std::u16string name = TakeStoredText(file, general, IndexedName(buffer, u"Name", index));
    const std::u16string path = TakeStoredText(file, general, IndexedName(buffer, u"Editor", index));
    const std::u16string parameters = TakeStoredText(file, general, IndexedName(buffer, u"Param", index));
    const std::u16string_view modeKey = IndexedName(buffer, u"Mode", index);
    const std::int32_t mode = ReadIniInteger(file, general, modeKey, 0);
    RemoveIniKey(file, general, modeKey);
    const std::u16string type = TakeStoredText(file, general, IndexedName(buffer, u"Type", index));

    const IniSectionRef section = AddIniSection(file, IndexedName(buffer, u"Program", index));
    WriteIniText(file, section, u"Name", name);
    WriteIniText(file, section, u"Path", path);
    WriteIniText(file, section, u"Param", parameters);
    WriteIniText(file, section, u"Mode", DecimalText(mode));
    WriteIniText(file, section, u"Type", type);
}
