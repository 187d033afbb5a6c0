// Faults the fuzz targets found, each on a small fixture, kept so that they
// stay fixed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "ini/ini_file.h"
#include "test_support.h"

namespace {

struct BlankNameCase {
    std::u16string_view section;  // as asked for, blanks around it
    std::u16string_view key;
    std::u16string_view plainSection;  // the same names without the blanks
    std::u16string_view plainKey;
    std::string saved;  // the file after the write
};

void PrintTo(const BlankNameCase& blankName, std::ostream* out) {
    *out << '"' << U8(blankName.section) << "\" \"" << U8(blankName.key) << '"';
}

class NameWithBlanksAround : public testing::TestWithParam<BlankNameCase> {};

// A name asked for with blanks around it means the name without them, as the
// platform looks names up. A key written under such a name was once stored
// under the name without blanks while the file in memory knew it under the
// name with them: it did not read back, and the saved file read otherwise.
TEST_P(NameWithBlanksAround, IsWrittenWithoutThemAndReadsBack) {
    const BlankNameCase& blankName = GetParam();
    IniFile file = ParseIniFile(ReadFixture("fuzz/names-with-blanks.ini"));
    WriteIniText(file, blankName.section, blankName.key, u"7");

    const std::string saved = SerializeIniFile(file);
    EXPECT_EQ(saved, blankName.saved);
    const IniFile reloaded = ParseIniFile(saved);
    for (const IniFile* read : {static_cast<const IniFile*>(&file), &reloaded}) {
        EXPECT_EQ(ReadIniText(*read, blankName.section, blankName.key, u"-"), u"7");
        EXPECT_EQ(ReadIniText(*read, blankName.plainSection, blankName.plainKey, u"-"), u"7");
    }
}

INSTANTIATE_TEST_SUITE_P(
    FuzzRegression, NameWithBlanksAround,
    testing::Values(
        BlankNameCase{u"two words", u"Count ", u"two words", u"Count", "[two words]\r\nCount=7\r\n"},
        BlankNameCase{u" two words\t", u" Name ", u"two words", u"Name", "[two words]\r\nCount=2\r\nName=7\r\n"},
        BlankNameCase{u"\tNew ", u" k", u"New", u"k", "[two words]\r\nCount=2\r\n\r\n[New]\r\nk=7\r\n"}));

}  // namespace
