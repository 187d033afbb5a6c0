// Everything the updater asks of its operating system, in one place: message
// boxes, the executable's folder, the file operations and the system's 8-bit
// text. Each OS has its own folder beside this header (os/linux, os/windows)
// with the implementation and the program's entry point; CMake picks one.
#pragma once

#include <string>
#include <string_view>

// --- Message boxes: the only way the updater speaks to the user.

// Styles as the platform's message boxes take them.
inline constexpr unsigned MessageOk = 0x00;
inline constexpr unsigned MessageOkCancel = 0x01;
inline constexpr unsigned MessageIconError = 0x10;
inline constexpr unsigned MessageIconQuestion = 0x20;
inline constexpr unsigned MessageIconWarning = 0x30;
inline constexpr unsigned MessageIconInformation = 0x40;

enum class MessageAnswer { Ok, Cancel };

// Shows a modal box with no owner window and waits for the user's answer.
MessageAnswer ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned style);

// --- Files: each operation complete in one call.

enum class FileReadStatus { Read, Missing, NotAFile, Denied, Failed };

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Failed;
    std::string bytes;
};

struct PathResult {
    bool found = false;
    std::u16string path;
};

// The folder of the running executable, ending with its separator, so that
// a file name can be appended as it stands.
PathResult GetExecutableDirectory();

// Whether path names an existing regular file that this process may read.
bool IsReadableFile(const std::u16string& path);

FileReadResult ReadWholeFile(const std::u16string& path);

// Copies `from` to `to`, replacing a file of that name; false on any failure.
// A file name without a folder resolves against the current directory.
bool CopyFileReplacing(const std::u16string& from, const std::u16string& to);

// Puts bytes in place of the file's content so that, whatever happens, the
// file is either wholly old or wholly new: the bytes go to a new file in the
// same folder, reach the disk, and then take the old file's place, keeping
// its permissions. A symbolic link is followed to the file it names. False,
// with the file untouched and nothing left behind, on any failure.
bool ReplaceFileContent(const std::u16string& path, std::string_view bytes);

// --- The system's 8-bit text, as its own programs read and write it.
std::u16string DecodeEightBitText(std::string_view bytes);
std::string EncodeEightBitText(std::u16string_view text);
