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
    std::u16string_view value;    // what it reads as
};

void PrintTo(const BlankNameCase& blankName, std::ostream* out) {
    *out << '"' << U8(blankName.section) << "\" \"" << U8(blankName.key) << '"';
}

class NameWithBlanksAround : public testing::TestWithParam<BlankNameCase> {};

// A name asked for with blanks around it means the name without them, as the
// platform looks names up. A key once written under such a name was stored
// under the name without blanks while the file in memory knew it under the
// name with them, and did not read back.
TEST_P(NameWithBlanksAround, ReadsAsTheNameWithoutThem) {
    const BlankNameCase& blankName = GetParam();
    EXPECT_EQ(ReadIniText(ReadFixture("fuzz/names-with-blanks.ini"), blankName.section, blankName.key, u"-"),
              blankName.value);
}

INSTANTIATE_TEST_SUITE_P(FuzzRegression, NameWithBlanksAround,
                         testing::Values(BlankNameCase{u"two words", u"Count ", u"2"},
                                         BlankNameCase{u" two words\t", u" Count ", u"2"},
                                         BlankNameCase{u"\ttwo words ", u"\tCount", u"2"},
                                         BlankNameCase{u" two words\t", u" Name ", u"-"}));

}  // namespace
