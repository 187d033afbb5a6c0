// What the fuzz targets share: the names a file holds, as a reader would ask
// for them, and checks that stop the fuzzer with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/text_encoding.h"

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

// The text of a file, without its byte order mark.
inline std::u16string SavedText(std::string_view bytes) {
    const DetectedEncoding detected = DetectTextEncoding(bytes);
    std::string_view body = bytes.substr(detected.bomSize);
    if (CodeUnitSize(detected.encoding) == 2 && body.size() % 2 != 0) body.remove_suffix(1);
    return DecodeText(body, detected.encoding);
}

// The lines of a file as the INI layer splits them: at a line feed, at a
// carriage return, or at both together.
inline std::vector<std::u16string> SavedLines(std::string_view file) {
    const std::u16string text = SavedText(file);
    std::vector<std::u16string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        else if (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') end += 2;
        else end += 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Whether some lines end at a carriage return alone, after the last line feed.
inline bool HasCarriageReturnLines(std::string_view file) {
    const std::u16string text = SavedText(file);
    const std::size_t lastLineFeed = text.rfind(u'\n');
    const std::size_t carriageReturn = text.find(u'\r', lastLineFeed == std::u16string::npos ? 0 : lastLineFeed);
    return carriageReturn != std::u16string::npos;
}

enum class SavedLineKind { Blank, Comment, SectionHeader, Key };

inline SavedLineKind KindOf(std::u16string_view line) {
    std::size_t start = 0;
    while (start < line.size() && IsNameBlank(line[start])) ++start;
    if (start == line.size()) return SavedLineKind::Blank;
    if (line[start] == u';') return SavedLineKind::Comment;
    if (line[start] == u'[') {
        const std::size_t close = line.rfind(u']');
        if (close != std::u16string_view::npos && close > start) return SavedLineKind::SectionHeader;
    }
    return SavedLineKind::Key;
}

// Every key line of the file, in file order, under the name of its section.
// Keys before the first section header belong to no section a reader can
// name, and are left out.
inline std::vector<IniKeyName> ListIniKeys(std::string_view file, std::size_t limit) {
    std::vector<IniKeyName> keys;
    std::optional<std::u16string> section;
    for (const std::u16string& line : SavedLines(file)) {
        if (keys.size() >= limit) break;
        const SavedLineKind kind = KindOf(line);
        if (kind == SavedLineKind::SectionHeader) section = SectionNameOf(line);
        if (kind == SavedLineKind::Key && section) keys.push_back({*section, KeyNameOf(line)});
    }
    return keys;
}

inline std::vector<std::u16string> ListIniSections(std::string_view file, std::size_t limit) {
    std::vector<std::u16string> names;
    for (const std::u16string& line : SavedLines(file)) {
        if (names.size() >= limit) break;
        if (KindOf(line) == SavedLineKind::SectionHeader) names.push_back(SectionNameOf(line));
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
