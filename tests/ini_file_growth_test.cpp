// A section that edits add and then grow past a handful of lines: its keys
// are found first by reading the section, then through the table of names,
// and must read the same all along, in memory and once saved.
#include <gtest/gtest.h>

#include <string>

#include "ini/ini_file.h"
#include "test_support.h"

namespace {

std::u16string AsciiUpper(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

std::u16string KeyName(int index) { return U16("Key" + std::to_string(index)); }
std::u16string Value(int index, int round) { return U16(std::to_string(index) + "." + std::to_string(round)); }

// Every key below `count` holds its value of `round`, except removed ones.
void ExpectKeys(const IniFile& file, int count, int round, int removedEvery) {
    for (int i = 0; i < count; ++i) {
        const bool removed = removedEvery > 0 && i % removedEvery == 0;
        EXPECT_EQ(ReadIniText(file, u"Grown", KeyName(i), u"-"), removed ? u"-" : Value(i, round)) << i;
        EXPECT_EQ(ReadIniText(file, u"GROWN", AsciiUpper(KeyName(i)), u"-"), removed ? u"-" : Value(i, round)) << i;
    }
}

TEST(IniFileGrowth, SectionAddedByEditsReadsTheSameAsItGrows) {
    IniFile file = ParseIniFile("[Other]\r\nKey1=other\r\n");
    constexpr int Count = 40;
    for (int i = 0; i < Count; ++i) {
        WriteIniText(file, u"Grown", KeyName(i), Value(i, 0));
        ExpectKeys(file, i + 1, 0, 0);  // before, at and after the section outgrows reading line by line
    }
    for (int i = 0; i < Count; i += 3) EXPECT_TRUE(RemoveIniKey(file, u"Grown", KeyName(i)));
    for (int i = 0; i < Count; ++i)
        if (i % 3 != 0) WriteIniText(file, u"grown", KeyName(i), Value(i, 1));
    ExpectKeys(file, Count, 1, 3);
    EXPECT_EQ(ReadIniText(file, u"Other", u"Key1", u"-"), u"other");

    const std::string saved = SerializeIniFile(file);
    const IniFile reloaded = ParseIniFile(saved);
    ExpectKeys(reloaded, Count, 1, 3);
    EXPECT_EQ(SerializeIniFile(reloaded), saved);
}

}  // namespace
