/*
 * Carries one FileSave through a fixed order of platform calls, with the flags in the save
 * deciding which step may run. Writing, permissions, flushing and reading back are accepted while
 * the new file is made and not yet sealed; sealing closes it and opens the way to the one rename.
 * A failed step returns its reason and leaves the new file where it is, so the caller must end a
 * failed save with RollBackFileSave.
 */
#include "run/file_save.h"

void RemoveLeftoversOf(const UpdateRunPlatform& platform, const std::u16string& path, LinkUse links) {
    for (const std::u16string& leftover : platform.listLeftoverNewFiles(path, links)) platform.removeFile(leftover);
}

FileOutcome BeginFileSave(const UpdateRunPlatform& platform, const std::u16string& path, LinkUse links,
                          FileSave& save) {
    // Forgets whatever the struct held without closing or removing it, so an earlier save must be
    // committed or rolled back before its struct is used again.
    save = FileSave{};
    // Best effort: a leftover that cannot be removed does not stop the save.
    RemoveLeftoversOf(platform, path, links);
    save.file = platform.createNewFileBeside(path, links);
    if (!save.file.made) return {false, save.file.reason};
    return {true, {}};
}

FileOutcome WriteFileSave(const UpdateRunPlatform& platform, FileSave& save, std::string_view piece) {
    if (!save.file.made || save.sealed) return {false, u"the new file is not open"};
    return platform.writeNewFile(save.file, piece);
}

FileOutcome GiveFileSavePermissions(const UpdateRunPlatform& platform, FileSave& save,
                                    const std::u16string& permissionsFrom) {
    if (!save.file.made || save.sealed) return {false, u"the new file is not open"};
    FileOutcome given = platform.giveNewFilePermissions(save.file, permissionsFrom);
    // A failure leaves this false, and SealFileSave then gives the permissions itself.
    save.permissionsGiven = given.done;
    return given;
}

FileOutcome FlushFileSave(const UpdateRunPlatform& platform, FileSave& save) {
    if (!save.file.made || save.sealed) return {false, u"the new file is not open"};
    return platform.flushNewFile(save.file);
}

PieceRead ReadBackFileSave(const UpdateRunPlatform& platform, const FileSave& save, std::uint64_t offset, char* buffer,
                           std::size_t size) {
    if (!save.file.made || save.sealed) return {false, 0, u"the new file is not open"};
    return platform.readNewFile(save.file, offset, buffer, size);
}

FileOutcome SealFileSave(const UpdateRunPlatform& platform, FileSave& save, const std::u16string& permissionsFrom) {
    if (!save.file.made || save.sealed) return {false, u"the new file is not open"};
    FileOutcome outcome{true, {}};
    // The permissions reach the disk with the content, before the rename.
    if (!save.permissionsGiven) {
        outcome = platform.giveNewFilePermissions(save.file, permissionsFrom);
        if (outcome) outcome = platform.flushNewFile(save.file);
    }
    // The close is tried even after a failure above, so that the handle does not stay open; the
    // first failure is the one reported.
    const FileOutcome closed = platform.closeNewFile(save.file);
    if (outcome && !closed) outcome = closed;
    // After a failed seal this stays false, so CommitFileSave refuses, while `made` still lets the
    // rollback remove the file.
    save.sealed = outcome.done;
    return outcome;
}

FileOutcome CommitFileSave(const UpdateRunPlatform& platform, FileSave& save) {
    if (!save.sealed || save.committed) return {false, u"the new file is not ready to be put in place"};
    const FileOutcome renamed = platform.renameReplacing(save.file.path, save.file.targetPath);
    if (!renamed) return renamed;
    save.committed = true;
    // Once renamed, the new file is in place for every reader; a failure to
    // make that durable would only let a power cut bring the old file back
    // whole, so it is not reported.
    platform.flushFolderOf(save.file.targetPath);
    return renamed;
}

void RollBackFileSave(const UpdateRunPlatform& platform, FileSave& save) {
    if (!save.file.made || save.committed) return;
    if (save.file.handle != -1) platform.closeNewFile(save.file);
    platform.removeFile(save.file.path);
    // Turns a second rollback into a no-op and makes the writing steps refuse this save.
    save.file.made = false;
}
