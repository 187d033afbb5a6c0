// Times the old way of converting a 0.12 file against ours, on Windows or
// under Wine. The old way calls the platform's private-profile functions one
// by one: each read, removal and write of every key is one call with the
// file's path. Ours loads the file once, converts it in memory and saves it
// once. Both convert copies of the same generated file; the program prints
// both times and how many times faster ours is.
//   profile_calls_benchmark [entries]      (default 1000)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "conversion/layout_conversion.h"
#include "old_layout_file.h"
#include "os/os.h"
#include "run/file_save.h"

namespace {

constexpr DWORD ValueCapacity = 128;

std::wstring IndexedName(const wchar_t* prefix, int index) { return prefix + std::to_wstring(index); }

// Reads a text key into value, then removes it.
void TakeText(const wchar_t* path, const std::wstring& key, wchar_t (&value)[ValueCapacity]) {
    GetPrivateProfileStringW(L"General", key.c_str(), L"", value, ValueCapacity, path);
    WritePrivateProfileStringW(L"General", key.c_str(), nullptr, path);
}

void ConvertProgramEntryByProfileCalls(const wchar_t* path, int index) {
    wchar_t name[ValueCapacity];
    wchar_t editor[ValueCapacity];
    wchar_t parameters[ValueCapacity];
    wchar_t type[ValueCapacity];
    TakeText(path, IndexedName(L"Name", index), name);
    TakeText(path, IndexedName(L"Editor", index), editor);
    TakeText(path, IndexedName(L"Param", index), parameters);
    const std::wstring modeKey = IndexedName(L"Mode", index);
    const int mode = static_cast<int>(GetPrivateProfileIntW(L"General", modeKey.c_str(), 0, path));
    WritePrivateProfileStringW(L"General", modeKey.c_str(), nullptr, path);
    TakeText(path, IndexedName(L"Type", index), type);

    const std::wstring section = IndexedName(L"Program", index);
    WritePrivateProfileStringW(section.c_str(), L"Name", name, path);
    WritePrivateProfileStringW(section.c_str(), L"Path", editor, path);
    WritePrivateProfileStringW(section.c_str(), L"Param", parameters, path);
    WritePrivateProfileStringW(section.c_str(), L"Mode", std::to_wstring(mode).c_str(), path);
    WritePrivateProfileStringW(section.c_str(), L"Type", type, path);
}

// The old way: every step is one platform call on the file.
bool ConvertLayoutByProfileCalls(const wchar_t* path) {
    for (const wchar_t* column : {L"Column1", L"Column2", L"Column3"})
        WritePrivateProfileStringW(L"Settings", column, nullptr, path);
    const int count = static_cast<int>(GetPrivateProfileIntW(L"General", L"Count", 0, path));
    if (count > 1) {
        wchar_t probe[ValueCapacity];
        GetPrivateProfileStringW(L"General", L"Name1", L"", probe, ValueCapacity, path);
        if (probe[0] == L'\0') return false;
    }
    for (int index = 0; index < count; ++index) ConvertProgramEntryByProfileCalls(path, index);
    return true;
}

// Ours: one load, the conversion in memory, one save.
bool ConvertLayoutByOurLayer(const wchar_t* path) {
    const std::u16string widePath(reinterpret_cast<const char16_t*>(path));
    const UpdateRunPlatform platform = NativeUpdateRunPlatform();
    FileReadResult read = platform.readWholeFile(widePath);
    if (read.status != FileReadStatus::Read) return false;
    UseEightBitCodePage(SystemEightBitCodePage());
    const LayoutConversion conversion = ConvertLayout(read.bytes);
    if (conversion.outcome != LayoutOutcome::Converted) return false;
    // Saved as the run saves: a new file beside it, flushed, put in place.
    FileSave save;
    const bool saved = BeginFileSave(platform, widePath, LinkUse::Follow, save).done &&
                 WriteFileSave(platform, save, ConvertedBytes(conversion)).done &&
                 FlushFileSave(platform, save).done && SealFileSave(platform, save, widePath).done &&
                 CommitFileSave(platform, save).done;
    RollBackFileSave(platform, save);
    return saved;
}

bool WriteWholeFile(const wchar_t* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// A full path, so that the profile functions do not look in the Windows folder.
std::wstring FullPath(const wchar_t* name) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetFullPathNameW(name, MAX_PATH, buffer, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring(name);
}

std::wstring ReadBack(const std::wstring& path, const std::wstring& section, const wchar_t* key) {
    wchar_t value[ValueCapacity];
    GetPrivateProfileStringW(section.c_str(), key, L"(absent)", value, ValueCapacity, path.c_str());
    return value;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (entries < 2) {
        std::fprintf(stderr, "usage: profile_calls_benchmark [entries, at least 2]\n");
        return 2;
    }
    const std::string original = MakeOldLayoutFile(entries);
    const std::wstring byCalls = FullPath(L"profile-calls.ini");
    const std::wstring byOurs = FullPath(L"our-layer.ini");
    if (!WriteWholeFile(byCalls.c_str(), original) || !WriteWholeFile(byOurs.c_str(), original)) {
        std::fprintf(stderr, "cannot write the test files in the current folder\n");
        return 1;
    }

    // What the last entry reads before the conversion, key by old key.
    const std::wstring lastIndex = std::to_wstring(entries - 1);
    const wchar_t* const oldKeys[] = {L"Name", L"Editor", L"Param", L"Mode", L"Type"};
    const wchar_t* const newKeys[] = {L"Name", L"Path", L"Param", L"Mode", L"Type"};
    std::wstring before[5];
    for (int k = 0; k < 5; ++k) before[k] = ReadBack(byOurs, L"General", (oldKeys[k] + lastIndex).c_str());

    auto start = std::chrono::steady_clock::now();
    const bool callsConverted = ConvertLayoutByProfileCalls(byCalls.c_str());
    // Flushes the platform's cached copy of the file, so that the time includes the write.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, byCalls.c_str());
    const double callsMilliseconds = MillisecondsSince(start);

    start = std::chrono::steady_clock::now();
    const bool oursConverted = ConvertLayoutByOurLayer(byOurs.c_str());
    const double oursMilliseconds = MillisecondsSince(start);

    if (!callsConverted || !oursConverted) {
        std::fprintf(stderr, "a conversion failed (profile calls: %d, ours: %d)\n", callsConverted, oursConverted);
        return 1;
    }
    // Ours must carry every value of the last entry exactly; the old way
    // writes back what it read, without the quotes that kept blanks around a
    // value, and may lose them.
    const std::wstring lastSection = IndexedName(L"Program", entries - 1);
    for (int k = 0; k < 5; ++k) {
        const std::wstring ours = ReadBack(byOurs, lastSection, newKeys[k]);
        const std::wstring byProfileCalls = ReadBack(byCalls, lastSection, newKeys[k]);
        if (ours != before[k]) {
            std::fprintf(stderr, "our conversion changed %ls: \"%ls\" became \"%ls\"\n", newKeys[k], before[k].c_str(),
                         ours.c_str());
            return 1;
        }
        if (byProfileCalls != before[k])
            std::printf("note: the profile calls changed %ls: \"%ls\" became \"%ls\"\n", newKeys[k], before[k].c_str(),
                        byProfileCalls.c_str());
    }

    std::printf("%d entries, %lu bytes\n", entries, static_cast<unsigned long>(original.size()));
    std::printf("profile calls one by one: %.1f ms\n", callsMilliseconds);
    std::printf("our INI layer (one load, one save): %.1f ms\n", oursMilliseconds);
    std::printf("ours is %.1f times faster\n", callsMilliseconds / (oursMilliseconds > 0 ? oursMilliseconds : 0.001));
    DeleteFileW(byCalls.c_str());
    DeleteFileW(byOurs.c_str());
    return 0;
}
