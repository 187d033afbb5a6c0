/*
 * Checks the rewriting of a program list kept as numbered keys of [General] (Name0, Editor0 and so
 * on) into one [Program<N>] section per entry, comparing whole files byte for byte. One table of
 * small files feeds five parameterized tests: the exact result, a writer that refuses, each entry
 * read through the INI functions, the read-back check, and a second conversion. A shorter table
 * covers how Mode is written, and single tests take long values, similar indexes, duplicates,
 * UTF-16 and the largest count. The tests here change no shared state, so they may run in any
 * order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "test_support.h"

namespace {

// A wrong outcome does not end the test, as EXPECT_EQ lets it go on: the bytes are still returned
// and compared by the caller, so one run shows both failures.
std::string Convert(const std::string& before, LayoutOutcome expected) {
    const LayoutConversion conversion = ConvertLayout(before);
    EXPECT_EQ(conversion.outcome, expected);
    return ConvertedBytes(conversion);
}

TEST(LayoutConversion, MovesThreeCompleteEntries) {
    // Count=3 and a Name1 that is not empty mark this as the old layout. The empty Param1 and
    // Type2 and the negative Mode2 are there to show that such values move like the others.
    const std::string before =
        "[Settings]\r\nColumn1=100\r\nColumn2=200\r\nColumn3=300\r\nFont=Arial\r\n"
        "[General]\r\nCount=3\r\n"
        "Name0=Notepad\r\nEditor0=C:\\Windows\\notepad.exe\r\nParam0=/a\r\nMode0=1\r\nType0=txt\r\n"
        "Name1=Paint\r\nEditor1=mspaint.exe\r\nParam1=\r\nMode1=2\r\nType1=bmp\r\n"
        "Name2=Calc\r\nEditor2=calc.exe\r\nParam2=-x\r\nMode2=-3\r\nType2=\r\n";
    // The three columns are gone while Font and Count stay. The new keys come in the order Name,
    // Path, Param, Mode, Type, whatever the old lines held.
    EXPECT_EQ(Convert(before, LayoutOutcome::Converted),
              "[Settings]\r\nFont=Arial\r\n"
              "[General]\r\nCount=3\r\n"
              "\r\n[Program0]\r\nName=Notepad\r\nPath=C:\\Windows\\notepad.exe\r\nParam=/a\r\nMode=1\r\nType=txt\r\n"
              "\r\n[Program1]\r\nName=Paint\r\nPath=mspaint.exe\r\nParam=\r\nMode=2\r\nType=bmp\r\n"
              "\r\n[Program2]\r\nName=Calc\r\nPath=calc.exe\r\nParam=-x\r\nMode=-3\r\nType=\r\n");
}

// A new section holding only defaults, as absent old keys give.
std::string EmptyProgram(int index, std::string name = "") {
    // The leading line feed is the blank line between sections, so the text this is added to must
    // already end its last line. Mode is 0 rather than empty because it is written as an integer.
    // All endings are line feeds, so this suits only expected files whose new lines end that way.
    return "\n[Program" + std::to_string(index) + "]\nName=" + name + "\nPath=\nParam=\nMode=0\nType=\n";
}

// One row of the table. `after` must hold a text exactly when `outcome` is Converted, which
// GivesTheExpectedFile checks, so a row that breaks this fails even if the conversion is right.
struct ConversionCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    std::string before;
    LayoutOutcome outcome;
    std::optional<std::string> after;  // nothing: the file is not changed at all
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the row as raw bytes.
void PrintTo(const ConversionCase& conversion, std::ostream* out) { *out << conversion.name; }

class Conversion : public testing::TestWithParam<ConversionCase> {};

// The rows show how the layout is told. With a count of 2 or more Name1 is read, with a count of 1
// Name0, and a text that is not empty means the old layout. So Count=1 with only Name1=B is
// already updated, even if a column key remains. With a count of 0, below 0 or absent, the old
// layout is told by a Column key in [Settings]. A count above 1000000 is refused.
FoundLayout LayoutFoundFor(LayoutOutcome outcome) {
    switch (outcome) {
        case LayoutOutcome::Converted: return FoundLayout::OldLayout;
        case LayoutOutcome::AlreadyUpdated: return FoundLayout::NewLayout;
        case LayoutOutcome::Refused: break;
    }
    // Reached for Refused. The switch has no default label, so a compiler that warns about
    // unhandled enumerators can point here when an outcome is added.
    return FoundLayout::DamagedCount;
}

TEST_P(Conversion, GivesTheExpectedFile) {
    const ConversionCase& conversion = GetParam();
    // The layout is also asked for by itself, since FindLayout and ConvertLayout must agree on the
    // same bytes.
    EXPECT_EQ(FindLayout(conversion.before), LayoutFoundFor(conversion.outcome));
    const LayoutConversion converted = ConvertLayout(conversion.before);
    EXPECT_EQ(converted.outcome, conversion.outcome);
    // Only a converted file is written, and it is always changed.
    EXPECT_EQ(converted.outcome == LayoutOutcome::Converted, conversion.after.has_value());
    // A row without an `after` is compared with its own input, so a file that is not converted
    // must come back byte for byte.
    EXPECT_EQ(ConvertedBytes(converted), conversion.after.value_or(conversion.before));
}

// The new file reaches the writer in pieces; one refused stops the writing.
TEST_P(Conversion, StopsAtTheFirstPieceRefused) {
    // Counts the calls made to the writer. The table includes unchanged files and an empty one, so
    // for those too the writer must be called once, and its refusal must come back as false.
    int pieces = 0;
    EXPECT_FALSE(WriteConvertedFile(ConvertLayout(GetParam().before), [&](std::string_view) {
        ++pieces;
        return false;
    }));
    EXPECT_EQ(pieces, 1);
}

// An entry is moved whole, its values reading the same from the new keys as
// from the old ones, or, when the file is found updated, not touched at all.
TEST_P(Conversion, EntriesAreMovedWholeOrNotTouched) {
    const ConversionCase& conversion = GetParam();
    const std::string& before = conversion.before;
    const std::string after = ConvertedBytes(ConvertLayout(before));
    // Chooses between two sets of checks below: the values must have moved to the new keys, or
    // both places must be as they were.
    const bool moved = conversion.outcome == LayoutOutcome::Converted;
    // A refused count is beyond any list; nothing at all was touched then.
    const std::int32_t count =
        conversion.outcome == LayoutOutcome::Refused ? 0 : ReadIniInteger(before, u"General", u"Count", 0);
    // The count is the integer the old file reads as, not its text: Count=4294967297 wraps to 1,
    // so only entry 0 is looked at. With 0 or -1 the loop does not run, and just the Count line is
    // compared.
    for (std::int32_t index = 0; index < count; ++index) {
        const std::u16string n = U16(std::to_string(index));
        const std::u16string section = u"Program" + n;
        SCOPED_TRACE(U8(section));
        // Editor is the one key that changes its name. The first pair spells out its type so that
        // the bare braces after it are taken as the same type. Mode is missing here because it is
        // compared as an integer below.
        for (const auto& [oldKey, newKey] :
             {std::pair{u"Name", u"Name"}, {u"Editor", u"Path"}, {u"Param", u"Param"}, {u"Type", u"Type"}}) {
            // An absent old key reads as empty, which is just what its new key must then hold.
            const std::u16string oldText = ReadIniText(before, u"General", oldKey + n, u"");
            if (moved) {
                // The default differs from every value in the table, so a new key that was not
                // written fails here instead of passing as an empty one.
                EXPECT_EQ(ReadIniText(after, section, newKey, u"<absent>"), oldText);
                // This also catches a duplicate left behind: with the first line gone, the second
                // would be the one found.
                EXPECT_FALSE(FindIniStoredText(after, u"General", oldKey + n));
            } else {
                // Stored texts are compared, not read ones, so a lost pair of quotes would show.
                // Two absent keys count as equal.
                EXPECT_EQ(FindIniStoredText(after, u"General", oldKey + n),
                          FindIniStoredText(before, u"General", oldKey + n));
                EXPECT_EQ(FindIniStoredText(after, section, newKey), FindIniStoredText(before, section, newKey));
            }
        }
        // Compared as integers because the text may change on the way: Mode1=0x10 becomes Mode=16.
        const std::int32_t oldMode = ReadIniInteger(before, u"General", u"Mode" + n, 0);
        if (moved) {
            // No row holds 1234, so a Mode that is missing from the new section shows, even where
            // the old one reads as 0.
            EXPECT_EQ(ReadIniInteger(after, section, u"Mode", 1234), oldMode);
            EXPECT_FALSE(FindIniStoredText(after, u"General", u"Mode" + n));
            // The value belongs under Path; a section that also held Editor would mean the key was
            // copied under its old name.
            EXPECT_FALSE(FindIniStoredText(after, section, u"Editor"));
        } else {
            // Both sides read with the same default, so a key absent before and after passes,
            // while one gained or lost does not.
            EXPECT_EQ(ReadIniInteger(after, u"General", u"Mode" + n, 1234),
                      ReadIniInteger(before, u"General", u"Mode" + n, 1234));
        }
    }
    // Count keeps its stored text, not just its number: 0x2 stays 0x2.
    EXPECT_EQ(FindIniStoredText(after, u"General", u"Count"), FindIniStoredText(before, u"General", u"Count"));
}

// The check that guards the save raises no false alarm on any conversion.
TEST_P(Conversion, ReadsBackAsTheOldFile) {
    const LayoutConversion conversion = ConvertLayout(GetParam().before);
    if (conversion.outcome != LayoutOutcome::Converted) return;
    // An empty text means no difference was found. Otherwise the text itself appears in the
    // failure message.
    EXPECT_EQ(U8(FindReadBackDifference(GetParam().before, ConvertedBytes(conversion))), "");
}

// A converted file is in the new layout: a second conversion finds nothing to do.
TEST_P(Conversion, SecondConversionChangesNothing) {
    const LayoutConversion conversion = ConvertLayout(GetParam().before);
    if (conversion.outcome == LayoutOutcome::Refused) return;  // never converted, so never updated
    // For a row that was already updated these are the input bytes, so such files go through the
    // same two checks.
    const std::string converted = ConvertedBytes(conversion);
    EXPECT_EQ(FindLayout(converted), FoundLayout::NewLayout);
    EXPECT_EQ(ConvertLayout(converted).outcome, LayoutOutcome::AlreadyUpdated);
}

// In the expected files, moved lines vanish together with their endings, but a section header
// stays even when its section is left empty. New sections follow at the end of the file in index
// order, each after a blank line, with the line ending of the text they follow. An existing
// [Program<N>] stays where it is: keys with a new value are rewritten in place, a line that
// already reads right is kept as it stands (`Path = kept `), other keys remain, and missing ones
// go in after its last key.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conversion,
    testing::Values(
        ConversionCase{"EditorBecomesPath",
                       "[General]\nCount=1\nName0=A\nEditor0=C:\\a.exe\nParam0=-p\nMode0=2\nType0=t\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=1\n\n[Program0]\nName=A\nPath=C:\\a.exe\nParam=-p\nMode=2\nType=t\n"},
        // A file that ends with a blank line gives the first section added no blank line of its own.
        ConversionCase{"FileEndingWithABlankLine", "[General]\nCount=2\nName0=A\nName1=B\n\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=2\n\n[Program0]\nName=A\nPath=\nParam=\nMode=0\nType=\n" +
                           EmptyProgram(1, "B")},
        ConversionCase{"DuplicateNameZeroGoesWhole",
                       "[General]\nCount=1\nName0=A\nEditor0=C:\\a.exe\nName0=A\n", LayoutOutcome::Converted,
                       "[General]\nCount=1\n\n[Program0]\nName=A\nPath=C:\\a.exe\nParam=\nMode=0\nType=\n"},
        ConversionCase{"DuplicateProbeNameGoesWhole", "[General]\nCount=2\nName0=A\nName1=B\nname1=b\n",
                       LayoutOutcome::Converted, "[General]\nCount=2\n" + EmptyProgram(0, "A") + EmptyProgram(1, "B")},
        ConversionCase{"DuplicateColumnGoesWhole", "[Settings]\nColumn1=1\nFont=x\nColumn1=2\n[General]\nCount=0\n",
                       LayoutOutcome::Converted, "[Settings]\nFont=x\n[General]\nCount=0\n"},
        ConversionCase{"DuplicatesInALaterSectionOfTheSameNameStay",
                       "[General]\nCount=1\nName0=A\n[General]\nName0=hidden\n", LayoutOutcome::Converted,
                       "[General]\nCount=1\n[General]\nName0=hidden\n" + EmptyProgram(0, "A")},
        ConversionCase{"AbsentKeysGiveEmptyValuesAndModeZero", "[General]\nCount=2\nName0=A\nName1=B\n",
                       LayoutOutcome::Converted, "[General]\nCount=2\n" + EmptyProgram(0, "A") + EmptyProgram(1, "B")},
        ConversionCase{"EntriesAtOrBeyondCountStay",
                       "[General]\nCount=2\nName0=A\nName1=B\nName2=C\nEditor2=c\nName5=F\nMode5=5\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=2\nName2=C\nEditor2=c\nName5=F\nMode5=5\n" + EmptyProgram(0, "A") +
                           EmptyProgram(1, "B")},
        ConversionCase{"AbsentSecondNameMeansUpdatedAndNothingChanges",
                       "[Settings]\nColumn1=1\nColumn2=2\nColumn3=3\nFont=x\n[General]\nCount=3\nName0=A\nEditor0=a\n"
                       "Name2=C\n",
                       LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"EmptySecondNameMeansUpdated", "[General]\nCount=2\nName0=A\nName1=\nType0=t\n",
                       LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"QuotedEmptySecondNameMeansUpdated", "[General]\nCount=2\nName0=A\nName1=\"\"\n",
                       LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"SecondNameWithoutEqualsMeansUpdated", "[General]\nCount=2\nName0=A\nName1\n",
                       LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"AbsentFirstNameStillMovesEntryZero", "[General]\nCount=2\nEditor0=a\nName1=B\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=2\n\n[Program0]\nName=\nPath=a\nParam=\nMode=0\nType=\n" +
                           EmptyProgram(1, "B")},
        ConversionCase{"ExistingProgramSectionKeepsItsOtherKeys",
                       "[General]\nCount=1\nName0=A\nEditor0=a\nParam0=p\nMode0=1\nType0=t\n\n"
                       "[Program0]\nName=old\nExtra=keep\nMode=9\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=1\n\n[Program0]\nName=A\nExtra=keep\nMode=1\nPath=a\nParam=p\nType=t\n"},
        ConversionCase{"OtherKeysAndSectionsStay",
                       "; top\n[Settings]\nColumn2=5\nFont=x\n[General]\nLast=9\nCount=1\nName0=A\nOther0=keep\n"
                       "; note\n[Recent]\nFile0=f\n",
                       LayoutOutcome::Converted,
                       "; top\n[Settings]\nFont=x\n[General]\nLast=9\nCount=1\nOther0=keep\n; note\n"
                       "[Recent]\nFile0=f\n" +
                           EmptyProgram(0, "A")},
        ConversionCase{"NamesMatchWithoutRegardToCase",
                       "[general]\ncount=1\nNAME0=A\neditor0=a\n[SETTINGS]\ncolumn1=1\n",
                       LayoutOutcome::Converted,
                       "[general]\ncount=1\n[SETTINGS]\n\n[Program0]\nName=A\nPath=a\nParam=\nMode=0\nType=\n"},
        ConversionCase{"BlanksAroundValuesAreNotMoved",
                       "[General]\nCount=1\nName0 =   spaced out   \n\tType0\t=\tt\t\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=1\n\n[Program0]\nName=spaced out\nPath=\nParam=\nMode=0\nType=t\n"},
        ConversionCase{"QuotedValuesMoveWithTheirQuotes",
                       "[General]\nCount=1\nName0='My Tool'\nEditor0=\"C:\\Program Files\\t.exe\"\nParam0=\" -a \"\n"
                       "Mode0=\"3\"\nType0=\"unbalanced\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=1\n\n[Program0]\nName='My Tool'\nPath=\"C:\\Program Files\\t.exe\"\n"
                       "Param=\" -a \"\nMode=3\nType=\"unbalanced\n"},
        ConversionCase{"CountOneProbesNameZero", "[General]\nCount=1\nName1=B\n", LayoutOutcome::AlreadyUpdated,
                       std::nullopt},
        ConversionCase{"CountOneWithoutNameZeroKeepsItsColumns",
                       "[Settings]\nColumn3=1\n[General]\nCount=1\nName1=B\n",
                       LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"CountZeroWithAColumnIsConverted", "[Settings]\nColumn2=1\n[General]\nCount=0\nName0=A\n",
                       LayoutOutcome::Converted, "[Settings]\n[General]\nCount=0\nName0=A\n"},
        ConversionCase{"NegativeCountWithAColumnIsConverted", "[Settings]\nColumn1=1\n[General]\nCount=-1\nName0=A\n",
                       LayoutOutcome::Converted, "[Settings]\n[General]\nCount=-1\nName0=A\n"},
        ConversionCase{"AbsentCountWithAColumnIsConverted", "[Settings]\nColumn1=1\nFont=x\n", LayoutOutcome::Converted,
                       "[Settings]\nFont=x\n"},
        ConversionCase{"CountZeroWithoutColumnsIsUpdated", "[Settings]\nFont=x\n[General]\nCount=0\nName0=A\n",
                       LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"AbsentCountWithoutColumnsIsUpdated", "[General]\nName0=A\nName1=B\n",
                       LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"EmptyFileIsUpdated", "", LayoutOutcome::AlreadyUpdated, std::nullopt},
        ConversionCase{"CountAboveAMillionIsRefused",
                       "[Settings]\nColumn1=1\n[General]\nCount=1000001\nName0=A\nName1=B\n",
                       LayoutOutcome::Refused, std::nullopt},
        ConversionCase{"CountOfTwoBillionIsRefused",
                       "[Settings]\nColumn1=1\n[General]\nCount=2000000000\nName0=A\nName1=B\n",
                       LayoutOutcome::Refused, std::nullopt},
        ConversionCase{"CountIsReadAsTheWrappedInteger", "[General]\nCount=4294967297\nName0=A\nName1=B\n",
                       LayoutOutcome::Converted, "[General]\nCount=4294967297\nName1=B\n" + EmptyProgram(0, "A")},
        ConversionCase{"LinesEndedByCarriageReturnsAloneStayApart",
                       "[General]\nCount=1\nName0=A\r[Other]\rKey=kept\r", LayoutOutcome::Converted,
                       "[General]\nCount=1\n[Other]\rKey=kept\r\r[Program0]\rName=A\rPath=\rParam=\rMode=0\rType=\r"},
        ConversionCase{"HexadecimalCount", "[General]\nCount=0x2\nName0=A\nName1=B\nName2=C\n",
                       LayoutOutcome::Converted,
                       "[General]\nCount=0x2\nName2=C\n" + EmptyProgram(0, "A") + EmptyProgram(1, "B")},
        // An existing [Program<N>]: its keys are written over where they
        // stand, and the ones it lacks follow its last key line, ended as
        // that line is.
        ConversionCase{"ExistingSectionAtTheEndWithoutALineEnding",
                       "[General]\nCount=2\nName0=A\nName1=B\nMode1=0x10\n[Program1]\nName=old\nExtra=x",
                       LayoutOutcome::Converted,
                       "[General]\nCount=2\n[Program1]\nName=B\nExtra=x\nPath=\nParam=\nMode=16\nType=\n" +
                           EmptyProgram(0, "A")},
        ConversionCase{"ExistingSectionAmongCarriageReturnsAlone",
                       "[General]\nCount=1\nName0=A\r[Program0]\rPath=p\r; note\r", LayoutOutcome::Converted,
                       "[General]\nCount=1\n[Program0]\rPath=\rName=A\rParam=\rMode=0\rType=\r; note\r"},
        ConversionCase{"ExistingSectionBeforeGeneralWithAKeyWithoutEquals",
                       "[Program0]\nName\nPath = kept \nMode=7\n; after\n\n[General]\nCount=1\nName0=A\n"
                       "Editor0=kept\nMode0=7\n",
                       LayoutOutcome::Converted,
                       "[Program0]\nName=A\nPath = kept \nMode=7\nParam=\nType=\n; after\n\n[General]\nCount=1\n"},
        ConversionCase{"ExistingSectionHoldingTheValuesAlready",
                       "[General]\r\nCount=2\r\nName1=B\r\nType1=t\r\nName1=again\r\n[program1]\r\nType=t\r\nNAME=B\r\n",
                       LayoutOutcome::Converted,
                       "[General]\r\nCount=2\r\n[program1]\r\nType=t\r\nNAME=B\r\nPath=\r\nParam=\r\nMode=0\r\n"
                       "\r\n[Program0]\r\nName=\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Mode is written as the signed decimal of the integer the old key reads as.
struct ModeCase {
    // The raw text after the equals sign, blanks and quotes included.
    std::string stored;
    std::string written;
};

void PrintTo(const ModeCase& mode, std::ostream* out) { *out << "Mode0=" << mode.stored; }

class ModeConversion : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeConversion, WritesTheSignedDecimal) {
    // Count=1 and Name0=A are needed for the file to be taken as the old layout; without them
    // Mode0 would not move at all.
    const std::string bytes = "[General]\nCount=1\nName0=A\nMode0=" + GetParam().stored + "\n";
    const LayoutConversion conversion = ConvertLayout(bytes);
    // An assertion that ends the test, because the next line dereferences an optional that would
    // be empty had no [Program0] been written.
    ASSERT_EQ(conversion.outcome, LayoutOutcome::Converted);
    // The stored text is compared, since 0x10 copied unchanged would read as the same integer as
    // 16.
    EXPECT_EQ(U8(*FindIniStoredText(ConvertedBytes(conversion), u"Program0", u"Mode")), GetParam().written);
}

// Values out of range wrap modulo 2^32: 99999999999 less 23 times 4294967296 leaves 1215752191,
// and 2147483648 turns into -2147483648. Reading stops at the first character that is no digit, so
// 1e3 gives 1, and 0X10 gives 0 because only a lowercase prefix counts. An empty value gives the
// default, 0.
INSTANTIATE_TEST_SUITE_P(Values, ModeConversion,
                         testing::Values(ModeCase{"abc", "0"}, ModeCase{"0x10", "16"}, ModeCase{"-5", "-5"},
                                         ModeCase{" 7 ", "7"}, ModeCase{"\" 7 \"", "7"}, ModeCase{"'12'", "12"},
                                         ModeCase{"99999999999", "1215752191"}, ModeCase{"0X10", "0"},
                                         ModeCase{"+3", "3"}, ModeCase{"007", "7"}, ModeCase{"0b11", "3"},
                                         ModeCase{"1e3", "1"}, ModeCase{"4294967295", "-1"},
                                         ModeCase{"2147483648", "-2147483648"}, ModeCase{"", "0"}));

// Values are moved whole, however long: the platform's 127 characters are
// no limit here.
TEST(LayoutConversion, LongValuesAreMovedWhole) {
    std::string value127;
    // The letters run on from a to z, so a piece dropped or shifted inside the value would show,
    // not just a change of length.
    for (int i = 0; value127.size() < 127; ++i) value127 += static_cast<char>('a' + i % 26);
    std::string value300 = "C:\\";
    while (value300.size() < 300) value300 += "Long Folder\\";
    // 3 characters and 25 times 12 make 303, cut back to 300. The cut falls after "Fold", so the
    // value does not end in a blank, which would be dropped without quotes.
    value300.resize(300);
    // A quote and a blank, 296 characters, a blank and a quote: 300 again. The quotes are what
    // keeps the two blanks part of the value.
    const std::string quoted300 = "\" " + value300.substr(0, 296) + " \"";
    const std::string converted = Convert("[General]\r\nCount=1\r\nName0=" + value127 + "\r\nEditor0=" + value300 +
                                              "\r\nParam0=" + quoted300 + "\r\n",
                                          LayoutOutcome::Converted);
    EXPECT_EQ(converted, "[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=" + value127 + "\r\nPath=" + value300 +
                             "\r\nParam=" + quoted300 + "\r\nMode=0\r\nType=\r\n");
    // Reading drops the two quotes, so 298 characters are left, the blanks at both ends among
    // them.
    EXPECT_EQ(U8(ReadIniText(converted, u"Program0", u"Param", u"")), quoted300.substr(1, 298));
}

// Entry N uses exactly the keys with index N: Name1 is not Name10.
TEST(LayoutConversion, AnEntryMovesOnlyTheKeysOfItsOwnIndex) {
    // Thirteen entries give indexes 0 to 12, so that 1, 10 and 12 all begin with the same digit.
    // If names were matched by their beginning, entry 1 would take lines of the other two.
    std::string expected = "[General]\nCount=13\n";
    for (int index = 0; index < 12; ++index)
        expected += EmptyProgram(index, index == 1 ? "one" : index == 10 ? "ten" : "");
    // Entry 12 has an Editor and a Mode of its own, so it is written out here instead of by
    // EmptyProgram.
    expected += "\n[Program12]\nName=twelve\nPath=e\nParam=\nMode=-12\nType=\n";
    EXPECT_EQ(Convert("[General]\nCount=13\nName1=one\nName10=ten\nName12=twelve\nEditor12=e\nMode12=-12\n",
                      LayoutOutcome::Converted),
              expected);
}

// Only the first of duplicate keys is read, as Windows reads it, but all of
// them go: a later one left behind would come to light on the next run and
// overwrite the moved value (the backup keeps them all).
TEST(LayoutConversion, ADuplicateOldKeyGoesWithTheFirst) {
    EXPECT_EQ(Convert("[General]\nCount=1\nName0=first\nName0=second\n", LayoutOutcome::Converted),
              "[General]\nCount=1\n" + EmptyProgram(0, "first"));
}

// The file keeps its encoding and byte order mark; new lines are written in it.
TEST(LayoutConversion, ConvertsAUtf16FileInItsOwnEncoding) {
    // This fixture holds characters outside ASCII, one of them a surrogate pair, so names must
    // pass through the conversion without loss.
    const std::string converted = Convert(ReadFixture("ini/utf16le-bom-crlf.ini"), LayoutOutcome::Converted);
    const std::u16string expected =
        u"; Drovik settings\r\n[General]\r\nCount=2\r\n\r\n[Settings]\r\n"
        u"\r\n[Program0]\r\nName=Café ☕\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n"
        u"\r\n[Program1]\r\nName=𝄞 clef\r\nPath=\r\nParam=\r\nMode=0\r\nType=\r\n";
    // The byte order mark is put in front by hand, as EncodeText gives the encoded text without
    // one. It must appear once, at the start, and not again before the added sections.
    EXPECT_EQ(converted, "\xFF\xFE" + EncodeText(expected, TextEncoding::Utf16LeWithBom));
}

TEST(LayoutConversion, ALargeCountStillWithinBoundsIsTakenForAList) {
    // The highest count accepted; the table refuses 1000001. Only the layout is asked for, which
    // spares the test from building a million sections.
    EXPECT_EQ(FindLayout("[General]\nCount=1000000\nName1=B\n"), FoundLayout::OldLayout);
}

}  // namespace
