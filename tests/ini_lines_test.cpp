// How the line reader splits lines of every length, wherever the line ending
// and the '=' fall: a line of one byte a unit is looked at several bytes at a
// time, so that an ending or an '=' at any place within such a group, or in
// the bytes after the line, must read as it does one unit at a time.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "ini/ini_lines.h"

namespace {

struct Encoding {
    const char* name;
    std::string byteOrderMark;
    std::size_t unitSize;
    bool bigEndian;
};

const Encoding Encodings[] = {
    {"8-bit", "", 1, false},
    {"UTF-8 with BOM", "\xEF\xBB\xBF", 1, false},
    {"UTF-16 LE", "\xFF\xFE", 2, false},
    {"UTF-16 BE", "\xFE\xFF", 2, true},
};

std::string Encoded(const Encoding& encoding, std::string_view ascii) {
    std::string bytes;
    for (const char c : ascii) {
        if (encoding.unitSize == 1) bytes += c;
        else if (encoding.bigEndian) bytes += {'\0', c};
        else bytes += {c, '\0'};
    }
    return bytes;
}

// A key line of `size` letters with its first '=' at `equals` (none where it
// is `size`) and, after that, another one at its last letter.
std::string KeyLine(std::size_t size, std::size_t equals) {
    std::string line(size, 'k');
    if (equals < size) line[equals] = '=';
    if (equals + 1 < size) line[size - 1] = '=';
    return line;
}

TEST(IniLines, ALineSplitsAlikeWhereverItsEndingAndItsEqualsSignFall) {
    const std::string_view endings[] = {"\r\n", "\n", "\r", ""};
    for (const Encoding& encoding : Encodings) {
        for (const std::string_view ending : endings) {
            for (std::size_t size = 0; size <= 26; ++size) {
                for (std::size_t equals = 0; equals <= size; ++equals) {
                    // The next line has an '=' of its own, close after the ending.
                    const std::string text = KeyLine(size, equals) + std::string(ending) + (ending.empty() ? "" : "n=v");
                    SCOPED_TRACE(std::string(encoding.name) + ", line of " + std::to_string(size) + ", '=' at " +
                                 std::to_string(equals) + ", ending of " + std::to_string(ending.size()));
                    const std::string bytes = encoding.byteOrderMark + Encoded(encoding, text);
                    const std::size_t begin = encoding.byteOrderMark.size(), unit = encoding.unitSize;
                    IniLineReader reader = StartIniLines(bytes);
                    IniLine line;
                    ASSERT_EQ(ReadIniLine(reader, line), size > 0 || !ending.empty());
                    if (size == 0 && ending.empty()) continue;
                    EXPECT_EQ(line.begin, begin);
                    EXPECT_EQ(line.contentEnd, begin + unit * size);
                    EXPECT_EQ(line.next, begin + unit * (size + ending.size()));
                    EXPECT_EQ(line.kind, size == 0 ? IniLineKind::Blank : IniLineKind::Key);
                    EXPECT_EQ(line.hasValue, equals < size);
                    if (size > 0 && equals < size) {
                        EXPECT_EQ(line.nameEnd, begin + unit * equals);
                        EXPECT_EQ(line.valueBegin, begin + unit * (equals + 1));
                        EXPECT_EQ(line.valueEnd, begin + unit * size);
                    } else if (size > 0) {
                        EXPECT_EQ(line.nameEnd, begin + unit * size);
                    }
                    if (ending.empty()) {
                        EXPECT_FALSE(ReadIniLine(reader, line));
                        continue;
                    }
                    ASSERT_TRUE(ReadIniLine(reader, line));
                    const std::size_t next = begin + unit * (size + ending.size());
                    EXPECT_EQ(line.begin, next);
                    EXPECT_TRUE(line.hasValue);
                    EXPECT_EQ(line.nameEnd, next + unit);
                    EXPECT_EQ(line.valueEnd, bytes.size());
                    EXPECT_FALSE(ReadIniLine(reader, line));
                }
            }
        }
    }
}

// Whether a line feed follows tells the conversion how lines added among the
// last lines end; it is found once, from the end.
TEST(IniLines, ALineFeedIsFoundAtOrAfterAnyPlace) {
    struct Case {
        std::string_view text;
        std::size_t from;
        bool found;
    };
    const Case cases[] = {
        {"", 0, false},          {"a\rb\r", 0, false}, {"a\nb\r", 0, true},  {"a\nb\r", 1, true},
        {"a\nb\r", 2, false},    {"a\r\nb", 2, true},  {"a\r\nb", 3, false}, {"\n", 0, true},
        {"a=b\r\nc\rd\r", 5, false},
    };
    for (const Encoding& encoding : Encodings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(encoding.name) + ": \"" + std::string(c.text) + "\" from " + std::to_string(c.from));
            const std::string bytes = encoding.byteOrderMark + Encoded(encoding, c.text);
            const IniLineReader reader = StartIniLines(bytes);
            EXPECT_EQ(HasIniLineFeedFrom(reader, encoding.byteOrderMark.size() + encoding.unitSize * c.from), c.found);
        }
    }
}

}  // namespace
