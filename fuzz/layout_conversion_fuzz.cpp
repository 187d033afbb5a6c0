// Fuzzes the layout conversion. Most inputs are turned into a 0.12 file
// first (a [General] section with Count and indexed keys, in any encoding and
// with any line endings, with awkward names, values, duplicates and strays);
// the rest are taken as the file itself.
//
// What must hold:
// - the conversion never crashes;
// - every value of an entry below Count reads from [Program<N>] as it read
//   from [General] before, Mode as the signed decimal of the integer read;
// - every key the conversion does not own reads as before, and no key
//   appears outside those it owns;
// - the pieces handed to the writer make the same file;
// - converting a converted file finds it updated and changes nothing;
// - the read-back check that guards the save passes every faithful
//   conversion, and fails once a moved value is damaged, alike whether it is
//   handed the new file whole or in pieces.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "fuzz_support.h"
#include "ini/ini_file.h"
#include "ini/ini_lines.h"
#include "ini/text_encoding.h"

namespace {

// Entries whose values are compared; the conversion itself runs over all.
constexpr std::int32_t MaximumCheckedEntries = 64;
// Larger counts only cost time (the conversion is linear), so they are skipped.
constexpr std::int32_t MaximumConvertedEntries = 2000;

struct MovedKey {
    std::u16string_view oldPrefix;  // in [General], followed by the index
    std::u16string_view newKey;     // in [Program<index>]
};

constexpr std::array<MovedKey, 5> MovedKeys = {{
    {u"Name", u"Name"}, {u"Editor", u"Path"}, {u"Param", u"Param"}, {u"Mode", u"Mode"}, {u"Type", u"Type"}}};

std::u16string Decimal(std::int64_t value) {
    std::u16string text;
    for (const char digit : std::to_string(value)) text += static_cast<char16_t>(digit);
    return text;
}

std::u16string FuzzedText(FuzzedDataProvider& fuzz, std::size_t maximumBytes) {
    return DecodeUtf8Lossless(fuzz.ConsumeRandomLengthString(maximumBytes));
}

std::u16string WithCaseVariant(FuzzedDataProvider& fuzz, const std::u16string& name) {
    switch (fuzz.ConsumeIntegralInRange(0, 3)) {
        case 0: return AsciiUpper(name);
        case 1: return AsciiLower(name);
        default: return name;
    }
}

std::u16string IntegerText(FuzzedDataProvider& fuzz, std::int32_t value) {
    switch (fuzz.ConsumeIntegralInRange(0, 7)) {
        case 0: return u" " + Decimal(value) + u" ";
        case 1: return u"\"" + Decimal(value) + u"\"";
        case 2: return u"+" + Decimal(value);
        case 3: return Decimal(value) + u"abc";
        case 4: return u"0x" + Decimal(value);
        case 5: return FuzzedText(fuzz, 12);
        default: return Decimal(value);
    }
}

std::u16string ValueText(FuzzedDataProvider& fuzz) {
    switch (fuzz.ConsumeIntegralInRange(0, 7)) {
        case 0: return u"";
        case 1: return u"\"" + FuzzedText(fuzz, 16) + u"\"";
        case 2: return u"'" + FuzzedText(fuzz, 16) + u"'";
        case 3: return u"  " + FuzzedText(fuzz, 16) + u"  ";
        case 4: return std::u16string(fuzz.ConsumeIntegralInRange<std::size_t>(100, 300), u'x');
        case 5: return IntegerText(fuzz, fuzz.ConsumeIntegral<std::int32_t>());
        default: return FuzzedText(fuzz, 24);
    }
}

std::u16string IndexText(FuzzedDataProvider& fuzz, std::int32_t count) {
    switch (fuzz.ConsumeIntegralInRange(0, 15)) {
        case 0: return u"0" + Decimal(fuzz.ConsumeIntegralInRange(0, 3));  // a leading zero names another key
        case 1: return Decimal(fuzz.ConsumeIntegralInRange(-2, -1));
        default: return Decimal(fuzz.ConsumeIntegralInRange(0, count < 0 ? 2 : count + 1));
    }
}

std::u16string GeneratedLine(FuzzedDataProvider& fuzz, std::int32_t count) {
    switch (fuzz.ConsumeIntegralInRange(0, 15)) {
        case 0: {
            constexpr std::array<const char16_t*, 6> Sections = {u"General", u"Settings", u"Program", u"Other",
                                                                 u"ProgramX", u"program"};
            std::u16string name = Sections[fuzz.ConsumeIntegralInRange<std::size_t>(0, Sections.size() - 1)];
            if (name == u"Program" || name == u"program") name += IndexText(fuzz, count);
            return u"[" + WithCaseVariant(fuzz, name) + u"]";
        }
        case 1: return u";" + FuzzedText(fuzz, 16);
        case 2: return FuzzedText(fuzz, 24);
        case 3: return u"";
        case 4: {
            constexpr std::array<const char16_t*, 10> Keys = {u"Count", u"Column1", u"Column2", u"Column3", u"Name",
                                                              u"Path", u"Mode", u"Type", u"Font", u"Editor"};
            const std::u16string name = Keys[fuzz.ConsumeIntegralInRange<std::size_t>(0, Keys.size() - 1)];
            return WithCaseVariant(fuzz, name) + u"=" + ValueText(fuzz);
        }
        default: {
            const MovedKey& moved = MovedKeys[fuzz.ConsumeIntegralInRange<std::size_t>(0, MovedKeys.size() - 1)];
            const std::u16string name = WithCaseVariant(fuzz, std::u16string(moved.oldPrefix)) + IndexText(fuzz, count);
            const std::u16string value = moved.newKey == u"Mode" && fuzz.ConsumeBool()
                                             ? IntegerText(fuzz, fuzz.ConsumeIntegralInRange(-5, 5))
                                             : ValueText(fuzz);
            return (fuzz.ConsumeIntegralInRange(0, 7) == 0 ? u" " + name + u" = " : name + u"=") + value;
        }
    }
}

// A 0.12 file built from the fuzzer's bytes.
std::string GenerateOldLayoutFile(FuzzedDataProvider& fuzz) {
    constexpr std::array<const char16_t*, 3> LineBreaks = {u"\r\n", u"\n", u"\r"};
    const int lineBreakChoice = fuzz.ConsumeIntegralInRange(0, 3);  // 3: mixed
    const auto lineBreak = [&]() -> std::u16string {
        return LineBreaks[static_cast<std::size_t>(lineBreakChoice == 3 ? fuzz.ConsumeIntegralInRange(0, 2)
                                                                         : lineBreakChoice)];
    };
    std::u16string text;
    if (fuzz.ConsumeBool())
        text += u"[Settings]" + lineBreak() + u"Column1=80" + lineBreak() + u"Column2=120" + lineBreak() +
                u"Font=Arial" + lineBreak() + u"Column3=40" + lineBreak();
    const std::int32_t count = fuzz.ConsumeIntegralInRange(-1, 12);
    text += u"[General]" + lineBreak() + u"Count=" + IntegerText(fuzz, count) + lineBreak();
    const int lines = fuzz.ConsumeIntegralInRange(0, 80);
    for (int i = 0; i < lines && fuzz.remaining_bytes() > 0; ++i) text += GeneratedLine(fuzz, count) + lineBreak();
    if (fuzz.ConsumeBool() && !text.empty()) text.pop_back();  // no final line ending, or half of one

    switch (fuzz.ConsumeIntegralInRange(0, 3)) {
        case 0: return "\xEF\xBB\xBF" + EncodeText(text, TextEncoding::Utf8WithBom);
        case 1: return "\xFF\xFE" + EncodeText(text, TextEncoding::Utf16LeWithBom);
        case 2: return "\xFE\xFF" + EncodeText(text, TextEncoding::Utf16BeWithBom);
        default: return EncodeText(text, TextEncoding::EightBit);
    }
}

// A file that holds exactly the keys the conversion may remove or write, so
// that the INI layer's own name matching tells whether a key is one of them.
std::string OwnedKeys(std::int32_t count, bool entriesMoved) {
    std::u16string text = u"[Settings]\nColumn1=\nColumn2=\nColumn3=\n";
    if (entriesMoved) {
        text += u"[General]\n";
        for (std::int32_t n = 0; n < count; ++n)
            for (const MovedKey& moved : MovedKeys) text += std::u16string(moved.oldPrefix) + Decimal(n) + u"=\n";
        for (std::int32_t n = 0; n < count; ++n) {
            text += u"[Program" + Decimal(n) + u"]\n";
            for (const MovedKey& moved : MovedKeys) text += std::u16string(moved.newKey) + u"=\n";
        }
    }
    return EncodeText(text, TextEncoding::EightBit);
}

bool IsOwned(std::string_view owned, const IniKeyName& key) {
    return FindIniStoredText(owned, key.section, key.key).has_value();
}

void RequireSameReads(std::string_view before, std::string_view after, const IniKeyName& key, const char* what) {
    SetCheckContext(key.section, key.key);
    const auto stored = FindIniStoredText(before, key.section, key.key);
    const auto storedAfter = FindIniStoredText(after, key.section, key.key);
    Require(stored.has_value() == storedAfter.has_value(), what);
    if (stored) RequireSameText(*storedAfter, *stored, what);
}

void CheckMovedEntries(std::string_view before, std::string_view after, std::int32_t count, const char* what) {
    for (std::int32_t n = 0; n < count && n < MaximumCheckedEntries; ++n) {
        const std::u16string section = u"Program" + Decimal(n);
        for (const MovedKey& moved : MovedKeys) {
            SetCheckContext(section, moved.newKey);
            const std::u16string oldKey = std::u16string(moved.oldPrefix) + Decimal(n);
            const std::u16string expected = moved.newKey == u"Mode"
                                                ? Decimal(ReadIniInteger(before, u"General", oldKey, 0))
                                                : ReadIniText(before, u"General", oldKey, u"");
            Require(FindIniStoredText(after, section, moved.newKey).has_value(), what);
            RequireSameText(ReadIniText(after, section, moved.newKey, u"(absent)"), expected, what);
        }
    }
}

// Where a file's last lines end at a carriage return alone, a line added
// among them cannot hold a carriage return: the reader would split it. A value
// holding one (only a file that mixes line endings has such a value) then
// cannot be carried over exactly, so such files are only checked for crashes.
// The check as a run makes it, the new file handed over in pieces.
std::u16string ReadBackDifferenceInPieces(const std::string& before, const std::string& after, std::size_t size) {
    ReadBackCheck check = StartReadBackCheck(before);
    for (std::size_t at = 0; at < after.size(); at += size)
        CheckReadBackPiece(check, std::string_view(after).substr(at, size));
    return FinishReadBackCheck(check);
}

bool CanHoldEveryValue(std::string_view file) {
    if (!HasCarriageReturnLines(file)) return true;
    for (const IniKeyName& key : ListIniKeys(file, static_cast<std::size_t>(-1))) {
        const auto stored = FindIniStoredText(file, key.section, key.key);
        if (stored && stored->find(u'\r') != std::u16string::npos) return false;
    }
    return true;
}

// The converted file with one moved key damaged: its line gone, or a 7 put
// in front of its value, where neither quotes nor a NUL can hide it from a
// reader. Found with the line grammar, in the first section of that name.
std::string Damaged(const std::string& file, std::u16string_view section, std::u16string_view key, bool removeLine) {
    IniLineReader reader = StartIniLines(file);
    IniLine line;
    std::u16string units;
    bool inSection = false;
    while (ReadIniLine(reader, line)) {
        const auto name = [&] {
            return DecodeIniName(reader.encoding, std::string_view(file).substr(line.nameBegin, line.nameEnd - line.nameBegin),
                                 units);
        };
        if (line.kind == IniLineKind::SectionHeader) {
            if (inSection) break;
            inSection = SameIniName(name(), section);
        } else if (inSection && line.kind == IniLineKind::Key && SameIniName(name(), key)) {
            if (removeLine) return file.substr(0, line.begin) + file.substr(line.next);
            const std::string seven = CodeUnitSize(reader.encoding) == 1 ? "7"
                                      : reader.encoding == TextEncoding::Utf16LeWithBom ? std::string("7\0", 2)
                                                                                        : std::string("\0" "7", 2);
            return file.substr(0, line.valueBegin) + seven + file.substr(line.valueBegin);
        }
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fuzz(data, size);
    const std::string bytes = fuzz.ConsumeIntegralInRange(0, 3) == 0 ? fuzz.ConsumeRemainingBytesAsString()
                                                                       : GenerateOldLayoutFile(fuzz);

    const std::string& before = bytes;
    const FoundLayout layout = FindLayout(before);
    const std::int32_t count = ReadIniInteger(before, u"General", u"Count", 0);
    if (layout != FoundLayout::DamagedCount && count > MaximumConvertedEntries) return 0;

    const LayoutConversion conversion = ConvertLayout(bytes);
    const LayoutOutcome outcome = conversion.outcome;
    const std::string saved = ConvertedBytes(conversion);
    const std::string& after = saved;
    if (outcome != LayoutOutcome::Converted) Require(saved == bytes, "an unchanged file is handed on byte for byte");
    switch (layout) {
        case FoundLayout::DamagedCount:
            Require(outcome == LayoutOutcome::Refused, "a damaged count leaves the file alone");
            return 0;
        case FoundLayout::NewLayout: Require(outcome == LayoutOutcome::AlreadyUpdated, "the probe decides"); break;
        case FoundLayout::OldLayout: Require(outcome == LayoutOutcome::Converted, "the probe decides"); break;
    }
    // The pieces handed on make the same file, in whatever pieces.
    std::string pieces;
    Require(WriteConvertedFile(conversion, [&](std::string_view piece) {
                pieces += piece;
                return true;
            }) && pieces == saved,
            "the pieces make the whole file");

    // A second run finds nothing to do, so it takes no backup over the first.
    Require(ConvertLayout(saved).outcome == LayoutOutcome::AlreadyUpdated, "converting a converted file changes nothing");

    if (!CanHoldEveryValue(before)) return 0;

    const bool entriesMoved = outcome == LayoutOutcome::Converted;
    if (entriesMoved) {
        SetCheckContext(u"", u"");
        const std::u16string difference = FindReadBackDifference(bytes, saved);
        if (!difference.empty()) {
            std::fprintf(stderr, "read-back check: %s\n", EncodeUtf8Lossless(difference).c_str());
            // DROVIK_FUZZ_TRACE=1 shows both files, to follow a failing input.
            if (std::getenv("DROVIK_FUZZ_TRACE")) {
                std::fwrite(bytes.data(), 1, bytes.size(), stderr);
                std::fputs("\n----- converted:\n", stderr);
                std::fwrite(saved.data(), 1, saved.size(), stderr);
            }
        }
        Require(difference.empty(), "the read-back check passes a faithful conversion");
        const std::size_t pieceSize = fuzz.ConsumeIntegralInRange<std::size_t>(1, 64);
        Require(ReadBackDifferenceInPieces(bytes, saved, pieceSize).empty(),
                "the read-back check passes a faithful conversion read back in pieces");
        if (count > 0) {
            const std::int32_t damagedEntry = fuzz.ConsumeIntegralInRange<std::int32_t>(0, count - 1);
            const MovedKey& damagedKey = MovedKeys[fuzz.ConsumeIntegralInRange<std::size_t>(0, MovedKeys.size() - 1)];
            const std::u16string section = u"Program" + Decimal(damagedEntry);
            const std::string damaged = Damaged(saved, section, damagedKey.newKey, fuzz.ConsumeBool());
            if (damaged != saved) {
                const std::u16string damage = FindReadBackDifference(bytes, damaged);
                Require(!damage.empty(), "the read-back check fails a damaged conversion");
                Require(ReadBackDifferenceInPieces(bytes, damaged, pieceSize) == damage,
                        "the read-back check names a damage alike whole and in pieces");
            }
        }
        CheckMovedEntries(before, after, count, "a moved value reads as before");
    }

    const std::string owned = OwnedKeys(count, entriesMoved);
    for (const IniKeyName& key : ListIniKeys(before, static_cast<std::size_t>(-1))) {
        if (IsOwned(owned, key)) continue;
        RequireSameReads(before, after, key, "a key the conversion does not own reads as before");
    }
    // Names as written, since a key in a repeated section is out of a reader's reach.
    std::set<std::pair<std::u16string, std::u16string>> keysBefore;
    for (const IniKeyName& key : ListIniKeys(before, static_cast<std::size_t>(-1)))
        keysBefore.emplace(key.section, key.key);
    for (const IniKeyName& key : ListIniKeys(after, static_cast<std::size_t>(-1))) {
        SetCheckContext(key.section, key.key);
        Require(IsOwned(owned, key) || keysBefore.count({key.section, key.key}) == 1,
                "no key appears outside those the conversion owns");
    }
    return 0;
}
