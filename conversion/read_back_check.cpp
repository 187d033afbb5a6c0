#include "conversion/read_back_check.h"

#include "conversion/layout_conversion.h"
#include "ini/text_encoding.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace {


char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }

// Names as the reader compares them: up to the first NUL, ASCII letters in
// either case. (Names listed by the INI layer come without outer blanks.)
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (const auto nul = a.find(u'\0'); nul != a.npos) a = a.substr(0, nul);
    if (const auto nul = b.find(u'\0'); nul != b.npos) b = b.substr(0, nul);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

std::u16string Folded(std::u16string_view name) {
    if (const auto nul = name.find(u'\0'); nul != name.npos) name = name.substr(0, nul);
    std::u16string folded(name);
    for (char16_t& c : folded) c = FoldCase(c);
    return folded;
}

std::u16string Decimal(std::int64_t value) {
    std::u16string text;
    for (const char c : std::to_string(value)) text += static_cast<char16_t>(c);
    return text;
}

// The index N of a name "<prefix>N" as the conversion composes it (decimal,
// no sign, no leading zero), when it is below count; nothing otherwise.
std::optional<std::int32_t> EntryIndexOf(std::u16string_view name, std::u16string_view prefix, std::int32_t count) {
    if (const auto nul = name.find(u'\0'); nul != name.npos) name = name.substr(0, nul);
    if (name.size() <= prefix.size() || !SameName(name.substr(0, prefix.size()), prefix)) return std::nullopt;
    const std::u16string_view digits = name.substr(prefix.size());
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0')) return std::nullopt;
    std::int64_t index = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        index = index * 10 + (c - u'0');
    }
    if (index >= count) return std::nullopt;
    return static_cast<std::int32_t>(index);
}

bool IsMovedKey(std::u16string_view key, std::int32_t count) {
    for (const std::u16string_view prefix : OldEntryKeyPrefixes)
        if (EntryIndexOf(key, prefix, count)) return true;
    return false;
}

bool IsObsoleteColumn(std::u16string_view key) {
    for (const std::u16string_view column : ObsoleteColumns)
        if (SameName(key, column)) return true;
    return false;
}

bool IsProgramKey(std::u16string_view key) {
    for (const std::u16string_view name : NewEntryKeys)
        if (SameName(key, name)) return true;
    return false;
}

std::u16string Where(std::u16string_view section, std::u16string_view key) {
    std::u16string where = u"[";
    where += section;
    where += u"] ";
    where += key;
    return where;
}

std::u16string Differs(std::u16string_view section, std::u16string_view key) {
    return u"the new file did not read back as the old one: " + Where(section, key) + u" differs";
}

// The five values of each moved entry, read from its new section as they
// were read from the old keys, and the old keys gone. Each section is looked
// up once per entry.
std::u16string CheckMovedEntries(const IniFile& before, const IniFile& after, std::int32_t count) {
    const IniSectionRef generalBefore = FindIniSection(before, u"General");
    const IniSectionRef generalAfter = FindIniSection(after, u"General");
    for (std::int32_t index = 0; index < count; ++index) {
        const std::u16string n = Decimal(index);
        const std::u16string section = u"Program" + n;
        const IniSectionRef program = FindIniSection(after, section);
        for (std::size_t k = 0; k < 5; ++k) {
            const std::u16string oldKey = std::u16string(OldEntryKeyPrefixes[k]) + n;
            const std::u16string_view newKey = NewEntryKeys[k];
            bool same = FindIniStoredText(after, program, newKey).has_value();
            if (same && newKey == u"Mode")
                same = ReadIniInteger(after, program, newKey, 0) == ReadIniInteger(before, generalBefore, oldKey, 0);
            else if (same)
                same = ReadIniText(after, program, newKey, u"") == ReadIniText(before, generalBefore, oldKey, u"");
            if (!same) return Differs(section, newKey);
            if (FindIniStoredText(after, generalAfter, oldKey))
                return u"the new file did not read back as the old one: " + Where(u"General", oldKey) +
                       u" is still there";
        }
    }
    return {};
}

// Every key the conversion does not touch reads as before, and nothing
// appears that the conversion does not write.
std::u16string CheckUntouchedKeys(const IniFile& before, const IniFile& after, std::int32_t count) {
    const auto isNewSection = [count](std::u16string_view section) {
        return EntryIndexOf(section, u"Program", count).has_value();
    };
    for (const std::u16string& section : ReadIniSectionNames(before)) {
        const bool general = SameName(section, u"General");
        const bool settings = SameName(section, u"Settings");
        const bool program = isNewSection(section);
        for (const std::u16string& key : ReadIniKeyNames(before, section)) {
            if (general && IsMovedKey(key, count)) continue;
            if (program && IsProgramKey(key)) continue;
            if (settings && IsObsoleteColumn(key)) {
                if (FindIniStoredText(after, section, key))
                    return u"the new file did not read back as the old one: " + Where(section, key) +
                           u" is still there";
                continue;
            }
            if (FindIniStoredText(after, section, key) != FindIniStoredText(before, section, key))
                return Differs(section, key);
        }
    }
    std::unordered_set<std::u16string> sectionsBefore;
    for (const std::u16string& section : ReadIniSectionNames(before)) sectionsBefore.insert(Folded(section));
    for (const std::u16string& section : ReadIniSectionNames(after)) {
        const bool program = isNewSection(section);
        if (!program && !sectionsBefore.contains(Folded(section)))
            return u"the new file did not read back as the old one: [" + section + u"] was added";
        for (const std::u16string& key : ReadIniKeyNames(after, section)) {
            if (program && IsProgramKey(key)) continue;
            if (!FindIniStoredText(before, section, key))
                return u"the new file did not read back as the old one: " + Where(section, key) + u" was added";
        }
    }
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
    if (std::u16string difference = CheckMovedEntries(before, after, count); !difference.empty()) return difference;
    return CheckUntouchedKeys(before, after, count);
}
