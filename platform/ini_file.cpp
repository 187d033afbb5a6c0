#include "platform/ini_file.h"

#include <cstring>

namespace {

// Blanks as the platform's profile reader sees them: Unicode white space,
// and Ctrl-Z, the old end-of-file mark.
bool IsIniBlank(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char16_t FoldCase(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    if (c == 0x130) return u'i';  // capital I with dot lowers to plain i
    if (c == 0x212A) return u'k';  // the Kelvin sign lowers to plain k
    return c;
}

// A name as the platform compares it: it ends at the first NUL.
std::u16string_view CutAtNul(std::u16string_view text) {
    const auto nul = text.find(u'\0');
    return nul == std::u16string_view::npos ? text : text.substr(0, nul);
}

// A name as the platform looks it up: up to the first NUL, without the
// blanks around it. A key or section written under a name gets this name too,
// so that it is found again under the name it was written with.
std::u16string_view WantedName(std::u16string_view name) {
    name = CutAtNul(name);
    while (!name.empty() && IsIniBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsIniBlank(name.back())) name.remove_suffix(1);
    return name;
}

bool NamesMatch(std::u16string_view stored, std::u16string_view wanted) {
    stored = CutAtNul(stored);
    wanted = WantedName(wanted);
    if (stored.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (FoldCase(stored[i]) != FoldCase(wanted[i])) return false;
    return true;
}

std::uint64_t HashName(std::uint64_t seed, std::u16string_view name) {
    std::uint64_t hash = 14695981039346656037ull ^ seed;
    for (const char16_t c : WantedName(name)) {
        hash ^= FoldCase(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t HashSectionName(std::u16string_view name) { return HashName(0, name); }

std::uint64_t HashKeyName(std::size_t section, std::u16string_view name) {
    return HashName((static_cast<std::uint64_t>(section) + 1) * 0x9E3779B97F4A7C15ull, name);
}

struct ParsedLine {
    IniLineKind kind = IniLineKind::Blank;
    std::size_t nameBegin = 0, nameEnd = 0;    // section name or key name
    std::size_t valueBegin = 0, valueEnd = 0;  // key value, outer blanks aside
    bool hasValue = false;                     // a key line with '='
};

// One line, its line ending included, as the platform's reader splits it up.
ParsedLine ParseLineText(std::u16string_view text) {
    ParsedLine parsed;
    std::size_t start = 0;
    while (start < text.size() && IsIniBlank(text[start])) ++start;
    if (start == text.size()) return parsed;
    if (text[start] == u';') {
        parsed.kind = IniLineKind::Comment;
        return parsed;
    }
    if (text[start] == u'[') {
        const std::size_t close = text.rfind(u']');
        if (close != std::u16string_view::npos && close > start) {
            parsed.kind = IniLineKind::SectionHeader;
            parsed.nameBegin = start + 1;
            parsed.nameEnd = close;
            return parsed;
        }
        // Without a closing bracket the platform takes the line as a key.
    }
    std::size_t end = text.size();
    while (end > start && IsIniBlank(text[end - 1])) --end;
    parsed.kind = IniLineKind::Key;
    parsed.nameBegin = start;
    const std::size_t equals = text.substr(0, end).find(u'=', start);
    if (equals == std::u16string_view::npos) {
        parsed.nameEnd = end;
        parsed.valueBegin = parsed.valueEnd = end;
        return parsed;
    }
    parsed.hasValue = true;
    parsed.nameEnd = equals;
    while (parsed.nameEnd > start && IsIniBlank(text[parsed.nameEnd - 1])) --parsed.nameEnd;
    parsed.valueBegin = equals + 1;
    while (parsed.valueBegin < end && IsIniBlank(text[parsed.valueBegin])) ++parsed.valueBegin;
    parsed.valueEnd = end;
    return parsed;
}

std::string_view LineBytes(const IniFile& file, const IniLine& line) {
    const std::string& store = line.isAdded ? file.added : file.source;
    return std::string_view(store).substr(line.begin, line.end - line.begin);
}

std::u16string DecodeLine(const IniFile& file, std::size_t index) {
    return DecodeText(LineBytes(file, file.lines[index]), file.encoding);
}

// The code unit at byte offset i of the file's text.
char16_t UnitAt(const IniFile& file, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file.source[at]); };
    switch (file.encoding) {
        case TextEncoding::Utf16LeWithBom: return static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
        case TextEncoding::Utf16BeWithBom: return static_cast<char16_t>((byte(i) << 8) | byte(i + 1));
        default: return byte(i);
    }
}

// Byte offset of the first code unit `unit` in [from, end), or end.
std::size_t FindUnit(const IniFile& file, std::size_t from, std::size_t end, char16_t unit) {
    const std::size_t step = CodeUnitSize(file.encoding);
    if (step == 1) {
        const void* found = std::memchr(file.source.data() + from, unit, end - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - file.source.data()) : end;
    }
    for (std::size_t i = from; i < end; i += step)
        if (UnitAt(file, i) == unit) return i;
    return end;
}

// The first line ending in the file decides; CRLF when it has none.
std::u16string FindLineBreak(const IniFile& file, std::size_t begin, std::size_t end) {
    const std::size_t step = CodeUnitSize(file.encoding);
    const std::size_t newline = FindUnit(file, begin, end, u'\n');
    if (newline != end) return newline > begin && UnitAt(file, newline - step) == u'\r' ? u"\r\n" : u"\n";
    if (FindUnit(file, begin, end, u'\r') != end) return u"\r";
    return u"\r\n";
}

std::size_t FindFirstSection(const IniFile& file, std::u16string_view name) {
    const auto chain = file.sectionsByHash.find(HashSectionName(name));
    if (chain == file.sectionsByHash.end()) return NoIniLine;
    std::size_t first = NoIniLine;
    for (std::size_t s = chain->second; s != NoIniLine; s = file.sections[s].nextWithSameHash) {
        if (s >= first) continue;
        const std::u16string text = DecodeLine(file, file.sections[s].headerLine);
        const ParsedLine parsed = ParseLineText(text);
        if (NamesMatch(std::u16string_view(text).substr(parsed.nameBegin, parsed.nameEnd - parsed.nameBegin), name))
            first = s;
    }
    return first;
}

struct FoundKey {
    std::size_t line = NoIniLine;
    std::size_t previousInChain = NoIniLine;
};

// Live lines are chained newest first; the first in file order has the
// lowest index, since lines are only ever added for keys that were absent.
FoundKey FindFirstKey(const IniFile& file, std::size_t section, std::u16string_view key) {
    FoundKey found;
    const auto chain = file.keysByHash.find(HashKeyName(section, key));
    if (chain == file.keysByHash.end()) return found;
    std::size_t previous = NoIniLine;
    for (std::size_t l = chain->second; l != NoIniLine; previous = l, l = file.lines[l].nextWithSameHash) {
        if (file.lines[l].section != section || l >= found.line) continue;
        const std::u16string text = DecodeLine(file, l);
        const ParsedLine parsed = ParseLineText(text);
        if (NamesMatch(std::u16string_view(text).substr(parsed.nameBegin, parsed.nameEnd - parsed.nameBegin), key)) {
            found.line = l;
            found.previousInChain = previous;
        }
    }
    return found;
}

FoundKey FindKey(const IniFile& file, std::u16string_view section, std::u16string_view key) {
    const std::size_t s = FindFirstSection(file, section);
    return s == NoIniLine ? FoundKey{} : FindFirstKey(file, s, key);
}

void ChainKeyLine(IniFile& file, std::size_t line, std::u16string_view name) {
    auto [chain, inserted] = file.keysByHash.try_emplace(HashKeyName(file.lines[line].section, name), line);
    if (!inserted) {
        file.lines[line].nextWithSameHash = chain->second;
        chain->second = line;
    }
}

void ChainSection(IniFile& file, std::size_t section, std::u16string_view name) {
    auto [chain, inserted] = file.sectionsByHash.try_emplace(HashSectionName(name), section);
    if (!inserted) {
        file.sections[section].nextWithSameHash = chain->second;
        chain->second = section;
    }
}

// The line ending of a line that follows `line`: the file's own, or a
// carriage return alone among the lines that end so.
std::u16string_view LineBreakAfter(const IniFile& file, std::size_t line) {
    if (line != NoIniLine && file.lines[line].isAfterLastLineFeed) return u"\r";
    return file.lineBreak;
}

// Adds a line holding text and a line ending after `anchor` (at the head when
// there is none).
std::size_t InsertLineAfter(IniFile& file, std::size_t anchor, std::u16string_view text, std::size_t section,
                            IniLineKind kind) {
    IniLine line;
    line.isAfterLastLineFeed = anchor != NoIniLine && file.lines[anchor].isAfterLastLineFeed;
    line.begin = file.added.size();
    file.added += EncodeText(std::u16string(text) + std::u16string(LineBreakAfter(file, anchor)), file.encoding);
    line.end = file.added.size();
    line.isAdded = true;
    line.kind = kind;
    line.section = static_cast<std::uint32_t>(section);
    const std::size_t index = file.lines.size();
    if (anchor == NoIniLine) {
        line.next = file.firstLine;
        file.firstLine = index;
    } else {
        line.next = file.lines[anchor].next;
        file.lines[anchor].next = index;
    }
    if (file.lastLine == anchor) file.lastLine = index;
    file.lines.push_back(line);
    file.isChanged = true;
    return index;
}

}  // namespace

IniFile ParseIniFile(std::string bytes) {
    IniFile file;
    file.source = std::move(bytes);
    const DetectedEncoding detected = DetectTextEncoding(file.source);
    file.encoding = detected.encoding;
    file.bomSize = detected.bomSize;
    const std::size_t step = CodeUnitSize(file.encoding);
    std::size_t end = file.source.size();
    if ((end - file.bomSize) % step != 0) --end;
    file.trailerBegin = end;
    file.lineBreak = FindLineBreak(file, file.bomSize, end);
    file.sections.emplace_back();

    // Lines end at '\n'; once no '\n' is left, at '\r', as the platform splits them.
    bool noNewlineLeft = false;
    bool splitAtCarriageReturn = false;
    std::size_t current = 0;
    for (std::size_t pos = file.bomSize; pos < end;) {
        std::size_t lineEnd = noNewlineLeft ? end : FindUnit(file, pos, end, u'\n');
        if (lineEnd == end) {
            noNewlineLeft = true;
            lineEnd = FindUnit(file, pos, end, u'\r');
            splitAtCarriageReturn = splitAtCarriageReturn || lineEnd != end;
        }
        IniLine line;
        line.isAfterLastLineFeed = splitAtCarriageReturn;
        line.begin = pos;
        line.endsWithLineBreak = lineEnd != end;
        line.end = lineEnd == end ? end : lineEnd + step;
        pos = line.end;

        const std::size_t index = file.lines.size();
        const std::u16string text = DecodeText(std::string_view(file.source).substr(line.begin, line.end - line.begin),
                                               file.encoding);
        const ParsedLine parsed = ParseLineText(text);
        const std::u16string_view name = std::u16string_view(text).substr(parsed.nameBegin, parsed.nameEnd - parsed.nameBegin);
        line.kind = parsed.kind;
        if (parsed.kind == IniLineKind::SectionHeader) {
            current = file.sections.size();
            IniSection section;
            section.headerLine = index;
            section.lastKeyLine = index;
            file.sections.push_back(section);
            ChainSection(file, current, name);
        }
        line.section = static_cast<std::uint32_t>(current);
        if (file.lastLine == NoIniLine) file.firstLine = index; else file.lines[file.lastLine].next = index;
        file.lastLine = index;
        file.lines.push_back(line);
        if (parsed.kind == IniLineKind::Key) {
            file.sections[current].lastKeyLine = index;
            ChainKeyLine(file, index, name);
        }
    }
    return file;
}

namespace {

// Hands the saved file's bytes to `append`, piece by piece, in order.
template <typename Append>
void ForEachSavedPiece(const IniFile& file, Append append) {
    append(std::string_view(file.source).substr(0, file.bomSize));
    std::size_t lineBreakOwedBy = NoIniLine;  // a last line without ending that lines follow now
    for (std::size_t i = file.firstLine; i != NoIniLine; i = file.lines[i].next) {
        const IniLine& line = file.lines[i];
        if (line.isRemoved) continue;
        if (lineBreakOwedBy != NoIniLine) append(EncodeText(LineBreakAfter(file, lineBreakOwedBy), file.encoding));
        append(LineBytes(file, line));
        lineBreakOwedBy = line.endsWithLineBreak ? NoIniLine : i;
    }
    append(std::string_view(file.source).substr(file.trailerBegin));
}

}  // namespace

std::string SerializeIniFile(const IniFile& file) {
    // The exact size first: the output is the largest block the run holds,
    // so it is allocated once and no larger than it must be.
    std::size_t size = 0;
    ForEachSavedPiece(file, [&](std::string_view piece) { size += piece.size(); });
    std::string out;
    out.reserve(size);
    ForEachSavedPiece(file, [&](std::string_view piece) { out += piece; });
    return out;
}

std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                std::u16string_view key) {
    const FoundKey found = FindKey(file, section, key);
    if (found.line == NoIniLine) return std::nullopt;
    const std::u16string text = DecodeLine(file, found.line);
    const ParsedLine parsed = ParseLineText(text);
    return text.substr(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin);
}

std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText) {
    const FoundKey found = FindKey(file, section, key);
    if (found.line == NoIniLine) return std::u16string(defaultText);
    const std::u16string text = DecodeLine(file, found.line);
    const ParsedLine parsed = ParseLineText(text);
    // A key line without '=' has no value, and the platform gives the default.
    if (!parsed.hasValue) return std::u16string(defaultText);
    std::u16string_view value =
        CutAtNul(std::u16string_view(text).substr(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin));
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return std::u16string(value);
}

std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue) {
    const std::optional<std::u16string> stored = FindIniStoredText(file, section, key);
    if (!stored) return defaultValue;
    // The platform reads the value into a buffer of 30 characters first, and
    // drops a closing quote only when the whole value fitted.
    constexpr std::size_t BufferSize = 30;
    std::u16string_view value = CutAtNul(*stored);
    bool quoted = false;
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]) {
        quoted = true;
        value.remove_prefix(1);
    }
    std::u16string_view digits = value.substr(0, BufferSize - 1);
    if (quoted && BufferSize >= value.size()) digits.remove_suffix(1);
    if (digits.empty()) return defaultValue;

    std::size_t i = 0;
    while (i < digits.size() && digits[i] <= u' ') ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) negative = digits[i++] == u'-';
    std::uint32_t base = 10;
    if (digits.size() - i >= 2 && digits[i] == u'0') {
        const char16_t prefix = digits[i + 1];
        base = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    std::uint32_t total = 0;
    for (; i < digits.size(); ++i) {
        const char16_t c = digits[i];
        std::uint32_t digit = 99;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'z') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
        if (digit >= base) break;
        total = total * base + digit;  // wraps modulo 2^32, as the platform's does
    }
    if (negative) total = 0u - total;
    return static_cast<std::int32_t>(total);
}

bool RemoveIniKey(IniFile& file, std::u16string_view section, std::u16string_view key) {
    const std::size_t s = FindFirstSection(file, section);
    if (s == NoIniLine) return false;
    const FoundKey found = FindFirstKey(file, s, key);
    if (found.line == NoIniLine) return false;
    IniLine& line = file.lines[found.line];
    if (found.previousInChain == NoIniLine) {
        auto chain = file.keysByHash.find(HashKeyName(s, key));
        if (line.nextWithSameHash == NoIniLine) file.keysByHash.erase(chain);
        else chain->second = line.nextWithSameHash;
    } else {
        file.lines[found.previousInChain].nextWithSameHash = line.nextWithSameHash;
    }
    line.isRemoved = true;
    file.isChanged = true;
    return true;
}

void WriteIniText(IniFile& file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view storedText) {
    std::size_t s = FindFirstSection(file, section);
    if (s == NoIniLine) {
        s = file.sections.size();
        file.sections.emplace_back();
        // A blank line sets the new section apart, as sections usually are.
        const bool endsWithBlankLine = file.lastLine != NoIniLine && !file.lines[file.lastLine].isRemoved &&
                                       file.lines[file.lastLine].kind == IniLineKind::Blank;
        if (file.lastLine != NoIniLine && !endsWithBlankLine)
            InsertLineAfter(file, file.lastLine, u"", file.lines[file.lastLine].section, IniLineKind::Blank);
        // Built by appending: GCC 12 at -O3 takes "literal" + string for an overlapping copy.
        std::u16string header(u"[");
        header += WantedName(section);
        header += u']';
        const std::size_t headerLine = InsertLineAfter(file, file.lastLine, header, s, IniLineKind::SectionHeader);
        file.sections[s].headerLine = headerLine;
        file.sections[s].lastKeyLine = headerLine;
        ChainSection(file, s, section);
    }

    const FoundKey found = FindFirstKey(file, s, key);
    if (found.line != NoIniLine) {
        const std::u16string text = DecodeLine(file, found.line);
        const ParsedLine parsed = ParseLineText(text);
        if (parsed.hasValue && std::u16string_view(text).substr(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin) == storedText)
            return;
        const std::size_t valueBegin = parsed.hasValue ? parsed.valueBegin : parsed.nameEnd;
        const std::size_t valueEnd = parsed.hasValue ? parsed.valueEnd : parsed.nameEnd;
        std::u16string rewritten = text.substr(0, valueBegin);
        if (!parsed.hasValue) rewritten += u'=';
        rewritten += storedText;
        rewritten += std::u16string_view(text).substr(valueEnd);
        IniLine& line = file.lines[found.line];
        line.begin = file.added.size();
        file.added += EncodeText(rewritten, file.encoding);
        line.end = file.added.size();
        line.isAdded = true;
        file.isChanged = true;
        return;
    }

    IniSection& target = file.sections[s];
    const std::u16string text = std::u16string(WantedName(key)) + u"=" + std::u16string(storedText);
    const std::size_t line = InsertLineAfter(file, target.lastKeyLine, text, s, IniLineKind::Key);
    file.sections[s].lastKeyLine = line;
    ChainKeyLine(file, line, key);
}
