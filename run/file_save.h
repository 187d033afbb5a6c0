// Saving a file so that it is always whole, old or new, as a lock file is
// used: begin, write, give permissions, flush, read back, seal, then commit,
// or roll back whatever was not committed.
//
// The new content goes to a new hidden file beside the target, gets the
// permissions of the file it replaces, reaches the disk with them in one
// flush, is read back for the caller to check, and only then takes the
// target's name by one rename (or by the exchange of run/settings_replacement).
// Until that rename nothing the user sees has changed; a run killed before
// it leaves a new file of our own name, which the next save of the same
// target removes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/os.h"

struct FileSave {
    NewFile file;
    bool permissionsGiven = false;
    bool sealed = false;     // permissions given, flushed and closed
    bool committed = false;  // renamed into place
};

// Removes what killed runs left beside what `path` leads to (or beside the
// name itself): files of this layer's names for it, and nothing else. Best
// effort.
void RemoveLeftoversOf(const UpdateRunPlatform& platform, const std::u16string& path, LinkUse links);
// Makes the new file beside what `path` leads to (or beside the name itself,
// which the save then replaces as it stands), after removing what killed runs
// left there for it.
FileOutcome BeginFileSave(const UpdateRunPlatform& platform, const std::u16string& path, LinkUse links,
                          FileSave& save);
FileOutcome WriteFileSave(const UpdateRunPlatform& platform, FileSave& save, std::string_view piece);
// Gives the new file the permissions of `permissionsFrom` before its flush,
// so that one flush brings both content and permissions to the disk.
FileOutcome GiveFileSavePermissions(const UpdateRunPlatform& platform, FileSave& save,
                                    const std::u16string& permissionsFrom);
// Brings the new content to the disk, before it is read back.
FileOutcome FlushFileSave(const UpdateRunPlatform& platform, FileSave& save);
// Reads the new file back from the disk, a piece at a time.
PieceRead ReadBackFileSave(const UpdateRunPlatform& platform, const FileSave& save, std::uint64_t offset, char* buffer,
                           std::size_t size);
// Closes the new file, first giving it the permissions of `permissionsFrom`
// and flushing again unless it had them before its flush: all that can fail
// before the rename.
FileOutcome SealFileSave(const UpdateRunPlatform& platform, FileSave& save, const std::u16string& permissionsFrom);
// Puts the sealed file in the target's place by one rename, and makes that
// durable.
FileOutcome CommitFileSave(const UpdateRunPlatform& platform, FileSave& save);
// Removes the new file unless it was committed; safe to call at any point,
// and more than once.
void RollBackFileSave(const UpdateRunPlatform& platform, FileSave& save);

// The name a save replaces: what `path` leads to, or the name itself.
inline const std::u16string& FileSaveTarget(const FileSave& save) { return save.file.targetPath; }
