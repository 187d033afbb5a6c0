// Our INI grammar against the platform's own private-profile functions
// (GetPrivateProfileStringW, GetPrivateProfileIntW) on the same files: every
// read of ours must agree with the platform's, and after our conversion the
// platform must read each moved value from its new key exactly as it read it
// from the old one, and every other key as before.
//
// Where the platform itself loses data we keep ours, and the comparison allows
// for it: the platform cuts values at its buffer (ours are whole), and it
// replaces bytes that the ANSI code page does not define (ours keep them, as
// the lone surrogates U+DC80..U+DCFF).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "grammar_rules.h"
#include "ini/ini_file.h"
#include "test_support.h"

namespace {

// Files without a byte order mark are read in the ANSI code page, as the
// program reads them.
class AnsiCodePage : public testing::Environment {
public:
    void SetUp() override { UseEightBitCodePage(SystemEightBitCodePage()); }
};
const testing::Environment* const ansiCodePage = testing::AddGlobalTestEnvironment(new AnsiCodePage);

// ---- Strings at the platform's boundary --------------------------------------

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::string Shown(std::u16string_view text) {
    std::string shown = "\"";
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            shown += escaped;
        }
    }
    return shown + "\"";
}

std::u16string DecimalText(std::int32_t value) { return U16(std::to_string(value)); }

// Names as the platform compares them, through its own case mapping.
std::u16string PlatformUpper(std::u16string text) {
    if (!text.empty()) ::CharUpperBuffW(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
    return text;
}

std::u16string PlatformLower(std::u16string text) {
    if (!text.empty()) ::CharLowerBuffW(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
    return text;
}

bool SameName(const std::u16string& a, const std::u16string& b) { return PlatformUpper(a) == PlatformUpper(b); }

bool IsEscapedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// The platform's text equals ours, allowing only for bytes that the ANSI code
// page does not define, which ours keeps and the platform replaces.
bool SameText(const std::u16string& platform, const std::u16string& ours) {
    if (platform == ours) return true;
    if (platform.size() != ours.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (platform[i] != ours[i] && !IsEscapedByte(ours[i])) return false;
    return true;
}

// ---- Files -------------------------------------------------------------------

std::u16string FullPath(const std::u16string& path) {
    std::u16string full(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(Wide(path), static_cast<DWORD>(full.size()),
                                                reinterpret_cast<wchar_t*>(full.data()), nullptr);
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// A folder of its own for each run, and a new file name for every file: the
// platform caches the files it reads, by name.
std::u16string NewScratchPath() {
    static const std::u16string folder = [] {
        const std::u16string name = u"profile-differential-" + DecimalText(static_cast<std::int32_t>(::GetCurrentProcessId()));
        ::CreateDirectoryW(Wide(name), nullptr);
        return FullPath(name) + u"\\";
    }();
    static int counter = 0;
    return folder + u"file" + DecimalText(++counter) + u".ini";
}

void WriteBytes(const std::u16string& path, std::string_view bytes) {
    const HANDLE file =
        ::CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

std::u16string NewFileHolding(std::string_view bytes) {
    const std::u16string path = NewScratchPath();
    WriteBytes(path, bytes);
    return path;
}

// ---- The platform's reads ----------------------------------------------------

constexpr char16_t AbsentText[] = u"<absent>";
constexpr std::int32_t AbsentInteger = -770077;

// GetPrivateProfileStringW with the given capacity; 0 means as much as the
// value needs, grown until it fits.
std::u16string PlatformText(const std::u16string& path, const std::u16string& section, const std::u16string& key,
                            DWORD capacity = 0) {
    std::u16string buffer(capacity ? capacity : 4096, u'\0');
    for (;;) {
        const DWORD length = ::GetPrivateProfileStringW(Wide(section), Wide(key), Wide(std::u16string(AbsentText)),
                                                        reinterpret_cast<wchar_t*>(buffer.data()),
                                                        static_cast<DWORD>(buffer.size()), Wide(path));
        if (capacity || length + 1 < buffer.size()) return buffer.substr(0, length);
        buffer.assign(buffer.size() * 4, u'\0');
    }
}

std::int32_t PlatformInteger(const std::u16string& path, const std::u16string& section, const std::u16string& key) {
    return static_cast<std::int32_t>(::GetPrivateProfileIntW(Wide(section), Wide(key), AbsentInteger, Wide(path)));
}

// A list of names ending with an empty one, as the buffer-of-names forms give.
std::vector<std::u16string> SplitNames(const std::u16string& buffer, std::size_t length) {
    std::vector<std::u16string> names;
    std::size_t start = 0;
    while (start < length) {
        const std::size_t end = buffer.find(u'\0', start);
        if (end == start || end == std::u16string::npos) break;
        names.push_back(buffer.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::vector<std::u16string> PlatformSectionNames(const std::u16string& path) {
    std::u16string buffer(4096, u'\0');
    for (;;) {
        const DWORD length = ::GetPrivateProfileSectionNamesW(reinterpret_cast<wchar_t*>(buffer.data()),
                                                              static_cast<DWORD>(buffer.size()), Wide(path));
        if (length + 2 < buffer.size()) return SplitNames(buffer, length);
        buffer.assign(buffer.size() * 4, u'\0');
    }
}

std::vector<std::u16string> PlatformKeyNames(const std::u16string& path, const std::u16string& section) {
    std::u16string buffer(4096, u'\0');
    for (;;) {
        const DWORD length = ::GetPrivateProfileStringW(Wide(section), nullptr, L"",
                                                        reinterpret_cast<wchar_t*>(buffer.data()),
                                                        static_cast<DWORD>(buffer.size()), Wide(path));
        if (length + 2 < buffer.size()) return SplitNames(buffer, length);
        buffer.assign(buffer.size() * 4, u'\0');
    }
}

// Everything the platform reads from a file: each section's keys with their
// values, in the platform's order.
struct PlatformKey {
    std::u16string name;
    std::u16string value;
};
struct PlatformSection {
    std::u16string name;
    std::vector<PlatformKey> keys;
};
using PlatformView = std::vector<PlatformSection>;

PlatformView ReadPlatformView(const std::u16string& path) {
    PlatformView view;
    for (const std::u16string& section : PlatformSectionNames(path)) {
        PlatformSection read{section, {}};
        for (const std::u16string& key : PlatformKeyNames(path, section))
            read.keys.push_back({key, PlatformText(path, section, key)});
        view.push_back(read);
    }
    return view;
}

// What the platform's text read gives for a stored value into a buffer of
// `capacity` characters: the value up to its first NUL, one pair of matching
// quotes dropped, cut to capacity - 1 characters. When a quoted value only
// just fits, the platform drops its last character along with the closing
// quote: a loss of the platform's own, which ours, carrying values whole, does
// not share.
std::u16string PlatformCut(std::u16string_view stored, std::size_t capacity) {
    stored = stored.substr(0, stored.find(u'\0'));
    const bool quoted = stored.size() > 1 && (stored[0] == u'"' || stored[0] == u'\'') && stored.back() == stored[0];
    if (quoted) stored.remove_prefix(1);
    std::u16string cut(stored.substr(0, capacity - 1));
    if (quoted && capacity >= stored.size() && !cut.empty()) cut.pop_back();
    return cut;
}

// ---- The files compared ------------------------------------------------------

struct ProfileCase {
    std::string name;
    std::string bytes;
};

std::string Utf16Le(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string Utf8WithBom(std::u16string_view text) { return "\xEF\xBB\xBF" + U8(text); }

// Files that show what the fixtures may not: every kind of blank, quotes,
// letter case beyond ASCII, odd section headers, duplicates, lines without
// '=', line endings, NULs, integers and encodings.
std::vector<ProfileCase> TrickyCases() {
    using namespace std::string_literals;
    const std::u16string blanks =
        u"[General]\r\n\tCount\t=\t3\t\r\n\u00A0Name0\u00A0=\u00A0a b\u00A0\r\n\u3000Name1\u3000=\u3000x\u3000\r\n"
        u"\x1A" u"Editor0\x1A=\x1Av\x1A\r\n\x1CParam0\x1D=\x1E p \x1F\r\n\u2028Type0\u2029=\u2003t\u2003\r\n"
        u"\x0BMode0\x0C=\x0C 5\x0B\r\n\u0085Name2\u0085=\u0085y\u0085\r\n\u200BType1\u200B=\u200Bz\u200B\r\n"
        u"\uFEFFParam1=bom inside\r\n\u1680Editor1\u205F=\u202Fw\u2009\r\n";
    const std::u16string letterCase =
        u"[\u00DCnic\u00F6de]\r\n\u00C4\u00D6=1\r\n[\u03A3\u0391\u03A3]\r\n\u03BA\u03BB=2\r\n[\u0414\u041E\u041C]\r\n"
        u"\u041A\u043E\u0442=3\r\n[general]\r\nCOUNT=2\r\nnAmE0=low\r\nNAME1=up\r\n[Stra\u00DFe]\r\nK\u0130=dotted\r\n"
        u"\u212Aelvin=sign\r\n";
    return {
        {"blanks of every kind, UTF-16LE", Utf16Le(blanks)},
        {"blanks of every kind, UTF-8 with BOM", Utf8WithBom(blanks)},
        {"blanks, ANSI", "[General]\r\n\tCount\t=\t2\r\n\xA0Name0\xA0=\xA0v\xA0\r\nName1=\x1Aw\x1A\r\n"
                         "\x1A" "Type0\x1A=\x1At\x1A\r\n\x1CParam0\x1D=\x1Ep\x1F\r\n\x0BMode0=\x0C 9\r\n"},
        {"quotes", "[General]\r\nCount=7\r\nName0=\"a\"\r\nName1=\" spaced \"\r\nName2='single'\r\n"
                   "Name3=\"unmatched\r\nName4=\"mixed'\r\nName5=\"\"\r\nName6='\r\nEditor0=\"\r\n"
                   "Editor1=a\"b\"c\r\nParam0=\"\"x\"\"\r\nType0= \" q \" \r\nParam1=\" \"\r\n"
                   "Editor2=\"a\" \"b\"\r\nType1=`tick`\r\nMode0=\"12\"\r\nMode1='-3'\r\nMode2=\" 4 \"\r\n"},
        {"letter case beyond ASCII, UTF-16LE", Utf16Le(letterCase)},
        {"letter case, ANSI", "[GENERAL]\r\ncount=2\r\nname0=a\r\nNAME1=b\r\n[\xC4rger]\r\n\xE9t\xE9=1\r\n"},
        {"section headers", "[ General ]\r\nCount=2\r\nName1=spaced header\r\n[General] trailing\r\nName0=x\r\n"
                            "[General]]\r\nk=1\r\n[]\r\nempty=1\r\n[[nested]]\r\nk=2\r\n[ a ] b ]\r\nk=3\r\n"
                            "  [Indented]  \r\nk=4\r\n[Tab\there]\r\nk=5\r\n[General]\r\nName1=plain\r\n"},
        {"duplicates", "[General]\r\nCount=2\r\nCount=3\r\n[General]\r\nName0=second\r\nName0=third\r\n"
                       "[general]\r\nEditor0=e\r\nName1=n\r\n[Other]\r\nk=1\r\n[other]\r\nk=2\r\nj=3\r\n"},
        {"keys without '='", "[General]\r\nCount\r\nName0\r\n=value only\r\n = \r\nType0 = \r\nName1 =x\r\n"
                             ";comment=1\r\n  ; indented comment\r\n#hash=1\r\nkey\twith\ttabs\r\n"},
        {"CR-only line endings", "[General]\rCount=2\rName0=a\rName1=b\rEditor1=e\r[Settings]\rColumn1=5\r"},
        {"mixed line endings", "[General]\r\nCount=2\nName0=a\rName1=b\r\n\rEditor0=e\n\rType1=t\n\n\r\r[S]\rk=1"},
        {"CR inside a value", "[General]\nCount=2\nName0=a\rb\nName1=c\r\rd\nType0=x\r"},
        {"NULs", "[General]\r\nCount=2\r\nName0=a\0b\r\nName1=n\r\nType0=\0\r\n[Se\0c]\r\nk=1\r\n\0\r\nParam0=p\r\n"s},
        {"integers", "[General]\r\nCount= 0x10\r\nMode0=-5\r\nMode1=  +7x\r\nMode2=0o17\r\nMode3=0b101\r\n"
                     "Mode4=0X1F\r\nMode5=4294967297\r\nMode6=2147483648\r\nMode7=99999999999999999999999999999999\r\n"
                     "Mode8=\r\nMode9=abc\r\nMode10=--1\r\nMode11=+-1\r\nMode12=0x\r\nMode13=00000000000000000000000000042\r\n"
                     "Mode14=0000000000000000000000000000042\r\nMode15=0xFFFFFFFF\r\nMode16=0b2\r\nMode17=1e3\r\n"
                     "Mode18=\t-0x10\r\nMode19= \"0x10\"\r\nName1=n\r\n"},
        {"long values", "[General]\r\nCount=3\r\nName0=" + std::string(126, 'a') + "\r\nName1=" + std::string(127, 'b') +
                            "\r\nName2=" + std::string(128, 'c') + "\r\nEditor0=" + std::string(300, 'd') +
                            "\r\nParam0=\"" + std::string(126, 'e') + "\"\r\nParam1=\"" + std::string(127, 'f') +
                            "\"\r\nParam2=\"" + std::string(200, 'g') + "\"\r\nType0=" + std::string(10000, 'h') + "\r\n"},
        {"ANSI bytes the code page lacks", "[General]\r\nCount=2\r\nName0=\x81\x8D\x8F\x90\x9D\r\nName1=\xE9t\xE9\r\n"
                                           "Type0=\x80\x9F\xFF\r\n"},
        {"UTF-8 with BOM, non-ASCII", Utf8WithBom(u"[General]\r\nCount=2\r\nName0=\u00E9t\u00E9\r\nName1=\u65E5\u672C\r\n"
                                                  u"Editor0=C:\\\u00DCber\\x.exe\r\nType1=\U0001F600\r\n")},
        {"UTF-16BE", std::string("\xFE\xFF", 2) + [] {
             std::string bytes;
             for (const char16_t c : std::u16string(u"[General]\r\nCount=2\r\nName0=be\r\nName1=\u00E9\r\n")) {
                 bytes += static_cast<char>(c >> 8);
                 bytes += static_cast<char>(c & 0xFF);
             }
             return bytes;
         }()},
        {"settings columns and stray entries", "[Settings]\r\nColumn1=1\r\nColumn2=2\r\nColumn3=3\r\nColumn4=4\r\n"
                                               "[General]\r\nCount=2\r\nName0=a\r\nName1=b\r\nName5=stray\r\nMode1=x\r\n"
                                               "[Program0]\r\nName=old\r\nExtra=kept\r\n"},
    };
}

std::vector<ProfileCase> FixtureCases() {
    std::vector<ProfileCase> cases;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(DROVIK_FIXTURES_DIR)) {
        if (!entry.is_regular_file() || entry.file_size() > (1u << 20)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        cases.push_back({std::filesystem::relative(entry.path(), DROVIK_FIXTURES_DIR).generic_string(), bytes.str()});
    }
    std::sort(cases.begin(), cases.end(), [](const ProfileCase& a, const ProfileCase& b) { return a.name < b.name; });
    return cases;
}

std::vector<ProfileCase> AllCases() {
    std::vector<ProfileCase> cases = FixtureCases();
    EXPECT_FALSE(cases.empty()) << "no fixtures found in " << DROVIK_FIXTURES_DIR;
    for (ProfileCase& tricky : TrickyCases()) cases.push_back(std::move(tricky));
    // The grammar's rows, which the native suite holds to the answers below.
    for (const GrammarRule& rule : GrammarRules())
        for (GrammarFile& file : GrammarFilesOf(rule)) cases.push_back({std::move(file.name), std::move(file.bytes)});
    return cases;
}

// Names to look up: what the platform lists, in other letter cases too.
std::vector<std::u16string> NamesToAsk(const std::vector<std::u16string>& listed) {
    std::vector<std::u16string> names;
    for (const std::u16string& name : listed)
        for (const std::u16string& variant : {name, PlatformUpper(name), PlatformLower(name)})
            if (std::find(names.begin(), names.end(), variant) == names.end()) names.push_back(variant);
    return names;
}

// ---- Reads -------------------------------------------------------------------

TEST(ProfileDifferential, EveryReadAgreesWithThePlatform) {
    for (const ProfileCase& file : AllCases()) {
        SCOPED_TRACE(file.name);
        const std::u16string path = NewFileHolding(file.bytes);
        const std::string& ours = file.bytes;
        std::vector<std::u16string> sections = NamesToAsk(PlatformSectionNames(path));
        sections.push_back(u"No such section");
        for (const std::u16string& section : sections) {
            std::vector<std::u16string> keys = NamesToAsk(PlatformKeyNames(path, section));
            for (const char16_t* extra : {u"Count", u"Name0", u"Name1", u"No such key"}) keys.push_back(extra);
            for (const std::u16string& key : keys) {
                SCOPED_TRACE("[" + U8(section) + "] " + U8(key));
                const std::u16string mine = ReadIniText(ours, section, key, AbsentText);
                const std::u16string theirs = PlatformText(path, section, key);
                EXPECT_TRUE(SameText(theirs, mine)) << "platform " << Shown(theirs) << ", ours " << Shown(mine);
                const std::int32_t platformInteger = PlatformInteger(path, section, key);
                EXPECT_EQ(ReadIniInteger(ours, section, key, AbsentInteger), platformInteger)
                    << "value " << Shown(mine);
                // The stored text is there for every key; a key without '='
                // stores nothing and reads as absent.
                const std::optional<std::u16string> stored = FindIniStoredText(ours, section, key);
                EXPECT_EQ(stored.has_value(), mine != AbsentText || (stored && stored->empty()));
                // The conversion's own buffer of 128 characters: the platform
                // cuts the value there, where ours carries it whole.
                const std::u16string cut = PlatformText(path, section, key, 128);
                const std::u16string expectedCut = stored && mine != AbsentText ? PlatformCut(*stored, 128) : mine;
                EXPECT_TRUE(SameText(cut, expectedCut)) << "platform with 128 " << Shown(cut) << ", ours " << Shown(mine);
            }
        }
    }
}

// The answers the native suite holds our grammar to, rule by rule, are the
// platform's: on each row's file, and on the new file it expects, which the
// platform reads as it read the old one (checked above for ours, which the
// native suite holds equal to it).
TEST(ProfileDifferential, TheGrammarRowsHoldThePlatformsAnswers) {
    for (const GrammarRule& rule : GrammarRules())
        for (const GrammarFile& file : GrammarFilesOf(rule)) {
            SCOPED_TRACE(file.name);
            const std::u16string path = NewFileHolding(file.bytes);
            for (const GrammarRead& read : rule.reads) {
                const std::u16string theirs = PlatformText(path, read.section, read.key);
                const std::u16string expected = read.text.value_or(AbsentText);
                EXPECT_EQ(theirs, expected) << "[" << Shown(read.section) << "] " << Shown(read.key) << ": platform "
                                            << Shown(theirs) << ", row " << Shown(expected);
            }
            EXPECT_EQ(ConvertedBytes(ConvertLayout(file.bytes)), file.converted);
        }
}

// ---- The conversion ----------------------------------------------------------

constexpr std::u16string_view MovedKeys[] = {u"Name", u"Editor", u"Param", u"Mode", u"Type"};
constexpr std::u16string_view NewKeys[] = {u"Name", u"Path", u"Param", u"Mode", u"Type"};

// Whether the conversion owns a key: the one it moves, removes or writes.
bool IsOwnedByConversion(const std::u16string& section, const std::u16string& key, std::int32_t count) {
    if (SameName(section, u"Settings"))
        return SameName(key, u"Column1") || SameName(key, u"Column2") || SameName(key, u"Column3");
    for (std::int32_t n = 0; n < count; ++n) {
        const std::u16string index = DecimalText(n);
        if (SameName(section, u"General"))
            for (const std::u16string_view prefix : MovedKeys)
                if (SameName(key, std::u16string(prefix) + index)) return true;
        if (SameName(section, u"Program" + index))
            for (const std::u16string_view name : NewKeys)
                if (SameName(key, std::u16string(name))) return true;
    }
    return false;
}

TEST(ProfileDifferential, MovedValuesReadFromTheirNewKeysAsBefore) {
    constexpr std::int32_t EntriesChecked = 64;
    for (const ProfileCase& file : AllCases()) {
        SCOPED_TRACE(file.name);
        const std::u16string before = NewFileHolding(file.bytes);
        const std::int32_t count = PlatformInteger(before, u"General", u"Count");
        const std::int32_t checked = std::clamp(count, 0, EntriesChecked);
        std::vector<std::vector<std::u16string>> oldValues(static_cast<std::size_t>(checked));
        for (std::int32_t n = 0; n < checked; ++n) {
            const std::u16string index = DecimalText(n);
            for (const std::u16string_view prefix : MovedKeys) {
                const std::u16string key = std::u16string(prefix) + index;
                // Read as the conversion reads them: an absent text is empty,
                // an absent integer 0.
                const std::u16string text = PlatformText(before, u"General", key);
                oldValues[static_cast<std::size_t>(n)].push_back(
                    prefix == u"Mode" ? DecimalText(static_cast<std::int32_t>(::GetPrivateProfileIntW(
                                            L"General", Wide(key), 0, Wide(before))))
                                      : (text == AbsentText ? std::u16string() : text));
            }
        }
        const PlatformView viewBefore = ReadPlatformView(before);

        const LayoutConversion conversion = ConvertLayout(file.bytes);
        const LayoutOutcome outcome = conversion.outcome;
        const std::string converted = ConvertedBytes(conversion);
        const std::u16string after = NewFileHolding(converted);
        if (outcome == LayoutOutcome::Refused) {
            EXPECT_EQ(converted, file.bytes);
            continue;
        }

        if (outcome == LayoutOutcome::Converted) {
            for (std::int32_t n = 0; n < checked; ++n) {
                const std::u16string section = u"Program" + DecimalText(n);
                for (std::size_t k = 0; k < std::size(NewKeys); ++k) {
                    const std::u16string wanted = oldValues[static_cast<std::size_t>(n)][k];
                    const std::u16string read = PlatformText(after, section, std::u16string(NewKeys[k]));
                    EXPECT_EQ(read, wanted) << "[" << U8(section) << "] " << U8(std::u16string(NewKeys[k])) << ": "
                                            << Shown(read) << " instead of " << Shown(wanted);
                    // The moved key is gone from its old place.
                    const std::u16string oldKey = std::u16string(MovedKeys[k]) + DecimalText(n);
                    EXPECT_EQ(PlatformText(after, u"General", oldKey), AbsentText) << U8(oldKey);
                }
            }
        }

        // Whatever the conversion does not own reads as before.
        for (const PlatformSection& section : viewBefore)
            for (const PlatformKey& key : section.keys) {
                if (IsOwnedByConversion(section.name, key.name, outcome == LayoutOutcome::Converted ? count : 0))
                    continue;
                EXPECT_EQ(PlatformText(after, section.name, key.name), PlatformText(before, section.name, key.name))
                    << "[" << U8(section.name) << "] " << U8(key.name) << " changed";
            }
        // The obsolete columns go with a conversion; a file already in the
        // new layout is not written at all, stale columns included.
        if (outcome == LayoutOutcome::Converted) {
            for (const std::u16string_view column : {u"Column1", u"Column2", u"Column3"})
                EXPECT_EQ(PlatformText(after, u"Settings", std::u16string(column)), AbsentText);
        }
    }
}

// The ANSI code page's own characters come back as the platform reads them.
TEST(ProfileDifferential, AnsiTextDecodesAsThePlatformDecodesIt) {
    std::string everyDefinedByte = "[Bytes]\r\nAll=";
    for (int byte = 0x20; byte <= 0xFF; ++byte)
        if (byte != 0x7F) everyDefinedByte += static_cast<char>(byte);
    everyDefinedByte += "\r\n";
    const std::u16string path = NewFileHolding(everyDefinedByte);
    const std::u16string mine = ReadIniText(everyDefinedByte, u"Bytes", u"All", u"");
    const std::u16string theirs = PlatformText(path, u"Bytes", u"All");
    EXPECT_TRUE(SameText(theirs, mine)) << "platform " << Shown(theirs) << "\nours " << Shown(mine);
}

}  // namespace
