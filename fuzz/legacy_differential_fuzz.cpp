// The INI layer against the one it replaced (ini/legacy_ini_file.*), on the
// same bytes with the same edits: every read must agree and the saved bytes
// must be the same. The first input byte picks the edits: a sequence steered
// by the last bytes, or the conversion of the 0.12 layout, run through each.
// Temporary: removed with the old layer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "fuzz_support.h"
#include "ini/ini_file.h"
#include "ini/legacy_ini_file.h"

namespace {

// Asks both layers for one key in three ways. The text default tells apart what the stored text
// cannot: the lines "Path" and "Path=" both store an empty text, but the first reads as "-" and
// the second as empty.
void RequireSameRead(const IniFile& ours, const legacy_ini::IniFile& old, std::u16string_view section,
                     std::u16string_view key) {
    SetCheckContext(section, key);
    const auto stored = FindIniStoredText(ours, section, key);
    const auto oldStored = legacy_ini::FindIniStoredText(old, section, key);
    Require(stored.has_value() == oldStored.has_value(), "present in both or neither");
    if (stored) RequireSameText(*stored, *oldStored, "the same stored text");
    RequireSameText(ReadIniText(ours, section, key, u"-"), legacy_ini::ReadIniText(old, section, key, u"-"),
                    "the same text read");
    // An empty value gives 7, while one that does not start with a number, such as "x", gives 0.
    Require(ReadIniInteger(ours, section, key, 7) == legacy_ini::ReadIniInteger(old, section, key, 7),
            "the same integer read");
}

// Index 12 after "Name" gives "Name12", without leading zeros. With an empty prefix the result is
// plain decimal text, which is how Mode values are made.
std::u16string Indexed(std::u16string_view prefix, std::int32_t index) {
    std::u16string name(prefix);
    for (const char digit : std::to_string(index)) name += static_cast<char16_t>(digit);
    return name;
}

// The conversion as it was written against the old layer.
void ConvertWithOldLayer(legacy_ini::IniFile& file) {
    const std::int32_t count = legacy_ini::ReadIniInteger(file, u"General", u"Count", 0);
    if (count > MaximumProgramCount) return;
    bool old = false;
    if (count <= 0) {
        for (const char16_t* column : {u"Column1", u"Column2", u"Column3"})
            old = old || legacy_ini::FindIniStoredText(file, u"Settings", column).has_value();
    } else {
        // With entries, a single name decides: Name0 for a count of 1, Name1 for a count of 2 or
        // more. If it is absent or reads as empty, the file is left alone, whatever its columns
        // hold.
        old = !legacy_ini::ReadIniText(file, u"General", Indexed(u"Name", count >= 2 ? 1 : 0), u"").empty();
    }
    if (!old) return;
    for (const char16_t* column : {u"Column1", u"Column2", u"Column3"}) legacy_ini::RemoveIniKey(file, u"Settings", column);
    for (std::int32_t n = 0; n < count; ++n) {
        std::u16string values[5];
        const char16_t* oldKeys[] = {u"Name", u"Editor", u"Param", u"Mode", u"Type"};
        const char16_t* newKeys[] = {u"Name", u"Path", u"Param", u"Mode", u"Type"};
        for (int k = 0; k < 5; ++k) {
            const std::u16string key = Indexed(oldKeys[k], n);
            // Mode becomes the integer it reads as, so 0x1F turns into 31 and an absent Mode into
            // 0. The others move as stored, quotes included; an absent one becomes empty, and its
            // new key is still written.
            values[k] = k == 3 ? Indexed(u"", legacy_ini::ReadIniInteger(file, u"General", key, 0))
                               : legacy_ini::FindIniStoredText(file, u"General", key).value_or(u"");
            legacy_ini::RemoveIniKey(file, u"General", key);
        }
        // All five old keys are read and removed before the first new one is written. The two key
        // arrays pair up by position: Editor0 goes to Path in [Program0].
        for (int k = 0; k < 5; ++k) legacy_ini::WriteIniText(file, Indexed(u"Program", n), newKeys[k], values[k]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte is read below to choose the kind of edits, so there must be one; the rest is
    // the file.
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    IniFile ours = ParseIniFile(input);
    legacy_ini::IniFile old = legacy_ini::ParseIniFile(input);
    Require(SerializeIniFile(ours) == input, "an unedited file saves byte for byte");

    // Names taken from the file let edits hit keys that exist. The fixed names added below keep
    // both pools from being empty, which the size() - 1 in the picks relies on.
    std::vector<std::u16string> sections = ListIniSections(ours, 8);
    std::vector<std::u16string> keys;
    for (const IniKeyName& key : ListIniKeys(ours, 12)) keys.push_back(key.key);
    for (const char16_t* name : {u"General", u"Settings", u"Program0", u"pROGRAM1", u"", u" General", u"Gen\u00C9ral"})
        sections.push_back(name);
    for (const char16_t* name : {u"Count", u"Name0", u"NAME1", u"Mode0", u"", u"two words", u" Count", u"\u00E9t\u00C9"})
        keys.push_back(name);
    const std::vector<std::u16string> values = {u"", u"\"\"", u"\" -a \"", u"x", u"a;b=c", u"0x1F", u"caf\u00E9",
                                                u"  padded  ", std::u16string(300, u'v')};

    if (data[0] % 4 == 0) {
        // The conversion, through each layer.
        const std::int32_t count = ReadIniInteger(ours, u"General", u"Count", 0);
        // Counts from 2001 up to the limit are skipped. Those above it go on, since
        // ConvertWithOldLayer returns on them before any edit.
        if (count > 2000 && count <= MaximumProgramCount) return 0;
        ConvertLayout(ours);
        ConvertWithOldLayer(old);
    } else {
        FuzzedDataProvider steering(data + 1, size - 1);
        for (int edit = 0; edit < 48 && steering.remaining_bytes() > 0; ++edit) {
            const std::u16string& section = sections[steering.ConsumeIntegralInRange<std::size_t>(0, sections.size() - 1)];
            const std::u16string& key = keys[steering.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
            SetCheckContext(section, key);
            switch (steering.ConsumeIntegralInRange(0, 2)) {
                case 0: RequireSameRead(ours, old, section, key); break;
                case 1:
                    // Printed before the call, so the last line of the trace names the edit under
                    // way if it crashes.
                    if (std::getenv("DROVIK_FUZZ_TRACE")) std::fprintf(stderr, "remove %s\n", CheckContext().c_str());
                    Require(RemoveIniKey(ours, section, key) == legacy_ini::RemoveIniKey(old, section, key),
                            "a removal finds the same");
                    break;
                default: {
                    const std::u16string& value = values[steering.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1)];
                    // A carriage return or line feed in a name would split the line written for
                    // it. The edit is then skipped, though its value has already been drawn from
                    // the steering bytes.
                    if (key.find_first_of(u"\r\n") != std::u16string::npos || section.find_first_of(u"\r\n") != std::u16string::npos)
                        break;
                    if (std::getenv("DROVIK_FUZZ_TRACE")) std::fprintf(stderr, "write %s\n", CheckContext().c_str());
                    WriteIniText(ours, section, key, value);
                    legacy_ini::WriteIniText(old, section, key, value);
                    RequireSameRead(ours, old, section, key);
                }
            }
        }
    }
    Require(IsIniFileChanged(ours) == old.isChanged, "both changed or neither");
    if (SerializeIniFile(ours) != legacy_ini::SerializeIniFile(old)) {
        SetCheckContext(u"saved", u"");
        RequireSameText(DecodeUtf8Lossless(SerializeIniFile(ours)), DecodeUtf8Lossless(legacy_ini::SerializeIniFile(old)),
                        "the same bytes saved");
    }
    // Pairs that no edit touched are read too, which shows an edit that disturbed another key.
    for (const std::u16string& section : sections)
        for (const std::u16string& key : keys) RequireSameRead(ours, old, section, key);
    // Listing the edited file reaches keys outside the pools, such as those in a converted
    // [Program5].
    for (const IniKeyName& key : ListIniKeys(ours, 64)) RequireSameRead(ours, old, key.section, key.key);
    return 0;
}
