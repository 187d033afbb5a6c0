// Each rule of the line grammar on a small file, in every encoding that can
// hold it (tests/grammar_rules.h): our reads give the platform's answers, the
// conversion makes the new file expected, and the read-back check passes it.
// A rule changed in ini/ini_lines fails its row here, in the native suite.
#include <gtest/gtest.h>

#include <string>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "grammar_rules.h"
#include "ini/ini_file.h"
#include "test_support.h"

// Names a row in test output instead of dumping its bytes.
void PrintTo(const GrammarRule& rule, std::ostream* out) { *out << rule.rule; }

namespace {

class GrammarRuleRow : public testing::TestWithParam<GrammarRule> {};

TEST_P(GrammarRuleRow, ReadsAndConvertsAsThePlatformAnswers) {
    constexpr std::u16string_view Absent = u"<absent>";
    for (const GrammarFile& file : GrammarFilesOf(GetParam())) {
        SCOPED_TRACE(file.name);
        for (const GrammarRead& read : GetParam().reads) {
            const std::u16string text = ReadIniText(file.bytes, read.section, read.key, Absent);
            EXPECT_EQ(EscapedBytes(U8(text)), EscapedBytes(U8(read.text.value_or(std::u16string(Absent)))))
                << "[" << EscapedBytes(U8(read.section)) << "] " << EscapedBytes(U8(read.key));
        }
        const LayoutConversion conversion = ConvertLayout(file.bytes);
        EXPECT_EQ(conversion.outcome, LayoutOutcome::Converted);
        EXPECT_EQ(EscapedBytes(ConvertedBytes(conversion)), EscapedBytes(file.converted));
        EXPECT_EQ(U8(FindReadBackDifference(file.bytes, file.converted)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, GrammarRuleRow, testing::ValuesIn(GrammarRules()),
                         [](const testing::TestParamInfo<GrammarRule>& row) {
                             std::string name;
                             bool capital = true;
                             for (const char* c = row.param.rule; *c && name.size() < 60; ++c) {
                                 const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                                                     (*c >= '0' && *c <= '9');
                                 if (letter) name += capital && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 32) : *c;
                                 capital = !letter;
                             }
                             return name;
                         });

}  // namespace
