// Small helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/layout_conversion.h"
#include "ini/ini_file.h"
#include "ini/text_encoding.h"
#include "os/os.h"

// A fixture file's exact bytes.
inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(DROVIK_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::u16string U16(std::string_view utf8) { return DecodeUtf8Lossless(utf8); }
inline std::string U8(std::u16string_view text) { return EncodeUtf8Lossless(text); }

// A file's bytes, or nothing when no regular file is there.
inline std::optional<std::string> ReadIfPresent(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file's bytes converted in place, for the tests of the run's file
// operations, which compare what the run saved with what the conversion
// gives. The conversion itself goes through the bytes (ConvertLayout).
struct IniFile {
    std::string bytes;
};
inline IniFile ParseIniFile(std::string bytes) { return {std::move(bytes)}; }
inline std::string SerializeIniFile(const IniFile& file) { return file.bytes; }
inline LayoutOutcome ConvertLayout(IniFile& file) {
    const LayoutConversion conversion = ConvertLayout(file.bytes);
    if (conversion.outcome == LayoutOutcome::Converted) file.bytes = ConvertedBytes(conversion);
    return conversion.outcome;
}
inline std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                                  std::u16string_view defaultText) {
    return ReadIniText(file.bytes, section, key, defaultText);
}
inline std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                                   std::int32_t defaultValue) {
    return ReadIniInteger(file.bytes, section, key, defaultValue);
}
inline std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                       std::u16string_view key) {
    return FindIniStoredText(file.bytes, section, key);
}

// For the fault tests of the backup's copy, which copies in pieces.
inline const std::string EarlierBackup = "; an earlier backup\r\n[General]\r\nCount=0\r\n";

// Text lines that differ from one another, so that a piece lost, repeated
// or moved shows, cut at `size` bytes.
inline std::string NumberedLines(std::size_t size) {
    std::string bytes;
    bytes.reserve(size + 32);
    for (long line = 0; bytes.size() < size; ++line) bytes += "Name" + std::to_string(line) + "=a\tb\xFF\r\n";
    bytes.resize(size);
    return bytes;
}

inline constexpr std::size_t SeveralPiecesAndAPart = 2 * FileCopyPieceSize + FileCopyPieceSize / 2;

// Where a call comes in a run's list of the calls it made, counted from 1:
// its first time after call `after`, or its last time; 0 when it is not there.
inline long FirstCall(const std::vector<std::string>& calls, const std::string& name, long after = 0) {
    const auto found = std::find(calls.begin() + after, calls.end(), name);
    return found == calls.end() ? 0 : static_cast<long>(found - calls.begin()) + 1;
}
inline long LastCall(const std::vector<std::string>& calls, const std::string& name) {
    const auto found = std::find(calls.rbegin(), calls.rend(), name);
    return found == calls.rend() ? 0 : static_cast<long>(calls.rend() - found);
}

// A change another program makes to the source of a copy while the copy
// holds it open, which each OS's test makes with its own calls: `cut` bytes
// taken off its end, `added` put after it, or its first byte made `first`.
struct SourceChange {
    const char* name;
    bool changesSize;
    std::u16string_view reason;  // what a copy that must fail says
    std::size_t cut;
    const char* added;
    char first;
};
inline const SourceChange SourceChanges[] = {
    {"grows by a line", true, CopySourceChangedReason, 0, "Name9=x\r\n", '\0'},
    {"is cut short by a byte", true, CopySourceChangedReason, 1, "", '\0'},
    {"has its first byte changed", false, CopyDiffersReason, 0, "", '#'},
};

// The calls at which a copy takes the source's size, first reads it, reads
// it again to compare, and takes its size once more.
struct CopyMoments {
    long sizeTaken, firstRead, firstReadAgain, sizeTakenAgain;
};

// What a copy must have done when its source changed before call k. Once
// its size has been taken, a change of size before the copy has been proved
// fails the copy; a change to what was already copied, before it is read
// again, fails it too. Whatever the moment, a copy reported done is the file
// as it was or as it became, whole, and a failed one leaves the earlier
// backup and says why.
template <typename CopyRun>
void ExpectCopyOfChangedSource(const CopyRun& run, const std::string& bytes, const SourceChange& change,
                               const CopyMoments& at, long k) {
    const bool mustFail = change.changesSize ? (k > at.sizeTaken && k <= at.sizeTakenAgain)
                                             : (k > at.firstRead && k <= at.firstReadAgain);
    if (mustFail) {
        EXPECT_FALSE(run.outcome.done) << "a copy of a file that changed meanwhile was put in place";
        EXPECT_EQ(U8(run.outcome.reason), U8(change.reason));
    }
    if (run.outcome.done) {
        EXPECT_TRUE(run.backup == bytes || run.backup == run.source) << "the copy is a mix of two files";
    } else {
        EXPECT_EQ(run.backup, EarlierBackup);
        EXPECT_FALSE(run.outcome.reason.empty());
    }
}
