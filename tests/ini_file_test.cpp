// The INI grammar on small fixture files, each showing one thing a real file
// can hold: an encoding, a kind of line ending, quotes, blanks, letter case,
// duplicates, comments, odd lines, long values, NUL characters.
//
// For every fixture: what the reads give, and what the conversion makes of
// it (tests/fixtures/ini/converted/, or the file unchanged).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "test_support.h"

namespace {

// Texts in these tables are UTF-8, except for 8-bit files, where they are the
// file's own bytes; so a table row holds on any OS's 8-bit code page.
std::string AsTableText(std::string_view file, std::u16string_view text) {
    return EncodeText(text, DetectTextEncoding(file).encoding == TextEncoding::EightBit ? TextEncoding::EightBit
                                                                                        : TextEncoding::Utf8WithBom);
}

// A default that no fixture holds, so that a read of an absent key shows.
constexpr std::u16string_view AbsentMark = u"<absent>";

struct TextRead {
    std::u16string section;
    std::u16string key;
    std::optional<std::string> text;    // nothing: the read gives the default
    std::optional<std::string> stored;  // nothing: the key is absent
};

struct IntegerRead {
    std::u16string section;
    std::u16string key;
    std::int32_t defaultValue;
    std::int32_t expected;
};

struct FixtureReads {
    std::string fixture;
    std::vector<TextRead> texts;
    std::vector<IntegerRead> integers;
};

void PrintTo(const FixtureReads& reads, std::ostream* out) { *out << reads.fixture; }

// Present with the same text stored and read.
TextRead Plain(std::u16string section, std::u16string key, std::string text) {
    return {std::move(section), std::move(key), text, text};
}
TextRead Absent(std::u16string section, std::u16string key) {
    return {std::move(section), std::move(key), std::nullopt, std::nullopt};
}

std::string Repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The files that share the plain shape:
//   ; Drovik settings / [General] / Count=2 / Name0=.. / Name1=.. / (blank) / [Settings] / Column1=10
FixtureReads PlainShape(std::string fixture, std::string name0, std::string name1) {
    return {std::move(fixture),
            {Plain(u"General", u"Count", "2"), Plain(u"General", u"Name0", std::move(name0)),
             Plain(u"General", u"Name1", std::move(name1)), Plain(u"Settings", u"Column1", "10"),
             Absent(u"General", u"Name2"), Absent(u"Settings", u"Count"), Absent(u"Drovik settings", u"Count")},
            {{u"General", u"Count", -1, 2}, {u"Settings", u"Column1", -1, 10}, {u"General", u"Name2", -1, -1}}};
}

const std::string Long300 = Repeat("0123456789", 30);
// Code units whose bytes, in UTF-16, include a line feed, a carriage return or '['.
const std::string LineBreakBytes = U8(u"\u0A0A\u0D0A\u0A0D\u5B0A\u0A5B");
const std::string LongInner = " " + Repeat("word ", 40);

std::vector<FixtureReads> AllFixtureReads() {
    return {
        PlainShape("utf16le-bom-crlf.ini", "Café ☕", "𝄞 clef"),
        PlainShape("utf16be-bom-lf.ini", "Café ☕", "𝄞 clef"),
        {"utf16le-bom-line-break-bytes.ini",
         {Plain(u"General", u"Name0", LineBreakBytes), Plain(u"General", u"Name1", "b")},
         {}},
        PlainShape("utf8-bom-crlf.ini", "Café ☕", "𝄞 clef"),
        PlainShape("eight-bit-cp1252-crlf.ini", "Caf\xE9", "\x93quoted\x94"),
        PlainShape("eight-bit-utf8-lf.ini", "Café ☕", "𝄞 clef"),
        PlainShape("crlf.ini", "alpha", "beta"),
        PlainShape("lf.ini", "alpha", "beta"),
        PlainShape("cr-only.ini", "alpha", "beta"),
        PlainShape("no-final-line-ending.ini", "alpha", "beta"),
        {"mixed-endings.ini",
         // A carriage return alone ends a line too, line feeds after it or not.
         {Plain(u"General", u"Count", "2"), Plain(u"General", u"Name0", "alpha"),
          Plain(u"General", u"Odd", "one"), Plain(u"General", u"two", "2"), Plain(u"General", u"Name1", "beta"),
          Plain(u"Hidden", u"Name2", "gamma"), Absent(u"General", u"Name2"), Plain(u"Settings", u"Column1", "10")},
         {{u"General", u"Count", -1, 2}}},
        {"lf-then-cr-only.ini",
         {Plain(u"General", u"Count", "1"), Plain(u"General", u"Name0", "alpha"), Plain(u"Other", u"Key", "kept")},
         {{u"General", u"Count", -1, 1}}},
        {"quotes.ini",
         {{u"Quotes", u"Double", "two words", "\"two words\""},
          {u"Quotes", u"Single", "two words", "'two words'"},
          {u"Quotes", u"Padded", " -a ", "\" -a \""},
          {u"Quotes", u"Empty", "", "\"\""},
          Plain(u"Quotes", u"LoneDouble", "\""),
          Plain(u"Quotes", u"LoneSingle", "'"),
          Plain(u"Quotes", u"Unmatched", "\"abc'"),
          Plain(u"Quotes", u"OpenOnly", "\"abc"),
          Plain(u"Quotes", u"CloseOnly", "abc\""),
          Plain(u"Quotes", u"Inner", "a \"b\" c"),
          {u"Quotes", u"InnerQuote", "a\"b", "\"a\"b\""},
          {u"Quotes", u"SingleInDouble", "it's", "\"it's\""},
          {u"Quotes", u"Triple", "\"", "\"\"\""},
          {u"Quotes", u"Spaced", "  x  ", "\"  x  \""}},
         {}},
        {"blanks.ini",
         {Plain(u"General", u"Count", "2"), Plain(u"General", u"Name0", "alpha beta"),
          Plain(u"General", u"Name1", "gamma"), Plain(u"General", u"Name2", ""), Plain(u"General", u"Name3", ""),
          // Blanks around a section name are not part of it.
          Plain(u"Spaced", u"Key", "1")},
         {{u"General", u"Count", -1, 2}, {u"General", u"Name2", -1, -1}, {u"General", u"Name3", -1, -1}}},
        {"letter-case.ini",
         {Plain(u"general", u"count", "2"), Plain(u"General", u"NAME0", "lower"), Plain(u"gEnErAl", u"name1", "mixed"),
          // Only the first of two sections of the same name is read.
          // Only ASCII letters match in either case.
          Absent(u"General", u"Name2"), Plain(u"ÄRGER", u"ÖL", "1"), Absent(u"ärger", u"öl")},
         {{u"General", u"Count", -1, 2}}},
        {"duplicates.ini",
         {Plain(u"General", u"Name0", "first"), Absent(u"General", u"Name1"), Plain(u"Other", u"Name0", "other")},
         {}},
        {"comments.ini",
         {Plain(u"General", u"Count", "2"), Plain(u"General", u"Name0", "alpha"),
          Plain(u"General", u"#Name1", "hash is not a comment"), Absent(u"General", u"Name1")},
         {{u"General", u"Count", -1, 2}}},
        {"key-without-equals.ini",
         // A key line without '=' holds no value: it reads as the default.
         {{u"General", u"Name0", std::nullopt, ""}, {u"General", u"Name1", std::nullopt, ""},
          Plain(u"General", u"Name2", "set")},
         {{u"General", u"Name0", 7, 7}, {u"General", u"Count", -1, 2}}},
        {"bracket-without-close.ini",
         // A '[' line without ']' is a key line of the section it stands in.
         {Plain(u"General", u"Name0", "alpha"), Plain(u"General", u"[Also unclosed", "value"),
          {u"General", u"[Unclosed", std::nullopt, ""}, Absent(u"Unclosed", u"Name0"),
          Plain(u"Closed", u"Name1", "beta")},
         {{u"General", u"Count", -1, 2}}},
        {"long-values-crlf.ini",
         {Plain(u"General", u"Name0", Long300), {u"General", u"Param0", LongInner, "\"" + LongInner + "\""},
          Plain(u"General", u"Type0", "short")},
         {}},
        {"nul-characters.ini",
         // Names and values end at a NUL character, as the platform reads them.
         {{u"Gen", u"Name0", "ab", std::string("ab\0cd", 5)}, Plain(u"Gen", u"Na", "x"), Absent(u"Gen", u"Name1"),
          Absent(u"General", u"Name0")},
         {{u"Gen", u"Count", -1, -1}, {u"Gen", u"Mode0", -1, 7}}},
        {"keys-before-first-section.ini",
         {Absent(u"General", u"Count"), Plain(u"General", u"Name0", "x")},
         {{u"General", u"Count", -1, -1}}},
        {"header-only-no-line-ending.ini", {Absent(u"General", u"Name0")}, {}},
        {"empty.ini", {Absent(u"General", u"Count")}, {{u"General", u"Count", -1, -1}}},
        {"bom-only-utf8.ini", {Absent(u"General", u"Count")}, {{u"General", u"Count", -1, -1}}},
        {"bom-only-utf16le.ini", {Absent(u"General", u"Count")}, {{u"General", u"Count", -1, -1}}},
        {"utf16le-bom-odd-length.ini", {Plain(u"General", u"Count", "2")}, {{u"General", u"Count", -1, 2}}},
    };
}

std::string FixturePath(const std::string& fixture) { return "ini/" + fixture; }

std::string TestNameOf(const std::string& fixture) {
    std::string name;
    for (const char c : fixture.substr(0, fixture.rfind('.')))
        name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
    return name;
}

void ExpectReads(std::string_view file, const FixtureReads& reads) {
    for (const TextRead& read : reads.texts) {
        SCOPED_TRACE(U8(read.section) + "/" + U8(read.key));
        const std::u16string text = ReadIniText(file, read.section, read.key, AbsentMark);
        if (read.text) {
            EXPECT_EQ(AsTableText(file, text), *read.text);
        } else {
            EXPECT_EQ(text, AbsentMark);
        }
        const std::optional<std::u16string> stored = FindIniStoredText(file, read.section, read.key);
        ASSERT_EQ(stored.has_value(), read.stored.has_value());
        if (stored) {
            EXPECT_EQ(AsTableText(file, *stored), *read.stored);
        }
    }
    for (const IntegerRead& read : reads.integers) {
        SCOPED_TRACE(U8(read.section) + "/" + U8(read.key) + " as an integer");
        EXPECT_EQ(ReadIniInteger(file, read.section, read.key, read.defaultValue), read.expected);
    }
}

class IniFixture : public testing::TestWithParam<FixtureReads> {};

TEST_P(IniFixture, ReadsAsThePlatformDoes) {
    ExpectReads(ReadFixture(FixturePath(GetParam().fixture)), GetParam());
}

// Each fixture converted, as the former in-memory model converted it; one
// the conversion does not change is left as it is.
TEST_P(IniFixture, ConvertsToTheExpectedFile) {
    const std::string bytes = ReadFixture(FixturePath(GetParam().fixture));
    const LayoutConversion conversion = ConvertLayout(bytes);
    const std::string expected = ReadFixture("ini/converted/" + GetParam().fixture);
    EXPECT_EQ(conversion.outcome == LayoutOutcome::Converted, !expected.empty());
    EXPECT_EQ(ConvertedBytes(conversion), expected.empty() ? bytes : expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IniFixture, testing::ValuesIn(AllFixtureReads()),
                         [](const auto& tested) { return TestNameOf(tested.param.fixture); });

// Integer reads, on a one-key file per value.

struct IntegerCase {
    std::string stored;
    std::int32_t expected;
};

void PrintTo(const IntegerCase& integer, std::ostream* out) { *out << "K=" << integer.stored; }

class IniInteger : public testing::TestWithParam<IntegerCase> {};

TEST_P(IniInteger, ReadsAsThePlatformDoes) {
    EXPECT_EQ(ReadIniInteger("[S]\r\nK=" + GetParam().stored + "\r\n", u"S", u"K", 77), GetParam().expected) << "K=" << GetParam().stored;
}

constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Values, IniInteger,
    testing::Values(
        // Decimal and signs.
        IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"+42", 42}, IntegerCase{"-42", -42},
        IntegerCase{"   42", 42}, IntegerCase{"\t-3", -3}, IntegerCase{"--5", 0}, IntegerCase{"+-5", 0},
        IntegerCase{"- 5", 0},
        // Prefixes: lowercase only; "0X" reads as the decimal 0 it starts with.
        IntegerCase{"0x1F", 31}, IntegerCase{"0xff", 255}, IntegerCase{"0XFF", 0}, IntegerCase{"0o17", 15},
        IntegerCase{"0O17", 0}, IntegerCase{"0b101", 5}, IntegerCase{"0B101", 0}, IntegerCase{"-0x10", -16},
        IntegerCase{"0x", 0}, IntegerCase{"0xg", 0}, IntegerCase{"0b102", 2}, IntegerCase{"0o78", 7},
        IntegerCase{"010", 10},
        // Reading stops at the first character that is not a digit.
        IntegerCase{"12abc", 12}, IntegerCase{"1 2", 1}, IntegerCase{"abc", 0}, IntegerCase{"1.5", 1},
        IntegerCase{"\xEF\xBC\x95", 0},  // a full-width 5
        // Empty reads as the default; quotes are dropped first.
        IntegerCase{"", 77}, IntegerCase{"\"\"", 77}, IntegerCase{"''", 77}, IntegerCase{"\"12\"", 12},
        IntegerCase{"'-5'", -5}, IntegerCase{"\" 7 \"", 7}, IntegerCase{"\"\x01\t9\"", 9}, IntegerCase{"\"12", 0},
        IntegerCase{"12\"", 12},
        // Overflow wraps modulo 2^32.
        IntegerCase{"2147483647", Int32Max}, IntegerCase{"2147483648", Int32Min},
        IntegerCase{"-2147483648", Int32Min}, IntegerCase{"-2147483649", Int32Max},
        IntegerCase{"4294967295", -1}, IntegerCase{"4294967296", 0}, IntegerCase{"4294967297", 1},
        IntegerCase{"99999999999", 1215752191}, IntegerCase{"0x100000001", 1}, IntegerCase{"0xFFFFFFFF", -1},
        // The platform reads 29 characters at most; a closing quote is
        // dropped only when the value fitted whole, and the last character
        // read goes in its place when it did not quite.
        IntegerCase{std::string(27, '0') + "42", 42}, IntegerCase{std::string(28, '0') + "42", 4},
        IntegerCase{"12345678901234567890123456789012", 1849262357},
        IntegerCase{"\"" + std::string(26, '0') + "42\"", 42},
        IntegerCase{"\"" + std::string(27, '0') + "42\"", 4},
        IntegerCase{"\"" + std::string(28, '0') + "42\"", 4}));


}  // namespace

namespace {

// A double-byte code page of its own, as the system's may be: a byte from
// 0x81 up leads a character of two bytes, whose second may be ']'.
std::u16string DecodeDoubleBytes(std::string_view bytes) {
    std::u16string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0x81 && i + 1 < bytes.size())
            text += static_cast<char16_t>(0x4E00 + (lead - 0x81) * 256 + static_cast<unsigned char>(bytes[++i]));
        else
            text += static_cast<char16_t>(lead);
    }
    return text;
}

std::string EncodeDoubleBytes(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        if (unit >= 0x4E00) bytes += static_cast<char>(0x81 + (unit - 0x4E00) / 256);
        bytes += static_cast<char>(unit >= 0x4E00 ? (unit - 0x4E00) % 256 : unit);
    }
    return bytes;
}

// A ']' that is the second byte of a character closes no header: the line
// is read as its characters, not as its bytes.
TEST(DoubleByteCodePage, ABracketInsideACharacterClosesNoHeader) {
    UseEightBitCodePage({DecodeDoubleBytes, EncodeDoubleBytes});
    const std::u16string character = DecodeDoubleBytes("\x81]");
    // Not a header at all: a key line of [General], without '='.
    const std::string notAHeader = "[General]\r\nCount=1\r\n[Se\x81]\r\nName=v\r\n";
    EXPECT_EQ(ReadIniText(notAHeader, u"General", u"Name", u""), u"v");
    EXPECT_EQ(FindIniStoredText(notAHeader, u"General", u"[Se" + character), u"");
    // A header whose name ends with that character.
    const std::string header = "[General]\r\nCount=1\r\n[Se\x81]]\r\nName=w\r\n";
    EXPECT_EQ(ReadIniText(header, u"Se" + character, u"Name", u""), u"w");
    EXPECT_EQ(ReadIniText(header, u"General", u"Name", u"<absent>"), u"<absent>");
    UseEightBitCodePage(SystemEightBitCodePage());
}

}  // namespace
