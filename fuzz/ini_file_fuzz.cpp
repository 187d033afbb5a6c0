// Fuzzes the INI layer. The input is an INI file in any encoding; its last
// bytes also steer a sequence of reads, removals and writes.
//
// What must hold:
// - parsed and saved without edits, the file comes back byte for byte;
// - no sequence of edits crashes;
// - after a write, the key holds the text written and reads it back as a
//   reader sees it (one pair of quotes dropped);
// - after every edit, the saved bytes parse again into a file that reads the
//   same as the one in memory, for every name tried.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "ini/ini_file.h"

namespace {

constexpr std::size_t MaximumNamesFromFile = 12;
constexpr std::size_t MaximumEdits = 48;

struct NamePools {
    std::vector<std::u16string> sections;
    std::vector<std::u16string> keys;
    std::vector<std::u16string> values;  // stored texts, as written after '='
};

void AddWithCaseVariants(std::vector<std::u16string>& pool, const std::u16string& name) {
    pool.push_back(name);
    pool.push_back(AsciiUpper(name));
    pool.push_back(AsciiLower(name));
}

// A line cannot hold a line ending: where a file's lines end at a carriage
// return alone, a name or value with one would read as two lines.
bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != std::u16string_view::npos; }

// A key whose name starts with '[' or ';' cannot be written as a key line:
// the line would read as a section header or a comment.
bool IsWritableKeyName(std::u16string_view name) {
    return !HasLineBreak(name) && (name.empty() || (name.front() != u'[' && name.front() != u';'));
}

NamePools CollectNames(const IniFile& file) {
    NamePools pools;
    for (const std::u16string& section : ListIniSections(file, MaximumNamesFromFile))
        AddWithCaseVariants(pools.sections, section);
    for (const IniKeyName& key : ListIniKeys(file, MaximumNamesFromFile)) {
        if (IsWritableKeyName(key.key)) AddWithCaseVariants(pools.keys, key.key);
        if (const auto stored = FindIniStoredText(file, key.section, key.key)) pools.values.push_back(*stored);
    }
    // Names the updater uses, and awkward ones: empty, quoted, blanks inside
    // and around, letters outside ASCII.
    for (const char16_t* name : {u"General", u"Settings", u"Program0", u"pROGRAM1", u"", u"\"General\"", u"'q'",
                                 u"two words", u" General", u"General ", u"Gen\u00C9ral", u"a]b"})
        pools.sections.push_back(name);
    for (const char16_t* name : {u"Count", u"Name0", u"NAME1", u"Editor0", u"Mode0", u"Path", u"", u"\"Name\"",
                                 u"'k'", u"two words", u" Count", u"Count ", u"\u00E9t\u00C9"})
        pools.keys.push_back(name);
    for (const char16_t* value : {u"", u"\"\"", u"''", u"\" -a \"", u"'x'", u"\"unbalanced", u"a;b=c", u"0x1F",
                                  u"-12", u"[NotASection]", u"\"a\"b\"", u"caf\u00E9 \u4E2D", u"\U0001F600"})
        pools.values.push_back(value);
    pools.values.push_back(std::u16string(300, u'v'));
    return pools;
}

const std::u16string& Pick(FuzzedDataProvider& steering, const std::vector<std::u16string>& pool) {
    return pool[steering.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)];
}

void RequireSameReads(const IniFile& expected, const IniFile& actual, std::u16string_view section,
                      std::u16string_view key, const char* what) {
    const auto expectedStored = FindIniStoredText(expected, section, key);
    const auto actualStored = FindIniStoredText(actual, section, key);
    Require(expectedStored.has_value() == actualStored.has_value(), what);
    if (expectedStored) RequireSameText(*actualStored, *expectedStored, what);
    RequireSameText(ReadIniText(actual, section, key, u"-"), ReadIniText(expected, section, key, u"-"), what);
    Require(ReadIniInteger(actual, section, key, 7) == ReadIniInteger(expected, section, key, 7), what);
}

// The saved bytes parse into a file that reads as the one in memory, for
// every name edited and every key either file holds.
void RequireSameAfterReload(const IniFile& file, std::vector<IniKeyName> names) {
    const std::string saved = SerializeIniFile(file);
    const IniFile reloaded = ParseIniFile(saved);
    Require(SerializeIniFile(reloaded) == saved, "a saved file saves again byte for byte");
    for (const IniFile* listed : {&file, &reloaded})
        for (IniKeyName& key : ListIniKeys(*listed, static_cast<std::size_t>(-1))) names.push_back(std::move(key));
    for (const IniKeyName& name : names) {
        SetCheckContext(name.section, name.key);
        RequireSameReads(file, reloaded, name.section, name.key, "the saved file reads as the one in memory");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    IniFile file = ParseIniFile(input);
    Require(SerializeIniFile(file) == input, "an unedited file saves byte for byte");
    Require(!IsIniFileChanged(file), "parsing alone changes nothing");

    const NamePools pools = CollectNames(file);
    // Integers come from the end of the input, so the edits are steered by
    // the last bytes while the file is read from the first.
    FuzzedDataProvider steering(data, size);
    std::vector<IniKeyName> edited;
    // DROVIK_FUZZ_TRACE=1 lists the edits, to follow a failing input.
    static const bool tracing = std::getenv("DROVIK_FUZZ_TRACE") != nullptr;
    for (std::size_t edit = 0; edit < MaximumEdits && steering.remaining_bytes() > 0; ++edit) {
        const std::u16string& section = Pick(steering, pools.sections);
        const std::u16string& key = Pick(steering, pools.keys);
        SetCheckContext(section, key);
        edited.push_back({section, key});
        const int operation = steering.ConsumeIntegralInRange(0, 2);
        if (tracing) std::fprintf(stderr, "%s %s\n", operation == 0 ? "read" : operation == 1 ? "remove" : "write",
                                  CheckContext().c_str());
        switch (operation) {
            case 0: {
                const auto stored = FindIniStoredText(file, section, key);
                const std::u16string text = ReadIniText(file, section, key, u"default");
                // An empty stored text may also be a key line without '=', which reads as the default.
                if (!stored || !stored->empty())
                    RequireSameText(text, stored ? ReadableText(*stored) : u"default", "a read drops one pair of quotes");
                else
                    Require(text.empty() || text == u"default", "an empty key reads empty or as the default");
                ReadIniInteger(file, section, key, -1);
                break;
            }
            case 1: {
                const bool wasPresent = FindIniStoredText(file, section, key).has_value();
                Require(RemoveIniKey(file, section, key) == wasPresent, "a removal finds the key a read finds");
                break;
            }
            default: {
                const std::u16string& value = Pick(steering, pools.values);
                if (!IsWritableKeyName(key) || HasLineBreak(section) || HasLineBreak(value)) break;
                if (tracing) std::fprintf(stderr, "  value \"%s\"\n", ShowText(value).c_str());
                WriteIniText(file, section, key, value);
                const auto stored = FindIniStoredText(file, section, key);
                Require(stored.has_value(), "a written key is present");
                RequireSameText(*stored, value, "a written key holds the text written");
                RequireSameText(ReadIniText(file, section, key, u"default"), ReadableText(value),
                                "a written key reads back as written");
                const IniFile reloaded = ParseIniFile(SerializeIniFile(file));
                RequireSameReads(file, reloaded, section, key, "a written key reads the same once saved");
                break;
            }
        }
    }
    RequireSameAfterReload(file, std::move(edited));
    return 0;
}
