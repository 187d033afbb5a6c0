// The file operations the updater needs, each complete in one call.
#pragma once

#include <string>
#include <string_view>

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
