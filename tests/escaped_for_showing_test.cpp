// Names from the file system as a box or the terminal shows them: nothing in
// them may break, move or reorder the text around them.
#include <gtest/gtest.h>

#include <string>

#include "run/escaped_for_showing.h"
#include "test_support.h"

namespace {

struct ShownCase {
    const char* name;
    std::u16string text;
    std::u16string shown;
};

void PrintTo(const ShownCase& shown, std::ostream* out) { *out << shown.name; }

class EscapedForShowing : public testing::TestWithParam<ShownCase> {};

TEST_P(EscapedForShowing, ShowsEveryCharacterThatMovesTextAsAnEscape) {
    EXPECT_EQ(U8(::EscapedForShowing(GetParam().text)), U8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Names, EscapedForShowing,
    testing::Values(
        ShownCase{"PlainPathsStayAsTheyAre", u"C:\\Program Files\\Drovik\\Drovik.ini",
                  u"C:\\Program Files\\Drovik\\Drovik.ini"},
        ShownCase{"LettersOfAnyScriptStay", u"/home/\u00E9t\u00E9/\u05D3\u05E8\u05D5\u05D1\u05D9\u05E7/\U0001F600",
                  u"/home/\u00E9t\u00E9/\u05D3\u05E8\u05D5\u05D1\u05D9\u05E7/\U0001F600"},
        // A terminal's sequences that erase a line and move the cursor up.
        ShownCase{"TerminalEscapeSequences", u"/tmp/a\x1B[2K\r\x1B[1AUpdate complete!\n",
                  u"/tmp/a\\x1B[2K\\x0D\\x1B[1AUpdate complete!\\x0A"},
        ShownCase{"EveryControlCharacter", std::u16string(u"\0\x01\x07\x08\x09\x0B\x0C\x1F\x7F", 9),
                  u"\\x00\\x01\\x07\\x08\\x09\\x0B\\x0C\\x1F\\x7F"},
        ShownCase{"ControlCharactersOfEightBitTerminals", u"\u0080\u0085\u009B\u009F\u00A0",
                  u"\\x80\\x85\\x9B\\x9F\u00A0"},
        ShownCase{"MarksThatReorderOrBreakText",
                  u"\u061C\u200E\u200F\u2028\u2029\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069",
                  u"\\u061C\\u200E\\u200F\\u2028\\u2029\\u202A\\u202B\\u202C\\u202D\\u202E\\u2066\\u2067\\u2068"
                  u"\\u2069"},
        ShownCase{"RightToLeftOverrideInAFileName", u"C:\\Drovik\\\u202Eini.exe", u"C:\\Drovik\\\\u202Eini.exe"},
        // A name's bytes that are not UTF-8, as Linux hands them in.
        ShownCase{"BytesOfEightBitControlCharacters", u"/tmp/\xDC9B[2K\xDC80\xDC9F", u"/tmp/\\x9B[2K\\x80\\x9F"},
        ShownCase{"OtherBytesThatAreNotUtf8Stay", u"/tmp/caf\xDCE9\xDCFF", u"/tmp/caf\xDCE9\xDCFF"},
        ShownCase{"ASurrogatePairStaysWhole", u"\xD83D\xDC9B", u"\xD83D\xDC9B"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
