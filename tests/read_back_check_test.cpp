// The check that guards every save: a faithful conversion passes it, whole
// or in pieces, and each kind of damage a faulty conversion or save could do
// is caught and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

std::string Converted(const std::string& before) {
    const ConvertedFile file = ConvertWholeFile(before);
    EXPECT_EQ(file.outcome, LayoutOutcome::Converted);
    return file.bytes;
}

std::u16string Difference(const std::string& before, const std::string& after) {
    return FindReadBackDifference(before, after);
}

// The same check, handed the new file in pieces of `size` bytes, as a run
// reading it back from the disk hands it, and moved between pieces as a
// caller may move it.
std::u16string DifferenceInPieces(const std::string& before, const std::string& after, std::size_t size) {
    ReadBackCheck check = StartReadBackCheck(before);
    for (std::size_t at = 0; at < after.size(); at += size) {
        CheckReadBackPiece(check, std::string_view(after).substr(at, size));
        ReadBackCheck moved = std::move(check);
        check = std::move(moved);
    }
    return FinishReadBackCheck(check);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string AllReplaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string Utf16Le(std::u16string_view text) { return "\xFF\xFE" + EncodeText(text, TextEncoding::Utf16LeWithBom); }

// Every file the tests and the fuzzers start from, with its name.
std::vector<std::pair<std::string, std::string>> EveryTestFile() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* folder : {DROVIK_FIXTURES_DIR, DROVIK_FUZZ_CORPUS_DIR})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files.emplace_back(entry.path().generic_string(), std::string(std::istreambuf_iterator<char>(in), {}));
        }
    std::sort(files.begin(), files.end());
    return files;
}

// Every file the conversion converts passes, whole and in pieces of every
// awkward size: one byte, half a UTF-16 unit, a CR apart from its LF.
TEST(ReadBackCheck, EveryConvertedTestFilePassesWholeAndInPieces) {
    int converted = 0;
    for (const auto& [name, before] : EveryTestFile()) {
        const ConvertedFile file = ConvertWholeFile(before);
        if (file.outcome != LayoutOutcome::Converted) continue;
        ++converted;
        const std::string& after = file.bytes;
        EXPECT_EQ(U8(Difference(before, after)), "") << name;
        for (const std::size_t size : {1u, 2u, 3u, 7u, 64u})
            EXPECT_EQ(U8(DifferenceInPieces(before, after, size)), "") << name << " in pieces of " << size;
    }
    EXPECT_GT(converted, 10);
}

// A damage found in pieces is the one found whole, named the same.
TEST(ReadBackCheck, ADamageIsNamedAlikeWholeAndInPieces) {
    for (const auto& [name, before] : EveryTestFile()) {
        const ConvertedFile file = ConvertWholeFile(before);
        if (file.outcome != LayoutOutcome::Converted) continue;
        const std::string& after = file.bytes;
        for (const std::size_t at : {after.size() / 3, after.size() / 2, after.size() - 1}) {
            std::string damaged = after;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
            const std::string whole = U8(Difference(before, damaged));
            EXPECT_NE(whole, "") << name << " damaged at " << at;
            for (const std::size_t size : {1u, 2u, 5u})
                EXPECT_EQ(U8(DifferenceInPieces(before, damaged, size)), whole) << name << " damaged at " << at;
        }
        EXPECT_NE(U8(Difference(before, after.substr(0, after.size() - 1))), "") << name << " cut short";
        EXPECT_NE(U8(Difference(before, after + after.substr(after.size() - 1))), "") << name << " grown";
    }
}

struct Damage {
    const char* name;
    const char* fixture;
    std::function<std::string(const std::string& converted)> damage;
    const char* named;  // what the reason must name
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class ReadBackCheckCatches : public testing::TestWithParam<Damage> {};

TEST_P(ReadBackCheckCatches, TheDamageAndNamesIt) {
    const std::string before = ReadFixture(GetParam().fixture);
    const std::string converted = Converted(before);
    ASSERT_EQ(U8(Difference(before, converted)), "");
    const std::string damaged = GetParam().damage(converted);
    ASSERT_NE(damaged, converted);
    const std::string reason = U8(Difference(before, damaged));
    EXPECT_NE(reason.find("did not read back as the old one"), std::string::npos) << reason;
    EXPECT_NE(reason.find(GetParam().named), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ReadBackCheckCatches,
    testing::Values(
        Damage{"DroppedLine", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "Path=\"C:\\Program Files\\Paint\\paint.exe\"\r\n", ""); }, "[Program1] Path"},
        Damage{"DroppedLineOfAnUntouchedKey", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "LastUsed=1\r\n", ""); }, "[General] LastUsed"},
        Damage{"ValueCutShort", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "Very Long.exe", "Very Lo"); }, "[Program2] Path"},
        Damage{"KeyAppendedToTheWrongSection", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) {
                   return Replaced(Replaced(text, "Type=bmp\r\n", ""), "[Recent]\r\n", "[Recent]\r\nType=bmp\r\n");
               },
               "Type"},
        Damage{"OldKeyLeftBehind", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "LastUsed=1\r\n", "LastUsed=1\r\nName1=x\r\n"); },
               "[General] Name1"},
        Damage{"ObsoleteColumnLeftBehind", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "[Settings]\r\n", "[Settings]\r\nColumn2=1\r\n"); },
               "Column2"},
        Damage{"SectionAdded", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return text + "[Program9]\r\nName=x\r\n"; }, "[Program9]"},
        Damage{"ModeChanged", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "Mode=-2", "Mode=2"); }, "[Program1] Mode"},
        Damage{"LineEndingChanged", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return AllReplaced(text, "\r\n", "\n"); }, "line ending"},
        Damage{"ByteOrderMarkLost", "ini/utf8-bom-crlf.ini",
               [](const std::string& text) { return text.substr(3); }, "byte order mark"},
        Damage{"CountChanged", "faults/old-layout.ini",
               [](const std::string& text) { return Replaced(text, "Count=", "Count=1"); }, "[General] Count"},
        Damage{"ValueChangedInAnUntouchedSection", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "File0=C:\\docs\\a", "File0=C:\\docs\\b"); },
               "[Recent] File0"},
        Damage{"NewSectionRenamed", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "[Program1]", "[Program7]"); }, "[Program7]"},
        Damage{"MovedValueChangedInUtf16LittleEndian", "ini/utf16le-bom-crlf.ini",
               [](const std::string& text) {
                   return Replaced(text, EncodeText(u"Name=Caf", TextEncoding::Utf16LeWithBom),
                                   EncodeText(u"Name=Cab", TextEncoding::Utf16LeWithBom));
               },
               "[Program0] Name"},
        Damage{"MovedValueChangedInUtf16BigEndian", "ini/utf16be-bom-lf.ini",
               [](const std::string& text) {
                   return Replaced(text, EncodeText(u"Name=Caf", TextEncoding::Utf16BeWithBom),
                                   EncodeText(u"Name=Cab", TextEncoding::Utf16BeWithBom));
               },
               "[Program0] Name"},
        Damage{"MovedValueChangedWithCarriageReturnsOnly", "ini/cr-only.ini",
               [](const std::string& text) { return Replaced(text, "Name=beta\r", "Name=bet\r"); }, "[Program1] Name"},
        // A carriage return followed by a line feed is one line ending, of another kind.
        Damage{"LineFeedAddedInANewSection", "ini/cr-only.ini",
               [](const std::string& text) { return Replaced(text, "Name=beta\r", "Name=beta\r\n"); }, "line ending"},
        // Comments, blank lines and line endings are kept byte for byte.
        Damage{"CommentLineLost", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "; the paint entry\r\n", ""); },
               "a comment line in [General]"},
        Damage{"BlankLineLost", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "LastUsed=1\r\n\r\n", "LastUsed=1\r\n"); },
               "a blank line in [General]"},
        Damage{"EndOfTheLastCommentCutOff", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "; end\r\n", "; e\r\n"); },
               "a comment line in [Recent]"},
        Damage{"OneLineEndingChangedWhereCrLfAndLfMix", "ini/mixed-endings.ini",
               [](const std::string& text) { return Replaced(text, "Count=2\r\n", "Count=2\n"); },
               "the line ending of [General] Count"},
        // A moved value is carried as it was stored, not as it reads.
        Damage{"MovedValueGivenATrailingBlank", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "Name=Notepad\r\n", "Name=Notepad \r\n"); },
               "[Program0] Name"},
        Damage{"QuotesDropped", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "Name='Paint Shop'", "Name=Paint Shop"); },
               "[Program1] Name"},
        // Faults a check sharing the conversion's names and readers would share.
        Damage{"PathWrittenUnderTheOldKeysName", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "Path=C:\\Windows", "Editor=C:\\Windows"); },
               "[Program0] Path differs (the new file has Editor in its place)"},
        Damage{"HexadecimalModeReadAsZero", "end_to_end/realistic-0.12.ini",
               [](const std::string& text) { return Replaced(text, "Mode=16", "Mode=0"); }, "[Program0] Mode"}),
    [](const testing::TestParamInfo<Damage>& damage) { return std::string(damage.param.name); });

}  // namespace

namespace {

// Files laid out as few are, where the check meets a section of the new
// layout before [General], a second [General], duplicate keys, missing ones,
// NULs or an odd last byte: converted faithfully they pass, and a damage in
// them is caught and named.
struct Layout {
    const char* name;
    std::string before;
    std::function<std::string(const std::string& converted)> damage;
    const char* named;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

std::function<std::string(const std::string&)> Replacing(std::string from, std::string to) {
    return [from, to](const std::string& text) { return Replaced(text, from, to); };
}

class ReadBackCheckOnLayout : public testing::TestWithParam<Layout> {};

TEST_P(ReadBackCheckOnLayout, PassesTheConversionAndCatchesADamage) {
    const std::string converted = Converted(GetParam().before);
    EXPECT_EQ(U8(Difference(GetParam().before, converted)), "");
    const std::string damaged = GetParam().damage(converted);
    ASSERT_NE(damaged, converted);
    const std::string reason = U8(Difference(GetParam().before, damaged));
    EXPECT_NE(reason.find(GetParam().named), std::string::npos) << reason << "\n" << damaged;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadBackCheckOnLayout,
    testing::Values(
        Layout{"EntrySectionBeforeGeneral",
               "[Program1]\nName=stale\nExtra=kept\n[General]\nCount=2\nName0=a\nName1=b\nEditor1=e\n",
               Replacing("Name=b", "Name=c"), "[Program1] Name"},
        Layout{"SecondGeneralLeftAsItIs", "[General]\nCount=1\nName0=a\n[General]\nName0=shadow\nOther=1\n",
               Replacing("Other=1", "Other=2"), "[General] Other"},
        Layout{"DuplicateOldKeys", "[General]\nCount=1\nName0=first\nname0=second\nMode0=0x10\nMode0=3\n",
               Replacing("Mode=16", "Mode=3"), "[Program0] Mode"},
        Layout{"MissingOldKeys", "[General]\nCount=2\nName0=a\nName1=b\nType1=t\n", Replacing("Type=t", "Type=u"),
               "[Program1] Type"},
        Layout{"KeysAroundTheEntries", "; head\nTop=1\n[General]\nA=1\nCount=1\nName0=a\nZ=2\n[Tail]\nT=1\n",
               Replacing("Z=2", "Z=3"), "[General] Z"},
        Layout{"MovedValueChangedAfterANul", "[General]\r\nCount=1\r\nName0=ab\0cd\r\n"s,
               Replacing("Name=ab\0cd"s, "Name=ab\0cx"s), "[Program0] Name"},
        Layout{"OddLastByteOfUtf16Dropped", Utf16Le(u"[General]\r\nCount=1\r\nName0=a\r\n") + "\x41",
               [](const std::string& text) { return text.substr(0, text.size() - 1); }, "last byte"},
        // A conversion that took Name01 for Name1 would remove it, and move its value.
        Layout{"IndexWithALeadingZeroTakenForEntryOne", "[General]\nCount=2\nName0=a\nName01=zero-one\nName1=b\n",
               [](const std::string& text) {
                   return Replaced(Replaced(text, "Name01=zero-one\n", ""), "Name=b", "Name=zero-one");
               },
               "[General] Name01 is missing"},
        Layout{"ExistingEntrySectionKeepsItsSpellingAndGetsTheKeysItLacks",
               "[General]\nCount=1\nName0=a\nMode0=5\n[program0]\n  NAME = old  \nExtra=1\n; after\n",
               Replacing("  NAME = a  \nExtra=1\nPath=\n", "  NAME = a  \nExtra=1\nPath=x\n"), "[Program0] Path"},
        Layout{"KeyWithoutEqualsInAnExistingEntrySection", "[General]\nCount=1\nName0=a\n[Program0]\nMode\n",
               Replacing("Mode=0", "Mode"), "[Program0] Mode"},
        // Its value goes after the name, and the keys it lacks after the line ending it is given.
        Layout{"KeyWithoutEqualsOrLineEndingEndsTheFile", "[General]\nCount=1\nName0=a\nMode0=2\n[Program0]\nMode",
               Replacing("Mode=2\n", "Mode=2"), "[Program0] Mode"},
        Layout{"LastLineWithoutLineEnding", "[General]\r\nCount=1\r\nName0=a\r\nOther=1",
               Replacing("Other=1\r\n", "Other=1\n"), "line ending"}),
    [](const testing::TestParamInfo<Layout>& layout) { return std::string(layout.param.name); });

// Mode is the number the platform's integer read makes of the old value,
// whatever its spelling: the check's own reader agrees with the conversion's
// on the spellings the tests against the platform pin, and refuses any other
// number.
TEST(ReadBackCheck, ModeIsTheNumberThePlatformReads) {
    for (const std::string& spelling : std::vector<std::string>{"-5", "  +7x", "0o17", "0b101", "0X1F", "4294967297", "2147483648", "99999999999999999999999999999999", "",
          "abc", "--1", "+-1", "0x", "00000000000000000000000000042", "0000000000000000000000000000042", "0xFFFFFFFF",
          "0b2", "1e3", "\t-0x10", "\"0x10\"", "'-3'", "\" 4 \"", "\"" + std::string(27, '1') + "9\"",
          "\"" + std::string(28, '1') + "9\"", "\"" + std::string(29, '1') + "9\"", "7\0" "8"s, "\x01\x02" "12"}) {
        const std::string before = "[General]\r\nCount=1\r\nName0=n\r\nMode0=" + spelling + "\r\n";
        const std::string after = Converted(before);
        EXPECT_EQ(U8(Difference(before, after)), "") << spelling;
        const auto mode = after.find("Mode=");
        ASSERT_NE(mode, std::string::npos);
        const std::string otherNumber = Replaced(after, after.substr(mode, after.find('\r', mode) - mode),
                                                 after.substr(mode, after.find('\r', mode) - mode) + "1");
        EXPECT_NE(U8(Difference(before, otherNumber)).find("[Program0] Mode"), std::string::npos) << spelling;
        // The same in UTF-16, where the value is read as units.
        const std::string wide = Utf16Le(std::u16string(before.begin(), before.end()));
        EXPECT_EQ(U8(Difference(wide, Converted(wide))), "") << spelling << " in UTF-16";
    }
}

// A file the conversion never writes is refused whatever the new file holds.
TEST(ReadBackCheck, RefusesAnOldFileThatIsNeverWritten) {
    const struct {
        const char* name;
        std::string before;
        const char* named;
    } cases[] = {
        {"new layout", ReadFixture("end_to_end/realistic-0.13.ini"), "new layout"},
        {"an empty Name1", "[General]\r\nCount=2\r\nName0=a\r\nName1=\"\"\r\n", "new layout"},
        {"no entries and no columns", "[General]\r\nCount=0\r\n[Settings]\r\nColumn4=1\r\n", "new layout"},
        {"a damaged Count", ReadFixture("end_to_end/damaged-count.ini"), "Count is above 1,000,000"},
    };
    for (const auto& file : cases) {
        EXPECT_NE(U8(Difference(file.before, file.before)).find(file.named), std::string::npos) << file.name;
        EXPECT_NE(U8(DifferenceInPieces(file.before, file.before, 3)).find(file.named), std::string::npos) << file.name;
    }
}

}  // namespace

namespace {

// A file the conversion finds already updated is not written, so no read-back
// guards that answer: the check's own reading of it must agree. Each file here
// is in the old layout, and a conversion with the fault named would find
// nothing in it to move and say "already updated".
TEST(ConfirmAlreadyUpdated, DisagreesWhereAFaultyConversionWouldFindNothingToMove) {
    const struct {
        const char* fault;
        const char* fixture;
        const char* named;
    } cases[] = {
        {"the layout told by Name0 alone", "faults/old-layout-without-name0.ini", "its [General] Name1 has a value"},
        {"a missing Count read as 1", "faults/old-layout-without-count.ini", "its [Settings] still holds Column1"},
        {"Count=\"\\t2\" read as 0", "faults/old-layout-quoted-count.ini", "its [General] Name1 has a value"},
    };
    for (const auto& file : cases) {
        const std::string before = ReadFixture(file.fixture);
        EXPECT_EQ(ConvertLayout(before).outcome, LayoutOutcome::Converted) << file.fixture;
        const std::string reason = U8(ConfirmAlreadyUpdated(before));
        EXPECT_NE(reason.find("taken for one already updated"), std::string::npos) << file.fault << ": " << reason;
        EXPECT_NE(reason.find(file.named), std::string::npos) << file.fault << ": " << reason;
        EXPECT_NE(reason.find("nothing was written"), std::string::npos) << file.fault << ": " << reason;
    }
}

// Where the conversion finds nothing to move, the check agrees: on every test
// file, and on the files where the layout is told by a hair.
TEST(ConfirmAlreadyUpdated, AgreesWhereTheConversionFindsNothingToMove) {
    std::vector<std::pair<std::string, std::string>> files = EveryTestFile();
    files.insert(files.end(),
                 {{"an empty Name1", "[General]\r\nCount=2\r\nName0=a\r\nName1=\r\n"},
                  {"a quoted empty Name1", "[General]\r\nCount=3\r\nName0=a\r\nName1=''\r\nName2=c\r\n"},
                  {"an empty Name0 with one entry", "[General]\r\nCount=1\r\nName0=\"\"\r\nName1=b\r\n"},
                  {"Name1 in a second [General]", "[General]\r\nCount=2\r\n[General]\r\nName0=a\r\nName1=b\r\n"},
                  {"Count in a second [General]", "[General]\r\nName0=a\r\n[General]\r\nCount=1\r\n"},
                  {"a column in a second [Settings]", "[Settings]\r\n[Settings]\r\nColumn1=1\r\n[General]\r\n"},
                  {"Name1 past a NUL", "[General]\r\nCount=2\r\nName1=\0b\r\n"s},
                  {"Count of 1 and Name1 only", "[General]\r\nCount=1\r\nName1=b\r\n"},
                  {"a negative Count and Name0", "[General]\r\nCount=-1\r\nName0=a\r\n"},
                  {"Name01 for Name1", "[General]\r\nCount=2\r\nName0=a\r\nName01=b\r\n"}});
    int agreed = 0;
    for (const auto& [name, before] : files) {
        if (ConvertLayout(before).outcome != LayoutOutcome::AlreadyUpdated) continue;
        ++agreed;
        EXPECT_EQ(U8(ConfirmAlreadyUpdated(before)), "") << name;
    }
    EXPECT_GE(agreed, 10);
}

}  // namespace

namespace {

// Each rule the check holds a conversion to, on a small file: the right
// conversion, which the conversion makes, passes, and the conversion that
// breaks the rule is refused, named. A check whose rule changes refuses the
// right one or passes the wrong one.
struct CheckRule {
    const char* name;
    std::string before, right, wrong;
    const char* named;  // what the reason for refusing the wrong one names
};

void PrintTo(const CheckRule& rule, std::ostream* out) { *out << rule.name; }

class ReadBackCheckRule : public testing::TestWithParam<CheckRule> {};

TEST_P(ReadBackCheckRule, PassesTheRightConversionAndRefusesTheWrongOne) {
    const CheckRule& rule = GetParam();
    EXPECT_EQ(EscapedBytes(ConvertedBytes(ConvertLayout(rule.before))), EscapedBytes(rule.right));
    EXPECT_EQ(U8(Difference(rule.before, rule.right)), "");
    EXPECT_EQ(U8(DifferenceInPieces(rule.before, rule.right, 1)), "");
    const std::string reason = U8(Difference(rule.before, rule.wrong));
    EXPECT_NE(reason.find(rule.named), std::string::npos) << reason;
}

const std::string Entry0 = "[Program0]\r\nName=a\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, ReadBackCheckRule,
    testing::Values(
        CheckRule{"AnOldKeyLineWithoutEqualsGoes", "[General]\r\nCount=1\r\nName0=a\r\nMode0\r\n",
                  "[General]\r\nCount=1\r\n\r\n" + Entry0, "[General]\r\nCount=1\r\nMode0\r\n\r\n" + Entry0,
                  "[General] Mode0 is still there"},
        CheckRule{"OnlyTheFirstSettingsLosesItsColumns",
                  "[Settings]\r\nColumn1=1\r\n[Settings]\r\nColumn2=2\r\n[General]\r\nCount=1\r\nName0=a\r\n",
                  "[Settings]\r\n[Settings]\r\nColumn2=2\r\n[General]\r\nCount=1\r\n\r\n" + Entry0,
                  "[Settings]\r\n[Settings]\r\n[General]\r\nCount=1\r\n\r\n" + Entry0, "[Settings] Column2"},
        CheckRule{"OnlyTheFirstLineOfAKeyOfAnExistingEntrySectionIsWritten",
                  "[General]\r\nCount=1\r\nName0=a\r\n[Program0]\r\nName=old\r\nName=dup\r\n",
                  "[General]\r\nCount=1\r\n[Program0]\r\nName=a\r\nName=dup\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n",
                  "[General]\r\nCount=1\r\n[Program0]\r\nName=a\r\nName=a\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n",
                  "[Program0] Name"},
        CheckRule{"KeysAddedRightAfterTheLastLineFeedEndAtACarriageReturnInACarriageReturnTail",
                  "[General]\nCount=1\nName0=a\n[Program0]\r[Other]\rk=v\r",
                  "[General]\nCount=1\n[Program0]\rName=a\rPath=\rParam=\rMode=0\rType=\r[Other]\rk=v\r",
                  "[General]\nCount=1\n[Program0]\rName=a\nPath=\nParam=\nMode=0\nType=\n[Other]\rk=v\r",
                  "line ending"},
        CheckRule{"CountIsReadFromTheFirstGeneralOnly",
                  "[General]\r\nName0=a\r\n[Settings]\r\nColumn1=1\r\n[General]\r\nCount=1\r\n",
                  "[General]\r\nName0=a\r\n[Settings]\r\n[General]\r\nCount=1\r\n",
                  "[General]\r\n[Settings]\r\n[General]\r\nCount=1\r\n\r\n" + Entry0, "[General] Name0"},
        CheckRule{"EntriesFromCountOnStay", "[General]\r\nCount=1\r\nName0=a\r\nName1=b\r\n",
                  "[General]\r\nCount=1\r\nName1=b\r\n\r\n" + Entry0, "[General]\r\nCount=1\r\n\r\n" + Entry0,
                  "[General] Name1"},
        CheckRule{"NoSecondBlankLineBeforeTheFirstSectionAdded", "[General]\r\nCount=1\r\nName0=a\r\n\r\n",
                  "[General]\r\nCount=1\r\n\r\n" + Entry0, "[General]\r\nCount=1\r\n\r\n\r\n" + Entry0,
                  "[Program0]"}),
    [](const testing::TestParamInfo<CheckRule>& rule) { return std::string(rule.param.name); });

// A Count of 1,000,000 is a list like any other, converted and checked as it
// is written; one more is taken for a damaged file, which is never written.
TEST(ReadBackCheck, ACountOfAMillionIsAListAndOneMoreADamagedFile) {
    const std::string million = "[General]\r\nCount=1000000\r\nName0=a\r\nName1=b\r\n";
    const LayoutConversion conversion = ConvertLayout(million);
    ASSERT_EQ(conversion.outcome, LayoutOutcome::Converted);
    ReadBackCheck check = StartReadBackCheck(million);
    std::string last;
    EXPECT_TRUE(WriteConvertedFile(conversion, [&](std::string_view piece) {
        CheckReadBackPiece(check, piece);
        last = piece.substr(piece.size() - std::min<std::size_t>(piece.size(), 64));
        return true;
    }));
    EXPECT_EQ(U8(FinishReadBackCheck(check)), "");
    EXPECT_TRUE(last.ends_with("[Program999999]\r\nName=\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n")) << last;

    const std::string more = Replaced(million, "1000000", "1000001");
    EXPECT_EQ(ConvertLayout(more).outcome, LayoutOutcome::Refused);
    EXPECT_NE(U8(Difference(more, Replaced(ConvertedBytes(ConvertLayout(million)), "1000000", "1000001")))
                  .find("Count is above 1,000,000"),
              std::string::npos);
}

}  // namespace
