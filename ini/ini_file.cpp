/*
 * Looks up one key by scanning the file's lines from the start on every call. FindKey does the
 * scan and decodes the value; the public functions differ in what they make of an absent key, a
 * missing '=' and quotes. The strings returned own their text.
 */
#include "ini/ini_file.h"

#include "ini/ini_lines.h"

namespace {

// The line "Path" gives found without hasValue, "Path=" gives both; stored is empty either way.
struct FoundKey {
    bool found = false;
    bool hasValue = false;  // its line has '='
    std::u16string stored;
};

// A name as the platform looks it up: up to the first NUL, without the
// blanks around it.
std::u16string_view WantedName(std::u16string_view name) { return TrimIniBlanks(CutIniTextAtNul(name)); }

FoundKey FindKey(std::string_view bytes, std::u16string_view section, std::u16string_view key) {
    const std::u16string_view wantedSection = WantedName(section), wantedKey = WantedName(key);
    IniLineReader reader = StartIniLines(bytes);
    IniLine line;
    std::u16string units;
    // The name returned may point into units, so it lasts only until the next call.
    const auto nameOf = [&] {
        return DecodeIniName(reader.encoding, bytes.substr(line.nameBegin, line.nameEnd - line.nameBegin), units);
    };
    bool inSection = false;
    while (ReadIniLine(reader, line)) {
        if (line.kind == IniLineKind::SectionHeader) {
            // Only the first section of a name is read; a later one is out of reach.
            if (inSection) return {};
            inSection = SameIniName(nameOf(), wantedSection);
        } else if (inSection && line.kind == IniLineKind::Key && SameIniName(nameOf(), wantedKey)) {
            return {true, line.hasValue,
                    DecodeText(bytes.substr(line.valueBegin, line.valueEnd - line.valueBegin), reader.encoding)};
        }
    }
    return {};
}

}  // namespace

std::optional<std::u16string> FindIniStoredText(std::string_view bytes, std::u16string_view section,
                                                std::u16string_view key) {
    FoundKey found = FindKey(bytes, section, key);
    if (!found.found) return std::nullopt;
    return std::move(found.stored);
}

std::u16string ReadIniText(std::string_view bytes, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText) {
    const FoundKey found = FindKey(bytes, section, key);
    // IniTextOf returns a view into found.stored, so it is copied before found goes away.
    return std::u16string(found.found && found.hasValue ? IniTextOf(found.stored) : defaultText);
}

std::int32_t ReadIniInteger(std::string_view bytes, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue) {
    const FoundKey found = FindKey(bytes, section, key);
    // A line without '=' needs no test here: its stored text is empty, which IniIntegerOf turns
    // into the default.
    return found.found ? IniIntegerOf(found.stored, defaultValue) : defaultValue;
}
