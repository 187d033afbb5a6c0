// The codecs must give back the very bytes they were handed, whatever those
// bytes are: that is what lets a file be rewritten without disturbing the
// parts that were not edited.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ini/text_encoding.h"
#include "os/os.h"

namespace {

// Taking an unsigned lets the loops count to 256 without wrapping. The cast keeps the low eight
// bits, so 0xE9 gives the single byte E9 even where char is signed, and the count-and-character
// constructor keeps a NUL, which a C string would lose.
std::string Byte(unsigned value) { return std::string(1, static_cast<char>(value)); }

TEST(LosslessUtf8, EverySingleByteComesBack) {
    for (unsigned value = 0; value < 256; ++value) {
        const std::string bytes = Byte(value);
        const std::u16string text = DecodeUtf8Lossless(bytes);
        // The length is asserted first, so that a byte that decodes to nothing or to two units
        // stops the test before text[0] is compared.
        ASSERT_EQ(text.size(), 1u) << value;
        // ASCII stands for itself; any other lone byte for its escape.
        EXPECT_EQ(static_cast<unsigned>(text[0]), value < 0x80 ? value : 0xDC00 + value) << value;
        EXPECT_EQ(EncodeUtf8Lossless(text), bytes) << value;
    }
}

TEST(LosslessUtf8, EveryPairOfBytesComesBack) {
    // Only the round trip is checked, because the decoded length differs from pair to pair: C3 A9
    // is one code unit, while C0 AF is two escapes.
    for (unsigned first = 0; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second) {
            const std::string bytes = Byte(first) + Byte(second);
            ASSERT_EQ(EncodeUtf8Lossless(DecodeUtf8Lossless(bytes)), bytes) << first << " " << second;
        }
}

struct Utf8Case {
    const char* what;
    // Both sides are string objects rather than C strings, so that the NUL row can give its length
    // and keep what follows the NUL.
    std::string bytes;
    std::u16string text;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Utf8Case.
void PrintTo(const Utf8Case& sequence, std::ostream* out) { *out << sequence.what; }

class LosslessUtf8Decoding : public testing::TestWithParam<Utf8Case> {};

// Each direction is compared with the table and not with the other one, so a decoder and an
// encoder that err in matching ways still fail.
TEST_P(LosslessUtf8Decoding, GivesTheTextAndTheBytesBack) {
    EXPECT_EQ(DecodeUtf8Lossless(GetParam().bytes), GetParam().text);
    EXPECT_EQ(EncodeUtf8Lossless(GetParam().text), GetParam().bytes);
}

// An escape is 0xDC00 plus the byte, and a malformed sequence is escaped byte by byte: F0 9D 84
// before an x gives DCF0 DC9D DC84 and then the plain x. ED B2 80 must not decode to DC80, since
// that unit already stands for the lone byte 80 and would be written back as one byte instead of
// three.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LosslessUtf8Decoding,
    testing::Values(
        Utf8Case{"ascii", "Count=3", u"Count=3"},
        Utf8Case{"two bytes", "Caf\xC3\xA9", u"Caf\u00E9"},
        Utf8Case{"three bytes", "\xE2\x98\x95", u"\u2615"},
        Utf8Case{"four bytes", "\xF0\x9D\x84\x9E", u"\U0001D11E"},
        Utf8Case{"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        Utf8Case{"lowest four-byte code point", "\xF0\x90\x80\x80", u"\U00010000"},
        Utf8Case{"cp1252 e acute", "Caf\xE9", u"Caf\xDCE9"},
        Utf8Case{"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        Utf8Case{"overlong NUL", "\xC1\x80", u"\xDCC1\xDC80"},
        Utf8Case{"overlong three bytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        Utf8Case{"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\xDCF0\xDC8F\xDCBF\xDCBF"},
        Utf8Case{"encoded high surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        Utf8Case{"encoded escape code unit", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
        Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        Utf8Case{"truncated two bytes at end", "a\xC3", u"a\xDCC3"},
        Utf8Case{"truncated three bytes at end", "\xE2\x98", u"\xDCE2\xDC98"},
        Utf8Case{"truncated four bytes before ascii", "\xF0\x9D\x84x", u"\xDCF0\xDC9D\xDC84x"},
        Utf8Case{"lone continuation", "\x80\xBF", u"\xDC80\xDCBF"},
        Utf8Case{"F5 to FF", "\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF",
                 u"\xDCF5\xDCF6\xDCF7\xDCF8\xDCF9\xDCFA\xDCFB\xDCFC\xDCFD\xDCFE\xDCFF"},
        Utf8Case{"invalid between valid", "\xC3\xA9\xFF\xC3\xA9", u"\u00E9\xDCFF\u00E9"},
        Utf8Case{"NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}));

TEST(LosslessUtf8, LoneSurrogatesAreWrittenRatherThanDropped) {
    // Text of our own never holds them, but nothing may be lost if it does.
    EXPECT_EQ(EncodeUtf8Lossless(u"\xD834"), "\xED\xA0\xB4");
    // DD1E lies above DCFF, the last escape, so it is no byte in disguise and gets the three-byte
    // form.
    EXPECT_EQ(EncodeUtf8Lossless(u"\xDD1E"), "\xED\xB4\x9E");
    EXPECT_EQ(EncodeUtf8Lossless(u"a\xD834"), "a\xED\xA0\xB4");
}

TEST(Utf16, EveryCodeUnitComesBackInBothByteOrders) {
    for (const TextEncoding encoding : {TextEncoding::Utf16LeWithBom, TextEncoding::Utf16BeWithBom}) {
        std::string bytes;
        // The units run through the surrogates too, and no mark is put in front: DecodeText is
        // given the text alone, whatever the encoding's name says.
        for (unsigned unit = 0; unit < 0x10000; ++unit) {
            const bool bigEndian = encoding == TextEncoding::Utf16BeWithBom;
            // For the unit 0x1234 the big-endian bytes are 12 34 and the little-endian ones 34 12.
            bytes += Byte(bigEndian ? unit >> 8 : unit & 0xFF);
            bytes += Byte(bigEndian ? unit & 0xFF : unit >> 8);
        }
        const std::u16string text = DecodeText(bytes, encoding);
        ASSERT_EQ(text.size(), 0x10000u);
        for (unsigned unit = 0; unit < 0x10000; ++unit) ASSERT_EQ(static_cast<unsigned>(text[unit]), unit);
        EXPECT_EQ(EncodeText(text, encoding), bytes);
    }
}

// Half a code unit has no value to decode to, so three bytes give one unit and a single byte gives
// empty text. Such bytes do not survive a round trip through the text alone.
TEST(Utf16, AnOddLastByteIsNotPartOfTheText) {
    EXPECT_EQ(DecodeText(std::string("a\0b", 3), TextEncoding::Utf16LeWithBom), u"a");
    EXPECT_EQ(DecodeText(std::string("\0a\0", 3), TextEncoding::Utf16BeWithBom), u"a");
    EXPECT_EQ(DecodeText("x", TextEncoding::Utf16LeWithBom), u"");
}

TEST(EightBitText, EveryByteValueComesBack) {
    // The code page is a setting that outlives a test, so it is set here rather than left to the
    // order in which the tests run.
    UseEightBitCodePage(SystemEightBitCodePage());
    const EightBitCodePage codePage = SystemEightBitCodePage();
    std::string bytes;
    for (unsigned value = 0; value < 256; ++value) bytes += Byte(value);
    EXPECT_EQ(EncodeText(DecodeText(bytes, TextEncoding::EightBit), TextEncoding::EightBit), bytes);
    // The second pass asks the page's own functions for one byte at a time, so a failure names the
    // value.
    for (unsigned value = 0; value < 256; ++value)
        EXPECT_EQ(codePage.encode(codePage.decode(Byte(value))), Byte(value)) << value;
}

// 8-bit text is read in the code page handed in, and only in it.
TEST(EightBitText, IsReadInTheCodePageHandedIn) {
    // This page loses the text on purpose: no ordinary page turns "ab" into "xx", so the result
    // proves which page was used.
    const EightBitCodePage everyByteAnX{[](std::string_view bytes) { return std::u16string(bytes.size(), u'x'); },
                                        [](std::u16string_view text) { return std::string(text.size(), 'x'); }};
    UseEightBitCodePage(everyByteAnX);
    EXPECT_EQ(DecodeText("ab", TextEncoding::EightBit), u"xx");
    EXPECT_EQ(DecodeText("ab", TextEncoding::Utf8WithBom), u"ab");
    // Without this the tests that run later would still read 8-bit text as a row of x.
    UseEightBitCodePage(SystemEightBitCodePage());
    EXPECT_EQ(DecodeText("ab", TextEncoding::EightBit), u"ab");
}

TEST(Utf8WithBom, EveryByteValueComesBack) {
    std::string bytes;
    for (unsigned value = 0; value < 256; ++value) bytes += Byte(value);
    // The 256 bytes hold no mark, and EncodeText must not add one, or the result would be three
    // bytes longer.
    EXPECT_EQ(EncodeText(DecodeText(bytes, TextEncoding::Utf8WithBom), TextEncoding::Utf8WithBom), bytes);
}

struct DetectionCase {
    std::string bytes;
    TextEncoding encoding;
    std::size_t bomSize;
};

// The bytes may be unprintable, so only their number is shown.
void PrintTo(const DetectionCase& detection, std::ostream* out) { *out << detection.bytes.size() << " bytes"; }

class EncodingDetection : public testing::TestWithParam<DetectionCase> {};

TEST_P(EncodingDetection, LooksOnlyAtTheByteOrderMark) {
    const DetectedEncoding detected = DetectTextEncoding(GetParam().bytes);
    EXPECT_EQ(detected.encoding, GetParam().encoding);
    EXPECT_EQ(detected.bomSize, GetParam().bomSize);
}

// A mark counts only when it is whole: EF BB and a lone FF both fall back to 8-bit text with
// nothing to skip. The rows that hold a NUL give their length, since a C string would end there
// and drop it.
INSTANTIATE_TEST_SUITE_P(
    Marks, EncodingDetection,
    testing::Values(DetectionCase{"", TextEncoding::EightBit, 0},
                    DetectionCase{"[General]", TextEncoding::EightBit, 0},
                    DetectionCase{"\xEF\xBB\xBF", TextEncoding::Utf8WithBom, 3},
                    DetectionCase{"\xEF\xBB\xBF[General]", TextEncoding::Utf8WithBom, 3},
                    DetectionCase{"\xEF\xBB", TextEncoding::EightBit, 0},
                    DetectionCase{"\xFF\xFE", TextEncoding::Utf16LeWithBom, 2},
                    DetectionCase{std::string("\xFF\xFE[\0", 4), TextEncoding::Utf16LeWithBom, 2},
                    DetectionCase{"\xFE\xFF", TextEncoding::Utf16BeWithBom, 2},
                    DetectionCase{std::string("\xFE\xFF\0[", 4), TextEncoding::Utf16BeWithBom, 2},
                    DetectionCase{"\xFF", TextEncoding::EightBit, 0},
                    // UTF-16 without a mark is not guessed at.
                    DetectionCase{std::string("[\0G\0", 4), TextEncoding::EightBit, 0}));

}  // namespace
