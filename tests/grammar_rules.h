// The line grammar of ini/ini_lines, rule by rule: for each rule a small file
// that shows it, what the platform's GetPrivateProfileStringW reads from it,
// and the new file the conversion must make of it. The native suite holds our
// grammar and conversion to these answers (grammar_rules_test); the Windows
// suite asks the platform the same questions on the same files and reads the
// expected new files with it (profile_differential_test), so the answers here
// stay the platform's.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ini/text_encoding.h"

struct GrammarRead {
    std::u16string section, key;
    std::optional<std::u16string> text;  // nothing: the key is absent, or its line has no '='
};

struct GrammarRule {
    const char* rule;
    std::u16string file;  // as text; each row is written in every encoding that can hold it
    std::vector<GrammarRead> reads;
    std::u16string converted;  // the new file, as text, in the same encoding
    bool utf16Only = false;    // with an odd last byte, which only UTF-16 has
};

// A file of a row in one encoding: its bytes, and the new file's.
struct GrammarFile {
    std::string name;
    std::string bytes, converted;
};

inline std::vector<GrammarRule> GrammarRules() {
    using namespace std::string_literals;
    // The keys a new section gets from an entry that holds only a name.
    const auto named = [](std::u16string index, std::u16string name, std::u16string lineEnd) {
        return u"[Program" + index + u"]" + lineEnd + u"Name=" + name + lineEnd + u"Path=" + lineEnd + u"Param=" +
               lineEnd + u"Mode=0" + lineEnd + u"Type=" + lineEnd;
    };
    return {
        {"blanks around names and values are tab, LF..CR, space and Ctrl-Z",
         u"[General]\r\nCount=2\r\n\tName0 =\x1A a b \x1A\r\n\x1AName1\v=\fb\x1A\r\nType1\x1A=t\x1A\r\n \x1A\t\r\n",
         {{u"General", u"Count", u"2"},
          {u"General", u"Name0", u"a b"},
          {u"General", u"Name1", u"b"},
          {u"General", u"Type1", u"t"}},
         u"[General]\r\nCount=2\r\n \x1A\t\r\n" + named(u"0", u"a b", u"\r\n") +
             u"\r\n[Program1]\r\nName=b\r\nPath=\r\nParam=\r\nMode=0\r\nType=t\r\n"},
        {"other control characters and spaces belong to names and values",
         u"[General]\r\nCount=1\r\nName0=\x1C" u"a\x1F\r\n\x1DType0=t\r\nParam0=\u00A0p\u3000\r\n",
         {{u"General", u"Name0", u"\x1C" u"a\x1F"},
          {u"General", u"Type0", std::nullopt},
          {u"General", u"\x1DType0", u"t"},
          {u"General", u"Param0", u"\u00A0p\u3000"}},
         u"[General]\r\nCount=1\r\n\x1DType0=t\r\n"
         u"\r\n[Program0]\r\nName=\x1C" u"a\x1F\r\nPath=\r\nParam=\u00A0p\u3000\r\nMode=0\r\nType=\r\n"},
        {"'=' splits a line at the first, and a line without one has no value",
         u"[General]\r\nCount=1\r\nName0=a=b\r\nType0 = x = y\r\nEditor0\r\nParam0==\r\n",
         {{u"General", u"Name0", u"a=b"},
          {u"General", u"Type0", u"x = y"},
          {u"General", u"Editor0", std::nullopt},
          {u"General", u"Param0", u"="}},
         u"[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=a=b\r\nPath=\r\nParam==\r\nMode=0\r\nType=x = y\r\n"},
        // The platform finds ";Name0=c" when asked for ";Name0" by name (its own
        // reader keeps such a line as a key it does not list); ours does not, and
        // no read of the conversion asks for such a name, so the row does not ask.
        {"a line starting with ';' after blanks holds no key the conversion reads; '#' starts one",
         u"; Name0=before\r\n[General]\r\nCount=1\r\n;Name0=c\r\n \t; Type0=c\r\nName0=a\r\n#Type0=hash\r\n",
         {{u"General", u"Name0", u"a"},
          {u"General", u"Type0", std::nullopt},
          {u"General", u"#Type0", u"hash"}},
         u"; Name0=before\r\n[General]\r\nCount=1\r\n;Name0=c\r\n \t; Type0=c\r\n#Type0=hash\r\n\r\n" +
             named(u"0", u"a", u"\r\n")},
        {"CRLF ends a line, and new lines end so",
         u"[General]\r\nCount=1\r\nName0=a\r\n",
         {{u"General", u"Name0", u"a"}},
         u"[General]\r\nCount=1\r\n\r\n" + named(u"0", u"a", u"\r\n")},
        {"LF ends a line, and new lines end so",
         u"[General]\nCount=1\nName0=a\n",
         {{u"General", u"Name0", u"a"}},
         u"[General]\nCount=1\n\n" + named(u"0", u"a", u"\n")},
        {"a lone CR ends a line, and new lines end so",
         u"[General]\rCount=1\rName0=a\rType0=t\r",
         {{u"General", u"Name0", u"a"}, {u"General", u"Type0", u"t"}},
         u"[General]\rCount=1\r\r[Program0]\rName=a\rPath=\rParam=\rMode=0\rType=t\r"},
        {"mixed line endings: CR, then CRLF, each end one line; new lines take the first",
         u"[General]\nCount=2\r\nName0=a\rName1=b\r\r\nType1=t\n[Other]\rk=v\r\n",
         {{u"General", u"Name0", u"a"},
          {u"General", u"Name1", u"b"},
          {u"General", u"Type1", u"t"},
          {u"Other", u"k", u"v"}},
         u"[General]\nCount=2\r\n\r\n[Other]\rk=v\r\n\n" + named(u"0", u"a", u"\n") +
             u"\n[Program1]\nName=b\nPath=\nParam=\nMode=0\nType=t\n"},
        {"section and key names match whatever the case of their ASCII letters",
         u"[gENERAL]\r\ncOUNT=2\r\nnAME0=a\r\nNAME1=b\r\nEDITOR1=e\r\n[PROGRAM1]\r\nname=old\r\nPATH=p\r\nX=1\r\n",
         {{u"General", u"Count", u"2"},
          {u"general", u"NAME0", u"a"},
          {u"General", u"Name1", u"b"},
          {u"General", u"Editor1", u"e"},
          {u"Program1", u"Name", u"old"}},
         u"[gENERAL]\r\ncOUNT=2\r\n[PROGRAM1]\r\nname=b\r\nPATH=e\r\nX=1\r\nParam=\r\nMode=0\r\nType=\r\n\r\n" +
             named(u"0", u"a", u"\r\n")},
        {"letters beyond ASCII match only in their own case",
         u"[General]\r\nCount=1\r\nName0=a\r\n[\u00C4rger]\r\n\u00D6l=1\r\n",
         {{u"\u00C4rger", u"\u00D6l", u"1"}, {u"\u00E4rger", u"\u00D6l", std::nullopt},
          {u"\u00C4rger", u"\u00F6l", std::nullopt}},
         u"[General]\r\nCount=1\r\n[\u00C4rger]\r\n\u00D6l=1\r\n\r\n" + named(u"0", u"a", u"\r\n")},
        {"a name and a value end at a NUL; a moved value keeps what follows it",
         u"[General]\r\nCount=1\r\nName0=ab\0cd\r\nType0\0x=t\r\n"s,
         {{u"General", u"Name0", u"ab"}, {u"General", u"Type0", u"t"}},
         u"[General]\r\nCount=1\r\n\r\n[Program0]\r\nName=ab\0cd\r\nPath=\r\nParam=\r\nMode=0\r\nType=t\r\n"s},
        {"the last line is read without a line ending, and is given one before new lines",
         u"[General]\r\nCount=1\r\nName0=a\r\n[Other]\r\nk=v",
         {{u"General", u"Name0", u"a"}, {u"Other", u"k", u"v"}},
         u"[General]\r\nCount=1\r\n[Other]\r\nk=v\r\n\r\n" + named(u"0", u"a", u"\r\n")},
        {"the odd last byte of UTF-16 is no text: it stays last",
         u"[General]\r\nCount=1\r\nName0=a\r\n",
         {{u"General", u"Name0", u"a"}},
         u"[General]\r\nCount=1\r\n\r\n" + named(u"0", u"a", u"\r\n"),
         true},
        {"blanks around a section name are no part of it; blanks inside are",
         u"[ General\t]\r\nCount=2\r\nName0=a\r\nName1=b\r\n[\tOther  Name ]\r\nk=1\r\n[ Program1 ]\r\nName=old\r\n",
         {{u"General", u"Name0", u"a"},
          {u"Other  Name", u"k", u"1"},
          {u"Other Name", u"k", std::nullopt},
          {u"Program1", u"Name", u"old"}},
         u"[ General\t]\r\nCount=2\r\n[\tOther  Name ]\r\nk=1\r\n[ Program1 ]\r\nName=b\r\nPath=\r\nParam=\r\n"
         u"Mode=0\r\nType=\r\n\r\n" + named(u"0", u"a", u"\r\n")},
        {"a header is named up to its last ']'; a '[' line without one is a key line",
         u"[General]\r\nCount=1\r\nName0=a\r\n[Sec]tion] x\r\nk=1\r\n[Unclosed\r\nj=2\r\n",
         {{u"Sec]tion", u"k", u"1"}, {u"Sec]tion", u"j", u"2"}, {u"Unclosed", u"j", std::nullopt}},
         u"[General]\r\nCount=1\r\n[Sec]tion] x\r\nk=1\r\n[Unclosed\r\nj=2\r\n\r\n" + named(u"0", u"a", u"\r\n")},
    };
}

// Each row in every encoding that can hold it: 8-bit text where it is ASCII
// (which every code page spells alike), UTF-8 with a byte order mark,
// UTF-16 little- and big-endian; an odd byte after UTF-16.
inline std::vector<GrammarFile> GrammarFilesOf(const GrammarRule& rule) {
    const bool ascii = std::all_of(rule.file.begin(), rule.file.end(), [](char16_t c) { return c < 0x80; });
    std::vector<GrammarFile> files;
    const struct {
        const char* name;
        TextEncoding encoding;
        const char* bom;
    } encodings[] = {{"8-bit", TextEncoding::EightBit, ""},
                     {"UTF-8", TextEncoding::Utf8WithBom, "\xEF\xBB\xBF"},
                     {"UTF-16LE", TextEncoding::Utf16LeWithBom, "\xFF\xFE"},
                     {"UTF-16BE", TextEncoding::Utf16BeWithBom, "\xFE\xFF"}};
    for (const auto& encoding : encodings) {
        const bool utf16 = CodeUnitSize(encoding.encoding) == 2;
        if ((encoding.encoding == TextEncoding::EightBit && !ascii) || (rule.utf16Only && !utf16)) continue;
        const std::string odd = rule.utf16Only ? "\x41" : "";
        files.push_back({std::string(rule.rule) + ", " + encoding.name,
                         encoding.bom + EncodeText(rule.file, encoding.encoding) + odd,
                         encoding.bom + EncodeText(rule.converted, encoding.encoding) + odd});
    }
    return files;
}
