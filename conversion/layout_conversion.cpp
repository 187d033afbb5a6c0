// The conversion of Drovik.ini from the 0.12 layout to the 0.13 layout, in
// the divisions below, in the order a run meets them:
//
//   1. Names        the entry keys and obsolete columns, as names of lines
//   2. Old keys     "<prefix><index>" told apart by first letter and read
//   3. First pass   the layout found; each entry's old values and each
//                   place where the new file departs from the old noted
//                   (ConvertLayout, FindLayout)
//   4. Second pass  the new file handed on in pieces: kept runs of old
//                   bytes, removed lines left out, sections added
//                   (WriteConvertedFile, ConvertedBytes)
#include "conversion/layout_conversion.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <new>

#include "ini/ini_file.h"

// --- 1. Names ---------------------------------------------------------------

namespace {

constexpr std::u16string_view EntrySectionPrefix = u"Program";

// Which of an entry's new keys a name is, if any.
std::optional<std::size_t> FindNewEntryKey(std::u16string_view name) {
    for (std::size_t k = 0; k < EntryKeyCount; ++k)
        if (SameIniName(name, NewEntryKeys[k])) return k;
    return std::nullopt;
}

bool IsObsoleteColumn(std::u16string_view name) {
    return std::any_of(std::begin(ObsoleteColumns), std::end(ObsoleteColumns),
                       [&](std::u16string_view column) { return SameIniName(name, column); });
}

// The entry count as the platform reads it: General/Count, 0 when absent.
std::int32_t ReadCount(std::string_view bytes) { return ReadIniInteger(bytes, u"General", u"Count", 0); }

std::string_view Slice(std::string_view bytes, ByteRun run) { return bytes.substr(run.begin, run.end - run.begin); }

}  // namespace

// --- 2. Old keys ------------------------------------------------------------

namespace {

// An old entry key found by its name: "Editor12" is key 1 of entry 12.
struct OldEntryKey {
    std::int32_t index;
    std::size_t key;  // into OldEntryKeyPrefixes
};

// The index of a name "<prefix><index>" with an index below count, as a
// look-up of the name the conversion composes finds it: the prefix's letters
// in either case, the index in plain decimal (no sign, no leading zero, so at
// most 7 digits below the largest Count). The name is taken as a look-up
// takes it, up to its first NUL. Text is a name's units, or, in a file of one
// byte a unit, its bytes: the prefixes and digits are ASCII, and no other
// byte decodes to them. The prefixes are letters: setting the 0x20 bit folds
// a letter's case, and makes no other unit a letter. The prefix's size is a
// constant, so that its comparison unrolls.
template <std::size_t PrefixSize, typename Text>
std::optional<std::int32_t> EntryIndexOf(Text name, std::u16string_view prefix, std::int32_t count) {
    const std::size_t size = name.size(), digitsBegin = PrefixSize;
    if (size <= digitsBegin) return std::nullopt;
    for (std::size_t i = 0; i < digitsBegin; ++i)
        if ((static_cast<char16_t>(name[i]) | 0x20) != (prefix[i] | 0x20)) return std::nullopt;
    std::uint32_t index = 0;
    std::size_t end = digitsBegin;
    for (const std::size_t last = std::min(size, digitsBegin + 7); end < last; ++end) {
        const auto digit = static_cast<std::uint32_t>(static_cast<char16_t>(name[end])) - u'0';
        if (digit > 9) break;
        index = index * 10 + digit;
    }
    // After the digits comes the end of the name, or a NUL, where a look-up stops.
    if (end == digitsBegin || (end < size && name[end] != 0) || (end - digitsBegin > 1 && name[digitsBegin] == '0') ||
        index >= static_cast<std::uint32_t>(count))
        return std::nullopt;
    return static_cast<std::int32_t>(index);
}

template <std::size_t Key, typename Text>
std::optional<OldEntryKey> OldEntryKeyAt(Text name, std::int32_t count) {
    constexpr std::u16string_view prefix = OldEntryKeyPrefixes[Key];
    if (const std::optional<std::int32_t> index = EntryIndexOf<prefix.size()>(name, prefix, count))
        return OldEntryKey{*index, Key};
    return std::nullopt;
}

template <typename Text>
std::optional<OldEntryKey> OldEntryKeyIn(Text name, std::int32_t count) {
    // The prefixes begin with different letters: a name's first letter
    // tells which one it may have.
    static_assert(OldEntryKeyPrefixes[0][0] == u'N' && OldEntryKeyPrefixes[1][0] == u'E' &&
                  OldEntryKeyPrefixes[2][0] == u'P' && OldEntryKeyPrefixes[3][0] == u'M' &&
                  OldEntryKeyPrefixes[4][0] == u'T' && EntryKeyCount == 5,
                  "each key has a case below");
    if (name.empty()) return std::nullopt;
    switch (static_cast<char16_t>(name[0]) | 0x20) {
        case u'n': return OldEntryKeyAt<0>(name, count);
        case u'e': return OldEntryKeyAt<1>(name, count);
        case u'p': return OldEntryKeyAt<2>(name, count);
        case u'm': return OldEntryKeyAt<3>(name, count);
        case u't': return OldEntryKeyAt<4>(name, count);
        default: return std::nullopt;
    }
}

}  // namespace

// --- 3. First pass ----------------------------------------------------------

namespace {

FoundLayout LayoutOf(std::string_view bytes, std::int32_t count) {
    if (count > MaximumProgramCount) return FoundLayout::DamagedCount;
    if (count <= 0) {
        const bool hasColumns = std::any_of(std::begin(ObsoleteColumns), std::end(ObsoleteColumns),
                                            [&](std::u16string_view column) {
                                                return FindIniStoredText(bytes, u"Settings", column).has_value();
                                            });
        return hasColumns ? FoundLayout::OldLayout : FoundLayout::NewLayout;
    }
    // With two or more entries the second one's name tells; with one, the first's.
    return ReadIniText(bytes, u"General", count >= 2 ? u"Name1" : u"Name0", u"").empty() ? FoundLayout::NewLayout
                                                                                           : FoundLayout::OldLayout;
}

// Where the first pass stands.
struct GatherPass {
    enum class Role { Other, General, Settings, Program } role = Role::Other;
    bool generalSeen = false, settingsSeen = false;
    std::int32_t program = -1;            // the entry of the [Program<N>] being read
    std::uint8_t programKeysFound = 0;    // its new keys met, a bit each
    std::uint32_t afterLastKeyLine = 0;   // where keys added to it go
    bool lastKeyLineEndsWithCarriageReturn = false;
    bool carriageReturnTail = false;      // from here on lines end at a carriage return alone
    bool lineRemoved = false;             // the line just read goes
};

void RemoveLine(LayoutConversion& conversion, GatherPass& pass, const IniLine& line) {
    pass.lineRemoved = true;
    const auto begin = static_cast<std::uint32_t>(line.begin), end = static_cast<std::uint32_t>(line.next);
    if (!conversion.changes.empty() && conversion.changes.back().kind == LineChange::Remove &&
        conversion.changes.back().lines.end == begin) {
        conversion.changes.back().lines.end = end;
        return;
    }
    LineChange change;
    change.lines = {begin, end};
    conversion.changes.push_back(change);
}

// At the end of an existing [Program<N>]: the keys it lacks go after its last key line.
void FinishProgramSection(LayoutConversion& conversion, GatherPass& pass) {
    if (pass.role != GatherPass::Role::Program) return;
    const auto missing = static_cast<std::uint8_t>(~pass.programKeysFound & ((1u << EntryKeyCount) - 1));
    if (missing == 0) return;
    LineChange change;
    change.kind = LineChange::AddMissingKeys;
    change.lines = {pass.afterLastKeyLine, pass.afterLastKeyLine};
    change.entry = static_cast<std::uint32_t>(pass.program);
    change.missingKeys = missing;
    change.carriageReturns = pass.lastKeyLineEndsWithCarriageReturn;
    conversion.changes.push_back(change);
}

void ReadSectionHeader(LayoutConversion& conversion, GatherPass& pass, std::u16string_view name, const IniLine& line) {
    FinishProgramSection(conversion, pass);
    pass.role = GatherPass::Role::Other;
    // Only the first section of a name is read, and only it is changed.
    if (!pass.generalSeen && SameIniName(name, u"General")) {
        pass.role = GatherPass::Role::General;
        pass.generalSeen = true;
    } else if (!pass.settingsSeen && SameIniName(name, u"Settings")) {
        pass.role = GatherPass::Role::Settings;
        pass.settingsSeen = true;
    } else if (const std::optional<std::int32_t> entry = EntryIndexOf<EntrySectionPrefix.size()>(
                   name, EntrySectionPrefix, static_cast<std::int32_t>(conversion.entries.size()));
               entry && !conversion.entries[static_cast<std::size_t>(*entry)].hasSection) {
        conversion.entries[static_cast<std::size_t>(*entry)].hasSection = true;
        pass.role = GatherPass::Role::Program;
        pass.program = *entry;
        pass.programKeysFound = 0;
        pass.afterLastKeyLine = static_cast<std::uint32_t>(line.next);
        pass.lastKeyLineEndsWithCarriageReturn = pass.carriageReturnTail;
    }
}

void ReadOldEntryKeyLine(LayoutConversion& conversion, GatherPass& pass, std::optional<OldEntryKey> old,
                         const IniLine& line) {
    if (!old) return;
    // The first line of a name is what a reader finds, and what moves;
    // every line of it goes, or a later one would come to light on the
    // next run.
    OldEntry& entry = conversion.entries[static_cast<std::size_t>(old->index)];
    const auto bit = static_cast<std::uint8_t>(1u << old->key);
    if (!(entry.valuesFound & bit)) {
        entry.valuesFound |= bit;
        entry.values[old->key] = {static_cast<std::uint32_t>(line.valueBegin),
                                     static_cast<std::uint32_t>(line.valueEnd)};
    }
    RemoveLine(conversion, pass, line);
}

void ReadKeyLine(LayoutConversion& conversion, GatherPass& pass, std::u16string_view name, const IniLine& line) {
    switch (pass.role) {
        case GatherPass::Role::General:
            ReadOldEntryKeyLine(conversion, pass,
                                OldEntryKeyIn(name, static_cast<std::int32_t>(conversion.entries.size())), line);
            break;
        case GatherPass::Role::Settings:
            if (IsObsoleteColumn(name)) RemoveLine(conversion, pass, line);
            break;
        case GatherPass::Role::Program:
            if (const std::optional<std::size_t> key = FindNewEntryKey(name)) {
                const auto bit = static_cast<std::uint8_t>(1u << *key);
                if (!(pass.programKeysFound & bit)) {
                    pass.programKeysFound |= bit;
                    LineChange change;
                    change.kind = LineChange::WriteValue;
                    change.lines = {static_cast<std::uint32_t>(line.begin), static_cast<std::uint32_t>(line.next)};
                    change.value = {static_cast<std::uint32_t>(line.valueBegin),
                                    static_cast<std::uint32_t>(line.valueEnd)};
                    change.entry = static_cast<std::uint32_t>(pass.program);
                    change.key = static_cast<std::uint8_t>(*key);
                    change.hasEquals = line.hasValue;
                    conversion.changes.push_back(change);
                }
            }
            pass.afterLastKeyLine = static_cast<std::uint32_t>(line.next);
            pass.lastKeyLineEndsWithCarriageReturn = pass.carriageReturnTail;
            break;
        case GatherPass::Role::Other: break;
    }
}

}  // namespace

LayoutConversion ConvertLayout(std::string_view bytes) {
    LayoutConversion conversion;
    conversion.bytes = bytes;
    conversion.start = StartIniLines(bytes);
    const std::int32_t count = ReadCount(bytes);
    const FoundLayout layout = LayoutOf(bytes, count);
    if (layout == FoundLayout::DamagedCount) conversion.outcome = LayoutOutcome::Refused;
    // A file in the new layout is left exactly as it is, stale columns and
    // all: the new version ignores them, and no backup is taken of it.
    if (layout != FoundLayout::OldLayout) return conversion;
    conversion.outcome = LayoutOutcome::Converted;
    conversion.entries.resize(static_cast<std::size_t>(std::max(count, 0)));

    GatherPass pass;
    IniLineReader reader = conversion.start;
    IniLine line;
    std::u16string units;
    while (ReadIniLine(reader, line)) {
        // A line that ends at a carriage return alone, with no line feed
        // after it in the file: a line added after it must end the same
        // way, or a reader would join it with the lines that follow.
        if (!pass.carriageReturnTail && !HasIniLineFeedFrom(reader, line.begin) && line.contentEnd < reader.textEnd &&
            line.next < reader.textEnd)
            pass.carriageReturnTail = true;
        pass.lineRemoved = false;
        // A key line outside the sections the conversion changes is kept
        // without a look at its name.
        if (line.kind == IniLineKind::Key && pass.role == GatherPass::Role::General &&
            CodeUnitSize(reader.encoding) == 1) {
            // The old keys' names are ASCII: their bytes are looked up as they lie.
            ReadOldEntryKeyLine(conversion, pass,
                                OldEntryKeyIn(bytes.substr(line.nameBegin, line.nameEnd - line.nameBegin),
                                              static_cast<std::int32_t>(conversion.entries.size())),
                                line);
        } else if (line.kind == IniLineKind::SectionHeader ||
                   (line.kind == IniLineKind::Key && pass.role != GatherPass::Role::Other)) {
            const std::u16string_view name = DecodeIniName(
                reader.encoding, bytes.substr(line.nameBegin, line.nameEnd - line.nameBegin), units);
            if (line.kind == IniLineKind::SectionHeader) ReadSectionHeader(conversion, pass, name, line);
            else ReadKeyLine(conversion, pass, name, line);
        }
        conversion.lastLineRemoved = pass.lineRemoved;
        conversion.lastLineIsBlank = line.kind == IniLineKind::Blank;
        conversion.lastLineWithoutBreak = line.contentEnd == reader.textEnd;
    }
    FinishProgramSection(conversion, pass);
    conversion.endsWithCarriageReturns = pass.carriageReturnTail;
    return conversion;
}

FoundLayout FindLayout(std::string_view bytes) { return LayoutOf(bytes, ReadCount(bytes)); }

// --- 4. Second pass ---------------------------------------------------------

namespace {

// Collects the new file's pieces into a buffer of up to 1 MiB and hands it
// on when full; a long run of the old bytes goes on directly, without a copy.
// A small file gets a small buffer, which costs less to make than it would
// to map a large one.
class NewFileWriter {
public:
    NewFileWriter(const ContentWriter& write, std::size_t oldSize)
        : write_(write), capacity_(std::min(LargestBuffer, 2 * oldSize + 4096)),
          buffer_(LargeBufferAllocator<char>().allocate(capacity_)) {}
    ~NewFileWriter() { LargeBufferAllocator<char>().deallocate(buffer_, capacity_); }
    NewFileWriter(const NewFileWriter&) = delete;
    NewFileWriter& operator=(const NewFileWriter&) = delete;

    void Bytes(std::string_view bytes) {
        if (bytes.size() >= DirectRun || bytes.size() > capacity_) {
            Flush();
            written_ = written_ && write_(bytes);
            return;
        }
        if (used_ + bytes.size() > capacity_) Flush();
        std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    // Room for `size` bytes at the end of the buffer, to be filled and then
    // taken with Took; null when a piece that large must go another way.
    char* Room(std::size_t size) {
        if (size >= DirectRun || size > capacity_) return nullptr;
        if (used_ + size > capacity_) Flush();
        return buffer_ + used_;
    }
    void Took(std::size_t size) { used_ += size; }
    bool Finish() {
        Flush();
        return written_;
    }

private:
    static constexpr std::size_t LargestBuffer = std::size_t{1} << 20;
    static constexpr std::size_t DirectRun = std::size_t{64} << 10;
    void Flush() {
        if (used_ != 0) written_ = written_ && write_(std::string_view(buffer_, used_));
        used_ = 0;
    }

    const ContentWriter& write_;
    std::size_t capacity_;
    char* buffer_;
    std::size_t used_ = 0;
    bool written_ = true;
};

// The ASCII pieces new lines are made of, in the file's encoding, encoded once.
struct Spellings {
    std::string keys[EntryKeyCount];  // "Name=", "Path=", ...
    std::string fileBreak, lastBreak, carriageReturn, equals;
    // An added section as runs between its number and values: "[Program",
    // "]" + line ending + "Name=", line ending + "Path=", ...
    std::string sectionOpen, keyLeads[EntryKeyCount];
};

Spellings SpellingsFor(TextEncoding encoding, std::u16string_view fileBreak, std::u16string_view lastBreak) {
    // ASCII, which every code page the file may be in spells alike.
    const auto encoded = [&](std::initializer_list<std::u16string_view> pieces) {
        std::u16string text;
        for (const std::u16string_view piece : pieces) text += piece;
        return EncodeText(text, encoding);
    };
    Spellings spellings;
    for (std::size_t k = 0; k < EntryKeyCount; ++k) {
        spellings.keys[k] = encoded({NewEntryKeys[k], u"="});
        spellings.keyLeads[k] = encoded({k == 0 ? u"]" : u"", lastBreak, NewEntryKeys[k], u"="});
    }
    spellings.sectionOpen = encoded({u"[", EntrySectionPrefix});
    spellings.fileBreak = encoded({fileBreak});
    spellings.lastBreak = encoded({lastBreak});
    spellings.carriageReturn = encoded({u"\r"});
    spellings.equals = encoded({u"="});
    return spellings;
}

// The Mode an entry moves with: the integer its old key reads as.
std::int32_t ModeOf(const LayoutConversion& conversion, const OldEntry& entry) {
    const std::string_view stored = Slice(conversion.bytes, entry.values[ModeKey]);
    // A short ASCII value in a file of one byte a unit is its own units.
    char16_t units[64];
    if (CodeUnitSize(conversion.start.encoding) == 1 && stored.size() <= std::size(units) &&
        std::all_of(stored.begin(), stored.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        std::copy(stored.begin(), stored.end(), units);
        return IniIntegerOf(std::u16string_view(units, stored.size()), 0);
    }
    return IniIntegerOf(DecodeText(stored, conversion.start.encoding), 0);
}

// Digits of a number, in the file's encoding.
struct EncodedNumber {
    char bytes[32];
    std::size_t size = 0;
};

EncodedNumber EncodeNumber(std::int32_t number, TextEncoding encoding) {
    EncodedNumber encoded;
    if (CodeUnitSize(encoding) == 1) {
        encoded.size = static_cast<std::size_t>(
            std::to_chars(encoded.bytes, encoded.bytes + sizeof encoded.bytes, number).ptr - encoded.bytes);
        return encoded;
    }
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const bool bigEndian = encoding == TextEncoding::Utf16BeWithBom;
    for (const char* digit = digits; digit < end; ++digit) {
        if (bigEndian) encoded.bytes[encoded.size++] = '\0';
        encoded.bytes[encoded.size++] = *digit;
        if (!bigEndian) encoded.bytes[encoded.size++] = '\0';
    }
    return encoded;
}

// Writes `Key=value` and a line ending for each key in `keys` (a bit each), in order.
void WriteEntryKeys(NewFileWriter& out, const LayoutConversion& conversion, const Spellings& spellings,
                    const OldEntry& entry, std::uint8_t keys, std::string_view lineBreak) {
    for (std::size_t k = 0; k < EntryKeyCount; ++k) {
        if (!(keys & (1u << k))) continue;
        out.Bytes(spellings.keys[k]);
        if (k == ModeKey) {
            const EncodedNumber mode = EncodeNumber(ModeOf(conversion, entry), conversion.start.encoding);
            out.Bytes(std::string_view(mode.bytes, mode.size));
        } else {
            out.Bytes(Slice(conversion.bytes, entry.values[k]));
        }
        out.Bytes(lineBreak);
    }
}

// Entry `index` moved into a section of its own at the end of the file, after
// `lead` (a blank line, or nothing): its header and five keys, made in place
// in one stretch of the buffer.
void ConvertProgramEntry(NewFileWriter& out, const LayoutConversion& conversion, const Spellings& spellings,
                         std::int32_t index, std::string_view lead) {
    const OldEntry& entry = conversion.entries[static_cast<std::size_t>(index)];
    const EncodedNumber number = EncodeNumber(index, conversion.start.encoding);
    const EncodedNumber mode = EncodeNumber(ModeOf(conversion, entry), conversion.start.encoding);
    std::string_view pieces[3 + 2 * EntryKeyCount + 1] = {lead, spellings.sectionOpen, {number.bytes, number.size}};
    std::size_t count = 3;
    for (std::size_t k = 0; k < EntryKeyCount; ++k) {
        pieces[count++] = spellings.keyLeads[k];
        pieces[count++] =
            k == ModeKey ? std::string_view(mode.bytes, mode.size) : Slice(conversion.bytes, entry.values[k]);
    }
    pieces[count] = spellings.lastBreak;
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    char* room = out.Room(size);
    if (!room) {
        for (const std::string_view piece : pieces) out.Bytes(piece);
        return;
    }
    // (A copy, not memcpy: the lead may be an empty view with no bytes at all.)
    for (const std::string_view piece : pieces) room = std::copy(piece.begin(), piece.end(), room);
    out.Took(size);
}

// A key line of an existing [Program<N>] with the entry's value, its name,
// spacing and line ending kept; unchanged when it holds that value already.
void WriteValue(NewFileWriter& out, const LayoutConversion& conversion, const Spellings& spellings,
                const LineChange& change) {
    const OldEntry& entry = conversion.entries[change.entry];
    const std::string_view bytes = conversion.bytes;
    EncodedNumber mode;
    if (change.key == ModeKey) mode = EncodeNumber(ModeOf(conversion, entry), conversion.start.encoding);
    const std::string_view value = change.key == ModeKey ? std::string_view(mode.bytes, mode.size)
                                                                : Slice(bytes, entry.values[change.key]);
    if (change.hasEquals && Slice(bytes, change.value) == value) {
        out.Bytes(Slice(bytes, change.lines));
        return;
    }
    out.Bytes(bytes.substr(change.lines.begin, change.value.begin - change.lines.begin));
    if (!change.hasEquals) out.Bytes(spellings.equals);
    out.Bytes(value);
    out.Bytes(Slice(bytes, {change.value.end, change.lines.end}));
}

}  // namespace

bool WriteConvertedFile(const LayoutConversion& conversion, const ContentWriter& write) {
    const std::string_view bytes = conversion.bytes;
    if (conversion.outcome != LayoutOutcome::Converted) return write(bytes);
    NewFileWriter out(write, bytes.size());
    const std::u16string_view fileBreak = FindIniLineBreak(conversion.start);
    const auto textEnd = static_cast<std::uint32_t>(conversion.start.textEnd);
    // A last line without a line ending gets one when lines follow it now.
    bool breakOwed = conversion.lastLineWithoutBreak && !conversion.lastLineRemoved;
    const Spellings spellings = SpellingsFor(conversion.start.encoding, fileBreak,
                                             conversion.endsWithCarriageReturns ? u"\r" : fileBreak);
    const auto payOwedBreak = [&] {
        if (breakOwed) out.Bytes(spellings.lastBreak);
        breakOwed = false;
    };

    std::uint32_t position = 0;
    for (const LineChange& change : conversion.changes) {
        out.Bytes(bytes.substr(position, change.lines.begin - position));
        switch (change.kind) {
            case LineChange::Remove: break;
            case LineChange::WriteValue: WriteValue(out, conversion, spellings, change); break;
            case LineChange::AddMissingKeys:
                if (change.lines.begin == textEnd) payOwedBreak();
                WriteEntryKeys(out, conversion, spellings, conversion.entries[change.entry], change.missingKeys,
                               change.carriageReturns ? spellings.carriageReturn : spellings.fileBreak);
                break;
        }
        position = change.lines.end;
    }
    out.Bytes(bytes.substr(position, textEnd - position));

    // The new sections, each set apart by a blank line, unless the file
    // ends with one already.
    bool blankLine = !conversion.lastLineIsBlank;
    for (std::size_t index = 0; index < conversion.entries.size(); ++index) {
        if (conversion.entries[index].hasSection) continue;
        payOwedBreak();
        ConvertProgramEntry(out, conversion, spellings, static_cast<std::int32_t>(index),
                            blankLine ? std::string_view(spellings.lastBreak) : std::string_view());
        blankLine = true;
    }
    out.Bytes(bytes.substr(textEnd));
    return out.Finish();
}

std::string ConvertedBytes(const LayoutConversion& conversion) {
    std::string bytes;
    WriteConvertedFile(conversion, [&](std::string_view piece) {
        bytes += piece;
        return true;
    });
    return bytes;
}
