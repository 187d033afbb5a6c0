// What the fuzz targets share: the names a parsed file holds, as a reader
// would ask for them, and checks that stop the fuzzer with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "platform/text_encoding.h"

struct IniKeyName {
    std::u16string section;
    std::u16string key;
};

inline std::string ShowText(std::u16string_view text) {
    std::string shown;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            shown += escaped;
        }
    }
    return shown;
}

// What the target is doing, printed with a failed check.
inline std::string& CheckContext() {
    static std::string context;
    return context;
}

inline void SetCheckContext(std::u16string_view section, std::u16string_view key) {
    CheckContext() = "[" + ShowText(section) + "] \"" + ShowText(key) + "\"";
}

// A property that must hold; a failure is a crash as far as libFuzzer goes,
// so the input that broke it is saved.
inline void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "check failed: %s\n  at: %s\n", what, CheckContext().c_str());
    std::abort();
}

inline void RequireSameText(std::u16string_view actual, std::u16string_view expected, const char* what) {
    if (actual == expected) return;
    std::fprintf(stderr, "check failed: %s\n  at: %s\n  actual:   \"%s\"\n  expected: \"%s\"\n", what,
                 CheckContext().c_str(), ShowText(actual).c_str(), ShowText(expected).c_str());
    std::abort();
}

// Blanks that the INI layer trims around names; kept in step with it. A
// character missing here only makes a check weaker, never wrong, since every
// comparison asks the same name of both files.
inline bool IsNameBlank(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

inline std::u16string_view TrimNameBlanks(std::u16string_view text) {
    while (!text.empty() && IsNameBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsNameBlank(text.back())) text.remove_suffix(1);
    return text;
}

inline std::u16string DecodeIniLine(const IniFile& file, const IniLine& line) {
    const std::string& store = line.isAdded ? file.added : file.source;
    return DecodeText(std::string_view(store).substr(line.begin, line.end - line.begin), file.encoding);
}

// The name of a section header line: what stands between '[' and the last ']'.
inline std::u16string SectionNameOf(std::u16string_view text) {
    const std::size_t open = text.find(u'[');
    const std::size_t close = text.rfind(u']');
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || close <= open) return {};
    return std::u16string(text.substr(open + 1, close - open - 1));
}

inline std::u16string KeyNameOf(std::u16string_view text) {
    return std::u16string(TrimNameBlanks(text.substr(0, text.find(u'='))));
}

// Every key line of the file, in file order, under the name of its section.
// Keys before the first section header belong to no section a reader can
// name, and are left out.
inline std::vector<IniKeyName> ListIniKeys(const IniFile& file, std::size_t limit) {
    std::vector<IniKeyName> keys;
    for (std::size_t i = file.firstLine; i != NoIniLine && keys.size() < limit; i = file.lines[i].next) {
        const IniLine& line = file.lines[i];
        if (line.isRemoved || line.kind != IniLineKind::Key || line.section == 0) continue;
        const IniSection& section = file.sections[line.section];
        if (section.headerLine == NoIniLine) continue;
        keys.push_back({SectionNameOf(DecodeIniLine(file, file.lines[section.headerLine])),
                        KeyNameOf(DecodeIniLine(file, line))});
    }
    return keys;
}

inline std::vector<std::u16string> ListIniSections(const IniFile& file, std::size_t limit) {
    std::vector<std::u16string> names;
    for (std::size_t s = 1; s < file.sections.size() && names.size() < limit; ++s) {
        const IniSection& section = file.sections[s];
        if (section.headerLine == NoIniLine || file.lines[section.headerLine].isRemoved) continue;
        names.push_back(SectionNameOf(DecodeIniLine(file, file.lines[section.headerLine])));
    }
    return names;
}

// What a reader gets from a stored value: up to the first NUL, without one
// pair of matching quotes around it.
inline std::u16string ReadableText(std::u16string_view stored) {
    const std::size_t nul = stored.find(u'\0');
    if (nul != std::u16string_view::npos) stored = stored.substr(0, nul);
    if (stored.size() >= 2 && (stored.front() == u'"' || stored.front() == u'\'') && stored.back() == stored.front())
        stored = stored.substr(1, stored.size() - 2);
    return std::u16string(stored);
}

inline std::u16string AsciiUpper(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    return text;
}

inline std::u16string AsciiLower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    return text;
}
