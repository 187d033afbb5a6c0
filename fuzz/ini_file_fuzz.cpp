// Fuzzes the reads of an INI file's bytes. The input is an INI file in any
// encoding; its last bytes also pick the names read.
//
// What must hold:
// - no read crashes, whatever the bytes and names;
// - a read as text is the stored value with one pair of quotes dropped (by
//   a quote rule of the fuzzer's own), or the default for a key line without
//   '=' or an absent key; a read as an integer of an absent key is the default;
// - a name asked with blanks around it, or in another case of ASCII letters,
//   reads as the name itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ini/ini_file.h"

namespace {

constexpr std::size_t MaximumNamesFromFile = 12;
constexpr std::size_t MaximumReads = 48;

struct NamePools {
    std::vector<std::u16string> sections;
    std::vector<std::u16string> keys;
};

void AddWithCaseVariants(std::vector<std::u16string>& pool, const std::u16string& name) {
    pool.push_back(name);
    pool.push_back(AsciiUpper(name));
    pool.push_back(AsciiLower(name));
}

NamePools CollectNames(std::string_view file) {
    NamePools pools;
    for (const std::u16string& section : ListIniSections(file, MaximumNamesFromFile))
        AddWithCaseVariants(pools.sections, section);
    for (const IniKeyName& key : ListIniKeys(file, MaximumNamesFromFile)) AddWithCaseVariants(pools.keys, key.key);
    // Names the updater uses, and awkward ones: empty, quoted, blanks inside
    // and around, letters outside ASCII.
    for (const char16_t* name : {u"General", u"Settings", u"Program0", u"pROGRAM1", u"", u"\"General\"", u"'q'",
                                 u"two words", u" General", u"General ", u"Gen\u00C9ral", u"a]b"})
        pools.sections.push_back(name);
    for (const char16_t* name : {u"Count", u"Name0", u"NAME1", u"Editor0", u"Mode0", u"Path", u"", u"\"Name\"",
                                 u"'k'", u"two words", u" Count", u"Count ", u"\u00E9t\u00C9"})
        pools.keys.push_back(name);
    return pools;
}

const std::u16string& Pick(FuzzedDataProvider& steering, const std::vector<std::u16string>& pool) {
    return pool[steering.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    const NamePools pools = CollectNames(file);
    // Integers come from the end of the input, so the reads are steered by
    // the last bytes while the file is read from the first.
    FuzzedDataProvider steering(data, size);
    for (std::size_t read = 0; read < MaximumReads && steering.remaining_bytes() > 0; ++read) {
        const std::u16string& section = Pick(steering, pools.sections);
        const std::u16string& key = Pick(steering, pools.keys);
        SetCheckContext(section, key);
        const auto stored = FindIniStoredText(file, section, key);
        const std::u16string text = ReadIniText(file, section, key, u"default");
        // An empty stored text may also be a key line without '=', which reads as the default.
        if (!stored || !stored->empty())
            RequireSameText(text, stored ? ReadableText(*stored) : u"default", "a read drops one pair of quotes");
        else
            Require(text.empty() || text == u"default", "an empty key reads empty or as the default");
        if (!stored) Require(ReadIniInteger(file, section, key, -7) == -7, "an absent key reads as the default");

        const std::u16string padded = u" " + AsciiUpper(section) + u"\t", paddedKey = u"\t" + AsciiLower(key) + u" ";
        Require(FindIniStoredText(file, padded, paddedKey) == stored, "blanks around a name and letter case do not count");
    }
    return 0;
}
