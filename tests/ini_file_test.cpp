// The INI layer on small fixture files, each showing one thing a real file
// can hold: an encoding, a kind of line ending, quotes, blanks, letter case,
// duplicates, comments, odd lines, long values, NUL characters.
//
// For every fixture: what the reads give, and that an untouched file is
// saved back byte for byte. For most: the exact bytes after a few edits
// (tests/fixtures/ini/edited/), and that the edited file reads back the
// written values and everything else as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "ini/ini_file.h"
#include "test_support.h"

namespace {

// Texts in these tables are UTF-8, except for 8-bit files, where they are the
// file's own bytes; so a table row holds on any OS's 8-bit code page.
std::string AsTableText(const IniFile& file, std::u16string_view text) {
    return EncodeText(text, IniFileEncoding(file) == TextEncoding::EightBit ? TextEncoding::EightBit
                                                                   : TextEncoding::Utf8WithBom);
}

std::u16string FromTableText(TextEncoding encoding, const std::string& text) {
    return DecodeText(text, encoding == TextEncoding::EightBit ? TextEncoding::EightBit : TextEncoding::Utf8WithBom);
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

void ExpectReads(const IniFile& file, const FixtureReads& reads) {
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
    const IniFile file = ParseIniFile(ReadFixture(FixturePath(GetParam().fixture)));
    ExpectReads(file, GetParam());
}

TEST_P(IniFixture, IsSavedBackByteForByteWhenNotEdited) {
    const std::string bytes = ReadFixture(FixturePath(GetParam().fixture));
    const IniFile file = ParseIniFile(bytes);
    EXPECT_FALSE(IsIniFileChanged(file));
    EXPECT_EQ(SerializeIniFile(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IniFixture, testing::ValuesIn(AllFixtureReads()),
                         [](const auto& tested) { return TestNameOf(tested.param.fixture); });

// Edits, and the exact file they must give.

struct IniEdit {
    bool isRemoval;
    std::u16string section;
    std::u16string key;
    std::string value;  // table text (see AsTableText)
};

IniEdit Remove(std::u16string section, std::u16string key) { return {true, std::move(section), std::move(key), {}}; }
IniEdit Write(std::u16string section, std::u16string key, std::string value) {
    return {false, std::move(section), std::move(key), std::move(value)};
}

struct FixtureEdits {
    std::string fixture;
    std::vector<IniEdit> edits;
};

void PrintTo(const FixtureEdits& edits, std::ostream* out) { *out << edits.fixture; }

// On the plain shape: remove a key, rewrite one, add a key to a section and
// add a new section.
FixtureEdits PlainShapeEdits(std::string fixture, std::string value) {
    return {std::move(fixture),
            {Remove(u"Settings", u"Column1"), Write(u"General", u"Count", "3"), Write(u"General", u"Name2", value),
             Write(u"Program0", u"Name", value)}};
}

std::vector<FixtureEdits> AllFixtureEdits() {
    return {
        PlainShapeEdits("utf16le-bom-crlf.ini", "Ωmega"),
        PlainShapeEdits("utf16be-bom-lf.ini", "Ωmega"),
        {"utf16le-bom-line-break-bytes.ini",
         {Write(u"General", u"Name2", LineBreakBytes), Write(u"Program0", u"Name", LineBreakBytes)}},
        PlainShapeEdits("utf8-bom-crlf.ini", "Ωmega"),
        PlainShapeEdits("eight-bit-cp1252-crlf.ini", "omega"),
        PlainShapeEdits("eight-bit-utf8-lf.ini", "omega"),
        PlainShapeEdits("crlf.ini", "omega"),
        PlainShapeEdits("lf.ini", "omega"),
        PlainShapeEdits("cr-only.ini", "omega"),
        PlainShapeEdits("mixed-endings.ini", "omega"),
        {"no-final-line-ending.ini",
         {Write(u"Settings", u"Column1", "11"), Write(u"Settings", u"Column2", "20"),
          Write(u"Program0", u"Name", "omega")}},
        {"lf-then-cr-only.ini", {Write(u"General", u"Name1", "beta"), Write(u"Program0", u"Name", "omega")}},
        {"blanks.ini",
         {Write(u"General", u"Count", "3"), Write(u"General", u"Name2", "x"), Write(u"General", u"Name3", "y"),
          Write(u"General", u"Name4", "z")}},
        {"letter-case.ini", {Write(u"general", u"NAME0", "changed"), Write(u"GENERAL", u"name9", "new")}},
        {"duplicates.ini", {Write(u"General", u"Name0", "changed"), Write(u"General", u"Name1", "new")}},
        {"comments.ini", {Write(u"General", u"Count", "3"), Write(u"General", u"Name1", "beta")}},
        {"key-without-equals.ini", {Write(u"General", u"Name0", "x"), Write(u"General", u"Name1", "y")}},
        {"bracket-without-close.ini", {Write(u"General", u"Name1", "beta"), Write(u"Closed", u"Name1", "gamma")}},
        {"quotes.ini",
         {Write(u"Quotes", u"Padded", "\" -b \""), Remove(u"Quotes", u"Empty"),
          Write(u"Quotes", u"Spaced", "\"  y  \""), Write(u"Quotes", u"New", "'x y'")}},
        {"nul-characters.ini",
         {Write(u"Gen", u"Name0", "ab"), Write(u"Gen", u"Count", "5"), Remove(u"Gen", u"Na"),
          Write(u"Gen", u"Name1", "y")}},
        {"long-values-crlf.ini",
         {Write(u"General", u"Param0", std::string(300, 'x')), Write(u"General", u"Editor0", "\"" + LongInner + "\""),
          Write(u"Program0", u"Name", Long300)}},
        {"keys-before-first-section.ini", {Write(u"General", u"Count", "2"), Write(u"Program0", u"Name", "omega")}},
        {"header-only-no-line-ending.ini", {Write(u"General", u"Name0", "x")}},
        {"empty.ini", {Write(u"Program0", u"Name", "omega"), Write(u"Program0", u"Path", "C:\\x")}},
        {"bom-only-utf8.ini", {Write(u"Program0", u"Name", "Ωmega"), Write(u"Program0", u"Path", "C:\\x")}},
        {"bom-only-utf16le.ini", {Write(u"Program0", u"Name", "Ωmega"), Write(u"Program0", u"Path", "C:\\x")}},
        {"utf16le-bom-odd-length.ini", {Write(u"General", u"Count", "3"), Write(u"Program0", u"Name", "Ωmega")}},
    };
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

class IniFixtureEdits : public testing::TestWithParam<FixtureEdits> {};

TEST_P(IniFixtureEdits, GiveTheExpectedBytes) {
    const std::string bytes = ReadFixture(FixturePath(GetParam().fixture));
    // Read from a copy of its own or from the caller's bytes, a file edits the same.
    for (const bool ownCopy : {true, false}) {
        SCOPED_TRACE(ownCopy ? "own copy of the bytes" : "the caller's bytes");
        IniFile file = ownCopy ? ParseIniFile(bytes) : ParseIniFileView(bytes);
        for (const IniEdit& edit : GetParam().edits) {
            if (edit.isRemoval) {
                EXPECT_TRUE(RemoveIniKey(file, edit.section, edit.key));
            } else {
                WriteIniText(file, edit.section, edit.key, FromTableText(IniFileEncoding(file), edit.value));
            }
        }
        EXPECT_TRUE(IsIniFileChanged(file));
        EXPECT_EQ(SerializeIniFile(file), ReadFixture("ini/edited/" + GetParam().fixture));
    }
}

TEST_P(IniFixtureEdits, ReadBackAsWrittenAndLoseNothingElse) {
    IniFile file = ParseIniFile(ReadFixture(FixturePath(GetParam().fixture)));
    for (const IniEdit& edit : GetParam().edits) {
        if (edit.isRemoval) RemoveIniKey(file, edit.section, edit.key);
        else WriteIniText(file, edit.section, edit.key, FromTableText(IniFileEncoding(file), edit.value));
    }
    const IniFile saved = ParseIniFile(SerializeIniFile(file));
    EXPECT_EQ(IniFileEncoding(saved), IniFileEncoding(file));
    for (const IniEdit& edit : GetParam().edits) {
        SCOPED_TRACE(U8(edit.section) + "/" + U8(edit.key));
        if (edit.isRemoval) {
            EXPECT_FALSE(FindIniStoredText(saved, edit.section, edit.key));
            continue;
        }
        const std::u16string written = FromTableText(IniFileEncoding(saved), edit.value);
        EXPECT_EQ(FindIniStoredText(saved, edit.section, edit.key), written);
        // It reads as the same text reads in a file of its own.
        const IniFile alone = ParseIniFile("\xEF\xBB\xBF[S]\nK=" + U8(written) + "\n");
        EXPECT_EQ(ReadIniText(saved, edit.section, edit.key, AbsentMark), ReadIniText(alone, u"S", u"K", AbsentMark));
    }
    // Every read of the untouched file that no edit aimed at gives what it gave.
    for (const FixtureReads& reads : AllFixtureReads()) {
        if (reads.fixture != GetParam().fixture) continue;
        FixtureReads untouched{reads.fixture, {}, {}};
        const auto edited = [&](std::u16string_view section, std::u16string_view key) {
            for (const IniEdit& edit : GetParam().edits)
                if (SameName(edit.section, section) && SameName(edit.key, key)) return true;
            return false;
        };
        for (const TextRead& read : reads.texts)
            if (!edited(read.section, read.key)) untouched.texts.push_back(read);
        for (const IntegerRead& read : reads.integers)
            if (!edited(read.section, read.key)) untouched.integers.push_back(read);
        ExpectReads(saved, untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IniFixtureEdits, testing::ValuesIn(AllFixtureEdits()),
                         [](const auto& tested) { return TestNameOf(tested.param.fixture); });

// Integer reads, on a one-key file per value.

struct IntegerCase {
    std::string stored;
    std::int32_t expected;
};

void PrintTo(const IntegerCase& integer, std::ostream* out) { *out << "K=" << integer.stored; }

class IniInteger : public testing::TestWithParam<IntegerCase> {};

TEST_P(IniInteger, ReadsAsThePlatformDoes) {
    const IniFile file = ParseIniFile("[S]\r\nK=" + GetParam().stored + "\r\n");
    EXPECT_EQ(ReadIniInteger(file, u"S", u"K", 77), GetParam().expected) << "K=" << GetParam().stored;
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

// Duplicates: the first key wins, and removing a key removes every line of
// it in the first section of that name, so that none comes to light later.
TEST(IniDuplicates, RemovingAKeyRemovesEveryLineOfItInTheFirstSection) {
    IniFile file = ParseIniFile(ReadFixture("ini/duplicates.ini"));
    EXPECT_EQ(ReadIniText(file, u"General", u"Name0", AbsentMark), u"first");
    EXPECT_TRUE(RemoveIniKey(file, u"general", u"name0"));
    // The later [General] is never read, so its Name0 does not come to light.
    EXPECT_EQ(ReadIniText(file, u"General", u"Name0", AbsentMark), AbsentMark);
    EXPECT_FALSE(RemoveIniKey(file, u"General", u"Name0"));
    EXPECT_EQ(ReadIniText(file, u"Other", u"Name0", AbsentMark), u"other");
    EXPECT_EQ(SerializeIniFile(file),
              "[General]\n[Other]\nName0=other\n[General]\nName0=later section\nName1=only in later section\n");
}

TEST(IniDuplicates, AKeyWrittenAfterItsRemovalIsAddedAnew) {
    IniFile file = ParseIniFile(ReadFixture("ini/duplicates.ini"));
    RemoveIniKey(file, u"General", u"Name0");
    WriteIniText(file, u"General", u"Name0", u"new");
    EXPECT_EQ(ReadIniText(file, u"General", u"Name0", AbsentMark), u"new");
    EXPECT_EQ(SerializeIniFile(file),
              "[General]\nName0=new\n[Other]\nName0=other\n[General]\nName0=later section\n"
              "Name1=only in later section\n");
}

// Values far beyond the platform's 127 characters are read and written whole.
TEST(IniLongValues, TenThousandCharactersAreReadAndWrittenWhole) {
    const std::string long10000 = Repeat("0123456789", 1000);
    const std::string quoted = "\" " + Repeat("a b ", 2500) + "\"";
    IniFile file = ParseIniFile("[General]\r\nName0=short\r\nName1=" + long10000 + "\r\n");
    EXPECT_EQ(U8(ReadIniText(file, u"General", u"Name1", u"")), long10000);

    WriteIniText(file, u"General", u"Name0", U16(long10000));
    WriteIniText(file, u"General", u"Param0", U16(quoted));
    const std::string saved = SerializeIniFile(file);
    EXPECT_EQ(saved, "[General]\r\nName0=" + long10000 + "\r\nName1=" + long10000 + "\r\nParam0=" + quoted + "\r\n");
    const IniFile reread = ParseIniFile(saved);
    EXPECT_EQ(U8(ReadIniText(reread, u"General", u"Name0", u"")), long10000);
    EXPECT_EQ(U8(ReadIniText(reread, u"General", u"Param0", u"")), quoted.substr(1, quoted.size() - 2));
}

// A file that is not edited is not changed: writing what a key already holds
// and removing what is not there leave it as it was.
TEST(IniNoChange, WritingTheSameValueOrRemovingAnAbsentKeyChangesNothing) {
    const std::string bytes = ReadFixture("ini/blanks.ini");
    IniFile file = ParseIniFile(bytes);
    WriteIniText(file, u"General", u"Count", u"2");
    WriteIniText(file, u"general", u"NAME0", u"alpha beta");
    EXPECT_FALSE(RemoveIniKey(file, u"General", u"Absent"));
    EXPECT_FALSE(RemoveIniKey(file, u"Absent", u"Count"));
    EXPECT_FALSE(IsIniFileChanged(file));
    EXPECT_EQ(SerializeIniFile(file), bytes);
}

// A key added to a section goes after its last key line, even when the
// section has lost keys on the way.
TEST(IniPlacement, NewKeysFollowEachOtherInTheOrderWritten) {
    IniFile file = ParseIniFile("[A]\nx=1\n; note\n\n[B]\ny=2\n");
    WriteIniText(file, u"A", u"k1", u"1");
    WriteIniText(file, u"B", u"k2", u"2");
    WriteIniText(file, u"A", u"k3", u"3");
    EXPECT_EQ(SerializeIniFile(file), "[A]\nx=1\nk1=1\nk3=3\n; note\n\n[B]\ny=2\nk2=2\n");
}

TEST(IniPlacement, NewSectionsComeAtTheEndInTheOrderWritten) {
    IniFile file = ParseIniFile("[A]\nx=1\n\n");
    WriteIniText(file, u"P0", u"k", u"0");
    WriteIniText(file, u"P1", u"k", u"1");
    WriteIniText(file, u"p0", u"j", u"2");
    // The file ended with a blank line already, so the first new section needs none.
    EXPECT_EQ(SerializeIniFile(file), "[A]\nx=1\n\n[P0]\nk=0\nj=2\n\n[P1]\nk=1\n");
}

// Keys added to two sections in turn keep their order, and a key found keeps
// its place through later additions and removals around it.
TEST(IniPlacement, KeysAddedInTurnToTwoSectionsKeepTheirOrderAndPlaces) {
    IniFile file = ParseIniFile("[A]\nx=1\n");
    const IniSectionRef a = FindIniSection(file, u"A");
    const IniSectionRef b = AddIniSection(file, u"B");
    WriteIniText(file, a, u"a1", u"1");
    WriteIniText(file, b, u"b1", u"1");
    const IniKeyRef a1 = FindIniKey(file, a, u"a1");
    WriteIniText(file, a, u"a2", u"2");
    WriteIniText(file, b, u"b2", u"2");
    WriteIniText(file, a, u"a3", u"3");
    RemoveIniKey(file, FindIniKey(file, a, u"a2"));
    WriteIniText(file, b, u"b1", u"one");
    EXPECT_EQ(FindIniStoredText(file, a1), u"1");
    EXPECT_EQ(ReadIniText(file, u"A", u"a3", u""), u"3");
    EXPECT_EQ(SerializeIniFile(file), "[A]\nx=1\na1=1\na3=3\n\n[B]\nb1=one\nb2=2\n");
}

}  // namespace

namespace {

using namespace std::string_literals;

// A walk sees every key line of a section as a look-up takes its name, later
// lines of a name included, in the section a look-up finds: the first of its
// name. One stored with blanks before a NUL is out of a look-up's reach.
TEST(IniWalks, SeeEveryKeyLineOfTheSectionAReaderFinds) {
    const IniFile file = ParseIniFile(
        "k0=x\r\n[A]\r\nb=1\r\nB=2\r\nc\r\nd\0tail=3\r\n[a]\r\nlost=1\r\n[C \0x]\r\nk=1\r\n"s);
    EXPECT_FALSE(FindIniStoredText(file, u"C", u"k"));
    EXPECT_FALSE(FindIniStoredText(file, u"C ", u"k"));
    std::vector<std::string> keys;
    VisitIniKeys(file, FindIniSection(file, u"a"), [&](IniKeyRef key, std::u16string_view name) {
        keys.push_back(U8(name) + "=" + U8(FindIniStoredText(file, key).value_or(u"?")));
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"b=1", "B=2", "c=", "d=3"}));
}

// A moved value keeps its bytes exactly, in every encoding, and reads the same
// from the new key; a key the target already holds is written over in place.
TEST(IniCopy, AMovedValueKeepsItsBytes) {
    const std::u16string text = u"[Old]\r\nv= \"quoted \xE9t\xE9\" \r\n[New]\r\nv=stale\r\n";
    const std::u16string converted = u"[Old]\r\n[New]\r\nv=\"quoted \xE9t\xE9\"\r\nw=\"quoted \xE9t\xE9\"\r\n";
    for (const TextEncoding encoding : {TextEncoding::EightBit, TextEncoding::Utf8WithBom,
                                        TextEncoding::Utf16LeWithBom, TextEncoding::Utf16BeWithBom}) {
        const std::string bom = encoding == TextEncoding::Utf8WithBom      ? "\xEF\xBB\xBF"
                                : encoding == TextEncoding::Utf16LeWithBom ? "\xFF\xFE"
                                : encoding == TextEncoding::Utf16BeWithBom ? "\xFE\xFF"
                                                                           : "";
        IniFile file = ParseIniFile(bom + EncodeText(text, encoding));
        const IniKeyRef old = FindIniKey(file, FindIniSection(file, u"Old"), u"v");
        const IniSectionRef target = FindIniSection(file, u"New");
        CopyIniKey(file, old, target, u"v");
        CopyIniKey(file, old, target, u"w");
        RemoveIniKey(file, old);
        EXPECT_EQ(SerializeIniFile(file), bom + EncodeText(converted, encoding)) << static_cast<int>(encoding);
        EXPECT_EQ(ReadIniText(file, u"New", u"w", u""), u"quoted \xE9t\xE9");
    }
}

// Removing one key line by its place brings a later line of the name to
// light, as the platform's reader would see it; removing by name takes all.
TEST(IniDuplicates, RemovingOneLineBringsTheNextOfItsNameToLight) {
    IniFile file = ParseIniFile("[S]\nk=1\nK=2\nk=3\n");
    RemoveIniKey(file, FindIniKey(file, FindIniSection(file, u"S"), u"k"));
    EXPECT_EQ(ReadIniText(file, u"S", u"k", u""), u"2");
    EXPECT_TRUE(RemoveIniKey(file, u"S", u"k"));
    EXPECT_FALSE(FindIniStoredText(file, u"S", u"k"));
    EXPECT_EQ(SerializeIniFile(file), "[S]\n");
}

}  // namespace
