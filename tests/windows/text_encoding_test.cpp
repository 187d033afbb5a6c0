// The ANSI code page codec must give back every byte string it decoded, byte
// for byte, whatever the code page leaves undefined.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ini/text_encoding.h"
#include "os/os.h"

namespace {

// Both helpers go through SystemEightBitCodePage(), so what these tests exercise depends on the
// ANSI code page of the machine that runs them. The first three tests decode bytes, encode the
// result and compare it with the input. The last two check each direction on its own against
// MultiByteToWideChar and WideCharToMultiByte.
std::u16string DecodeEightBitText(std::string_view bytes) { return SystemEightBitCodePage().decode(bytes); }
std::string EncodeEightBitText(std::u16string_view text) { return SystemEightBitCodePage().encode(text); }

TEST(AnsiCodePage, EverySingleByteComesBack) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string bytes(1, static_cast<char>(byte));
        EXPECT_EQ(EncodeEightBitText(DecodeEightBitText(bytes)), bytes) << "byte " << byte << ", code page " << ::GetACP();
    }
}

TEST(AnsiCodePage, EveryPairOfBytesComesBack) {
    // Pairs hold every double-byte character of a double-byte code page, and
    // every lead byte followed by what cannot complete it.
    for (int first = 0x80; first < 256; ++first)
        for (int second = 0; second < 256; ++second) {
            // Braces make a string of these two chars; parentheses would read them as a count and
            // a fill char.
            const std::string bytes{static_cast<char>(first), static_cast<char>(second)};
            // ASSERT stops at the first bad pair instead of reporting up to 128 * 256 = 32768 of
            // them.
            ASSERT_EQ(EncodeEightBitText(DecodeEightBitText(bytes)), bytes)
                << "bytes " << first << " " << second << ", code page " << ::GetACP();
        }
}

TEST(AnsiCodePage, RandomByteStringsComeBack) {
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> byteValue(0, 255);
    // Length 0 is in range, so the empty string can come up too.
    std::uniform_int_distribution<int> length(0, 64);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(static_cast<std::size_t>(length(random)), '\0');
        for (char& byte : bytes) byte = static_cast<char>(byteValue(random));
        ASSERT_EQ(EncodeEightBitText(DecodeEightBitText(bytes)), bytes) << "round " << round;
    }
}

TEST(AnsiCodePage, DefinedCharactersDecodeAsThePlatformDecodesThem) {
    for (int byte = 0x80; byte < 256; ++byte) {
        const char single = static_cast<char>(byte);
        wchar_t platform = 0;
        // A lead byte alone is no character, and MB_ERR_INVALID_CHARS makes the call return 0 for
        // an undefined byte, so neither is compared.
        if (::IsDBCSLeadByte(static_cast<BYTE>(byte)) ||
            ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &single, 1, &platform, 1) != 1)
            continue;
        const std::u16string ours = DecodeEightBitText(std::string(1, single));
        // Must stop here on failure, since ours[0] is read next.
        ASSERT_EQ(ours.size(), 1u);
        // Ours keeps the byte as an escape only where the platform would not
        // give it back.
        if (ours[0] >= 0xDC80 && ours[0] <= 0xDCFF) {
            char back = 0;
            BOOL usedDefault = FALSE;
            ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &platform, 1, &back, 1, nullptr, &usedDefault);
            // When two bytes decode to one character, only one of them can come back, so the other
            // needs the escape.
            EXPECT_TRUE(usedDefault || back != single) << "byte " << byte;
        } else {
            EXPECT_EQ(ours[0], static_cast<char16_t>(platform)) << "byte " << byte;
        }
    }
}

TEST(AnsiCodePage, TextOutsideTheCodePageIsWrittenAsThePlatformWritesIt) {
    const std::u16string text = u"a\u00E9\u65E5\u0416z";
    std::string platform(32, '\0');
    // The explicit length leaves out the terminator, so size counts text bytes only.
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(text.data()),
                                           static_cast<int>(text.size()), platform.data(), 32, nullptr, nullptr);
    platform.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(EncodeEightBitText(text), platform);
}

}  // namespace
