// The check that guards every save: a faithful conversion passes it, and
// each kind of damage a faulty save could do is caught and named.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "test_support.h"

namespace {

std::string Converted(const std::string& before) {
    IniFile file = ParseIniFile(before);
    EXPECT_EQ(ConvertLayout(file), LayoutOutcome::Converted);
    return SerializeIniFile(file);
}

std::u16string Difference(const std::string& before, const std::string& after) {
    return FindReadBackDifference(before, after);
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

TEST(ReadBackCheck, EveryFixtureConvertedFaithfullyPasses) {
    for (const char* fixture : {"end_to_end/realistic-0.12.ini", "faults/old-layout.ini", "ini/utf8-bom-crlf.ini",
                                "ini/utf16le-bom-crlf.ini", "ini/utf16be-bom-lf.ini", "ini/cr-only.ini",
                                "ini/mixed-endings.ini", "ini/no-final-line-ending.ini", "ini/duplicates.ini",
                                "ini/nul-characters.ini", "ini/quotes.ini", "ini/letter-case.ini",
                                "bad-input/general-twice.ini", "bad-input/nul-bytes.ini"}) {
        const std::string before = ReadFixture(fixture);
        IniFile file = ParseIniFile(before);
        if (ConvertLayout(file) != LayoutOutcome::Converted) continue;
        EXPECT_EQ(U8(Difference(before, SerializeIniFile(file))), "") << fixture;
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
               [](const std::string& text) { return Replaced(text, "Name=beta\r", "Name=beta\r\n"); }, "line ending"}),
    [](const testing::TestParamInfo<Damage>& damage) { return std::string(damage.param.name); });

}  // namespace

namespace {

// Files laid out as few are, where the check's pass through both files side
// by side meets a section of the new layout before [General], a second
// [General], duplicate keys, or missing ones: converted faithfully they pass,
// and a damaged value in them is caught and named.
struct Layout {
    const char* name;
    std::string before;
    std::string damagedFrom;  // text of the converted file to damage
    std::string damagedTo;
    const char* named;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class ReadBackCheckOnLayout : public testing::TestWithParam<Layout> {};

TEST_P(ReadBackCheckOnLayout, PassesTheConversionAndCatchesADamage) {
    const std::string converted = Converted(GetParam().before);
    EXPECT_EQ(U8(Difference(GetParam().before, converted)), "");
    const std::string damaged = Replaced(converted, GetParam().damagedFrom, GetParam().damagedTo);
    const std::string reason = U8(Difference(GetParam().before, damaged));
    EXPECT_NE(reason.find(GetParam().named), std::string::npos) << reason << "\n" << damaged;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadBackCheckOnLayout,
    testing::Values(
        Layout{"EntrySectionBeforeGeneral",
               "[Program1]\nName=stale\nExtra=kept\n[General]\nCount=2\nName0=a\nName1=b\nEditor1=e\n",
               "Name=b", "Name=c", "[Program1] Name"},
        Layout{"SecondGeneralLeftAsItIs", "[General]\nCount=1\nName0=a\n[General]\nName0=shadow\nOther=1\n",
               "Other=1", "Other=2", "[General] Other"},
        Layout{"DuplicateOldKeys", "[General]\nCount=1\nName0=first\nname0=second\nMode0=0x10\nMode0=3\n", "Mode=16",
               "Mode=3", "[Program0] Mode"},
        Layout{"MissingOldKeys", "[General]\nCount=2\nName0=a\nName1=b\nType1=t\n", "Type=t", "Type=u",
               "[Program1] Type"},
        Layout{"KeysAroundTheEntries", "; head\nTop=1\n[General]\nA=1\nCount=1\nName0=a\nZ=2\n[Tail]\nT=1\n", "Z=2",
               "Z=3", "[General] Z"}),
    [](const testing::TestParamInfo<Layout>& layout) { return std::string(layout.param.name); });

}  // namespace
