// The built program on damaged or strange configuration files, run as a user
// runs it. Each case must end with one clear box and exit status 0, without
// crashing or hanging, and lose nothing. "Nothing lost" means one of two
// things, stated for each case:
//   Kept: "Drovik.ini" is exactly as it was (bytes, or what stands in its
//     place: a folder with its content, a link with its target, a FIFO, a
//     file with its permissions), no backup is made and no file is added.
//   Converted: the backup holds the original bytes; "Drovik.ini" is the
//     conversion of the original; every value moved to a [ProgramN] section
//     reads back exactly as it read from its old key; and every line that is
//     not one of the removed keys is still there, byte for byte, in order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "linux_test_support.h"
#include "run/update_run.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string ProgramName = "drovik-ini-updater";

enum class Placed { Bytes, Folder, DanglingLink, Unreadable, Fifo };
enum class Effect { Kept, Converted };

struct BadInput {
    std::string name;
    Placed placed;
    std::string bytes;  // the file's content, for Bytes and Unreadable
    std::u16string_view box;
    Effect effect;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

std::string OldLayout() { return ReadFixture("faults/old-layout.ini"); }

std::string WithCount(const std::string& count) {
    std::string text = OldLayout();
    const std::string line = "Count=3\r\n";
    text.replace(text.find(line), line.size(), "Count=" + count + "\r\n");
    return text;
}

// A fixed seed gives the same bytes on every machine: the engine's output is
// defined by the standard, unlike its distributions.
std::string RandomBytes(std::size_t size) {
    std::mt19937 engine(20240611);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
    return bytes;
}

std::string WithLongValue() {
    std::string text = OldLayout();
    const std::string line = "Param1=\r\n";
    text.replace(text.find(line), line.size(), "Param1=" + std::string(10 << 20, 'v') + "\r\n");
    return text;
}

std::string WithLongLastLine() { return OldLayout() + "; " + std::string(10 << 20, 'c'); }

std::vector<BadInput> BadInputs() {
    return {
        // No section at all: neither layout, so it cannot be updated.
        {"EmptyFile", Placed::Bytes, "", UpdateFailedText, Effect::Kept},
        // Read as the platform reads a file without a byte order mark: no
        // section at all is in there, so there is nothing to convert or keep.
        {"RandomBytes", Placed::Bytes, RandomBytes(64 * 1024), UpdateFailedText, Effect::Kept},
        {"Utf16LeWithoutBom", Placed::Bytes, ReadFixture("bad-input/utf16le-no-bom.ini"), UpdateFailedText,
         Effect::Kept},
        {"Utf16BeWithoutBom", Placed::Bytes, ReadFixture("bad-input/utf16be-no-bom.ini"), UpdateFailedText,
         Effect::Kept},
        {"NulBytesInsideLines", Placed::Bytes, ReadFixture("bad-input/nul-bytes.ini"), CompletedText,
         Effect::Converted},
        {"Utf8BomAlone", Placed::Bytes, "\xEF\xBB\xBF", UpdateFailedText, Effect::Kept},
        {"Utf16LeBomAlone", Placed::Bytes, "\xFF\xFE", UpdateFailedText, Effect::Kept},
        {"Utf16BeBomAlone", Placed::Bytes, "\xFE\xFF", UpdateFailedText, Effect::Kept},
        {"Utf32LeBomAlone", Placed::Bytes, std::string("\xFF\xFE\0\0", 4), UpdateFailedText, Effect::Kept},
        {"Utf32BeBomAlone", Placed::Bytes, std::string("\0\0\xFE\xFF", 4), UpdateFailedText, Effect::Kept},
        {"ValueOf10MiB", Placed::Bytes, WithLongValue(), CompletedText, Effect::Converted},
        {"LastLineOf10MiBWithoutLineEnd", Placed::Bytes, WithLongLastLine(), CompletedText, Effect::Converted},
        // A Count beyond any real list is refused before anything is touched.
        {"Count2147483647", Placed::Bytes, WithCount("2147483647"), UpdateFailedText, Effect::Kept},
        {"Count0x7fffffff", Placed::Bytes, WithCount("0x7fffffff"), UpdateFailedText, Effect::Kept},
        {"Count99999999999", Placed::Bytes, WithCount("99999999999"), UpdateFailedText, Effect::Kept},
        // Wrapping to a negative number, or no number at all, moves no entry;
        // only the obsolete columns go.
        {"Count2147483648", Placed::Bytes, WithCount("2147483648"), CompletedText, Effect::Converted},
        {"CountMinus1", Placed::Bytes, WithCount("-1"), CompletedText, Effect::Converted},
        {"CountAbc", Placed::Bytes, WithCount("abc"), CompletedText, Effect::Converted},
        // Reading stops at 'e': one entry moves, the others stay where they are.
        {"Count1e9", Placed::Bytes, WithCount("1e9"), CompletedText, Effect::Converted},
        // The first [General] is the one read; the second stays as it is.
        {"GeneralTwice", Placed::Bytes, ReadFixture("bad-input/general-twice.ini"), CompletedText, Effect::Converted},
        {"GeneralTwiceWithEntriesInTheSecond", Placed::Bytes,
         ReadFixture("bad-input/general-twice-entries-in-second.ini"), AlreadyUpdatedText, Effect::Kept},
        {"Folder", Placed::Folder, "", NotFoundText, Effect::Kept},
        // A name that is there but leads to nothing readable is not "not
        // found": the reason says what stands in the way.
        {"DanglingSymbolicLink", Placed::DanglingLink, "", UpdateFailedText, Effect::Kept},
        {"Unreadable", Placed::Unreadable, OldLayout(), UpdateFailedText, Effect::Kept},
        {"Fifo", Placed::Fifo, "", NotFoundText, Effect::Kept},
    };
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::u16string Indexed(std::u16string_view prefix, std::int32_t index) {
    return std::u16string(prefix) + U16(std::to_string(index));
}

// Lines with their line endings, split after each '\n'.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t newline = text.find('\n', begin);
        const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return lines;
}

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The name of a key line or a section header as the reader compares it:
// blanks around it dropped, cut at a NUL, letter case folded.
std::string ComparedName(std::string name) {
    name = name.substr(0, name.find('\0'));
    const auto first = name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return Lowered(name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1));
}

// Lines the conversion may remove: the three columns of [Settings] and the
// indexed keys of entries below Count in [General].
bool IsRemovableLine(const std::string& section, const std::string& line, std::int32_t count) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = ComparedName(line.substr(0, equals));
    if (section == "settings") return key == "column1" || key == "column2" || key == "column3";
    if (section != "general") return false;
    for (const std::string prefix : {"name", "editor", "param", "mode", "type"})
        for (std::int32_t n = 0; n < count; ++n)
            if (key == prefix + std::to_string(n)) return true;
    return false;
}

void CheckConvertedLosingNothing(const std::string& original, const std::string& after) {
    EXPECT_TRUE(after == ConvertWholeFile(original).bytes) << "Drovik.ini is not the conversion of the original";

    const std::string& before = original;
    const std::string& converted = after;
    const std::int32_t count = ReadIniInteger(before, u"General", u"Count", 0);
    EXPECT_EQ(ReadIniInteger(converted, u"General", u"Count", 0), count);
    const struct {
        std::u16string_view oldPrefix, newKey;
    } moves[] = {{u"Name", u"Name"}, {u"Editor", u"Path"}, {u"Param", u"Param"}, {u"Type", u"Type"}};
    for (std::int32_t n = 0; n < count; ++n) {
        SCOPED_TRACE("entry " + std::to_string(n));
        const std::u16string section = Indexed(u"Program", n);
        for (const auto& move : moves) {
            const std::u16string oldKey = Indexed(move.oldPrefix, n);
            EXPECT_EQ(ReadIniText(converted, section, move.newKey, u"\x1F"), ReadIniText(before, u"General", oldKey, u""))
                << U8(oldKey);
            EXPECT_EQ(FindIniStoredText(converted, section, move.newKey).value_or(u"\x1F"),
                      FindIniStoredText(before, u"General", oldKey).value_or(u""))
                << U8(oldKey);
            EXPECT_FALSE(FindIniStoredText(converted, u"General", oldKey)) << U8(oldKey) << " is still in [General]";
        }
        EXPECT_EQ(ReadIniInteger(converted, section, u"Mode", 0x7A7A7A7A),
                  ReadIniInteger(before, u"General", Indexed(u"Mode", n), 0));
        EXPECT_FALSE(FindIniStoredText(converted, u"General", Indexed(u"Mode", n)));
    }

    // Every line that is not a removed key survives, byte for byte and in order.
    const std::vector<std::string> afterLines = LinesOf(after);
    std::size_t next = 0;
    std::string section;
    for (const std::string& line : LinesOf(original)) {
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[' && line.rfind(']') != std::string::npos)
            section = ComparedName(line.substr(first + 1, line.rfind(']') - first - 1));
        if (IsRemovableLine(section, line, count)) continue;
        // The last line may have gained the line ending that new lines need after it.
        while (next < afterLines.size() && afterLines[next] != line &&
               afterLines[next].compare(0, line.size(), line) != 0)
            ++next;
        EXPECT_LT(next, afterLines.size()) << "a line was lost or moved: " << line.substr(0, 200);
        if (next == afterLines.size()) return;
        ++next;
    }
}

struct BadInputTest : testing::TestWithParam<BadInput> {
    fs::path folder;
    bool asNobody = false;

    void SetUp() override {
        folder = MakeScratchFolder("bad-input");
        ASSERT_FALSE(folder.empty());
        // The program lies beside its "Drovik.ini", as a user places it.
        fs::copy_file(DROVIK_UPDATER_PROGRAM, folder / ProgramName);
    }

    void TearDown() override {
        RemoveScratchFolder(folder);
    }

    void Place(const BadInput& input) {
        const fs::path file = folder / "Drovik.ini";
        switch (input.placed) {
            case Placed::Bytes: WriteFile(file, input.bytes); break;
            case Placed::Folder:
                fs::create_directory(file);
                WriteFile(file / "inside.txt", "kept");
                break;
            case Placed::DanglingLink: fs::create_symlink("missing/Drovik.ini", file); break;
            case Placed::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
            case Placed::Unreadable:
                WriteFile(file, input.bytes);
                fs::permissions(file, fs::perms::none);
                // Root reads anything: the program then runs as an ordinary
                // user, who owns the folder but may not read the file.
                if (::geteuid() == 0) {
                    asNobody = true;
                    ASSERT_EQ(::chown(folder.c_str(), NobodyUserId, NobodyGroupId), 0);
                    ASSERT_EQ(::chown(file.c_str(), NobodyUserId, NobodyGroupId), 0);
                }
                break;
        }
    }

    void CheckKept(const BadInput& input) {
        const fs::path file = folder / "Drovik.ini";
        switch (input.placed) {
            case Placed::Bytes: EXPECT_TRUE(ReadIfPresent(file) == input.bytes) << "Drovik.ini was changed"; break;
            case Placed::Folder:
                EXPECT_TRUE(fs::is_directory(file));
                EXPECT_EQ(ReadIfPresent(file / "inside.txt"), "kept");
                break;
            case Placed::DanglingLink:
                EXPECT_TRUE(fs::is_symlink(file));
                EXPECT_EQ(fs::read_symlink(file), "missing/Drovik.ini");
                EXPECT_FALSE(fs::exists(folder / "missing"));
                break;
            case Placed::Fifo: EXPECT_TRUE(fs::is_fifo(file)); break;
            case Placed::Unreadable:
                EXPECT_EQ(fs::status(file).permissions(), fs::perms::none);
                fs::permissions(file, fs::perms::owner_read);
                EXPECT_TRUE(ReadIfPresent(file) == input.bytes) << "Drovik.ini was changed";
                break;
        }
    }
};

TEST_P(BadInputTest, EndsWithOneClearBoxAndLosesNothing) {
    const BadInput& input = GetParam();
    Place(input);
    const std::set<std::string> namesBefore = NamesIn(folder);

    const ProgramRun run =
        RunProgram((folder / ProgramName).string(), folder.string(), "ok\n\n", {}, asNobody, std::chrono::seconds(60));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut) << "the program hung";
    ASSERT_TRUE(run.exited) << "the program was ended by signal " << run.signal;
    EXPECT_EQ(run.exitStatus, 0);

    EXPECT_EQ(Occurrences(run.output, U8(ConfirmText)), 1u) << run.output;
    for (const std::u16string_view box : {CancelledText, NotFoundText, AlreadyUpdatedText, CompletedText,
                                          UpdateFailedText})
        EXPECT_EQ(Occurrences(run.output, U8(box)), box == input.box ? 1u : 0u) << run.output.substr(0, 2000);

    if (input.effect == Effect::Kept) {
        CheckKept(input);
        EXPECT_EQ(NamesIn(folder), namesBefore) << "a file was added or removed";
        return;
    }
    const std::optional<std::string> after = ReadIfPresent(folder / "Drovik.ini");
    ASSERT_TRUE(after);
    EXPECT_NE(*after, input.bytes);
    EXPECT_TRUE(ReadIfPresent(folder / "Drovik.ini.v012") == input.bytes) << "the backup is not the original";
    std::set<std::string> namesAfter = namesBefore;
    namesAfter.insert("Drovik.ini.v012");
    EXPECT_EQ(NamesIn(folder), namesAfter);
    CheckConvertedLosingNothing(input.bytes, *after);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, testing::ValuesIn(BadInputs()),
                         [](const testing::TestParamInfo<BadInput>& run) { return run.param.name; });

}  // namespace
