// The replacement of the settings file and its backup (its states are drawn
// in the header), in the divisions below:
//
//   1. Digests and pieces  what was proved, digested to be compared once in
//                          place; what stands at a name, read in pieces; the
//                          new content written, permissions given
//   2. Write and Prove     Idle to Written to Proved
//   3. Put in place        the backup, then the file, each proved where it
//                          stands; the bytes read put back where needed
//   4. Abandon             back to what was there, in any state
#include "run/settings_replacement.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

// --- 1. Digests and pieces ----------------------------------------------------

namespace {

// The size of the pieces in which new files are read back.
constexpr std::size_t ReadBackPieceSize = std::size_t{1} << 20;

// The type of the one buffer of a replacement in which new files are read,
// in memory that costs little to touch. Such memory starts on a page, and
// every piece starts and ends on a disk's sector, so that Windows reads them
// past its cache.
using ReadBackBuffer = std::vector<char, LargeBufferAllocator<char>>;
static_assert(ReadBackPieceSize >= LargeBufferThreshold, "the buffer would not come from a region of its own");
static_assert(ReadBackPieceSize % UncachedReadUnit == 0, "pieces would start and end off the sectors");

constexpr std::u16string_view CopyDiffers = u"the copy on disk differs from the file";
constexpr std::u16string_view NotPutInPlace =
    u"the system reported the new file put in place, but it was not; nothing was changed. Start the updater "
    u"again.";
constexpr std::u16string_view BackupNotAsProved =
    u"once in place, the backup did not read back as the file it copies; nothing else was changed. Check the "
    u"disk, then start the updater again.";
constexpr std::u16string_view HeldOpenForWriting =
    u"the file is in use by another program, which holds it open for writing; close Drovik or the program holding "
    u"it, then start the updater again.";
constexpr std::u16string_view FileNotAsProvedPutBack =
    u"once in place, the new file did not read back as it was checked, so the file as it was read was put back. "
    u"Check the disk, then start the updater again.";

// A digest of bytes given in pieces of any size: what was proved, to be
// compared with the file once it stands in its place. It guards against a
// fault of the disk or the system, not against a foe. Four lanes of eight
// bytes are folded side by side, so that it costs well under an instruction
// a byte.
struct ContentDigest {
    std::uint64_t lanes[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
    std::uint64_t size = 0;
    unsigned char carried[32] = {};
    std::size_t carriedSize = 0;
};
constexpr std::size_t DigestBlockSize = sizeof ContentDigest{}.carried;

std::uint64_t MixWord(std::uint64_t word) {
    word *= 0xFF51AFD7ED558CCDu;
    word ^= word >> 32;
    return word * 0xC4CEB9FE1A85EC53u;
}

std::uint64_t Rotated(std::uint64_t word, int by) { return (word << by) | (word >> (64 - by)); }

// Folds whole blocks into the lanes, which are held apart from the bytes
// meanwhile: bytes may alias anything, and lanes in memory would be loaded
// and stored again for each block.
void FoldBlocks(ContentDigest& digest, const unsigned char* blocks, std::size_t count) {
    std::uint64_t lanes[4] = {digest.lanes[0], digest.lanes[1], digest.lanes[2], digest.lanes[3]};
    for (; count > 0; --count, blocks += DigestBlockSize) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, blocks + 8 * lane, sizeof word);
            lanes[lane] = Rotated(lanes[lane] + word * 0xC2B2AE3D27D4EB4Fu, 31) * 0x9E3779B97F4A7C15u;
        }
    }
    std::memcpy(digest.lanes, lanes, sizeof lanes);
}

void AddToDigest(ContentDigest& digest, std::string_view bytes) {
    digest.size += bytes.size();
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    if (digest.carriedSize > 0) {
        const std::size_t taken = std::min(left, DigestBlockSize - digest.carriedSize);
        std::memcpy(digest.carried + digest.carriedSize, at, taken);
        digest.carriedSize += taken;
        at += taken;
        left -= taken;
        if (digest.carriedSize < DigestBlockSize) return;
        FoldBlocks(digest, digest.carried, 1);
        digest.carriedSize = 0;
    }
    const std::size_t blocks = left / DigestBlockSize;
    FoldBlocks(digest, at, blocks);
    at += blocks * DigestBlockSize;
    left -= blocks * DigestBlockSize;
    std::memcpy(digest.carried, at, left);
    digest.carriedSize = left;
}

std::uint64_t FinishDigest(ContentDigest digest) {
    // The last block is marked with how much of it is the bytes', so that
    // bytes that end in zeros do not digest as the shorter bytes.
    unsigned char last[DigestBlockSize] = {};
    std::memcpy(last, digest.carried, digest.carriedSize);
    last[DigestBlockSize - 1] = static_cast<unsigned char>(digest.carriedSize + 1);
    FoldBlocks(digest, last, 1);
    std::uint64_t folded = digest.size;
    for (const std::uint64_t lane : digest.lanes) folded = MixWord(folded ^ lane);
    return folded;
}

// Pieces of a file compared, as they come, with the bytes it must hold.
struct PiecesCompared {
    std::string_view expected;
    std::size_t offset = 0;
    bool same = true;

    bool Take(std::string_view piece) {
        same = same && piece.size() <= expected.size() - offset &&
               std::memcmp(piece.data(), expected.data() + offset, piece.size()) == 0;
        offset += piece.size();
        return same;
    }
    bool Whole() const { return same && offset == expected.size(); }
};

// What stands at a name once a new file has been put there, read by that
// name in pieces, with no second copy of the file held: which file it is,
// and whether its bytes are those expected.
struct Standing {
    FileLookup lookup;
    bool holdsExpected = false;
};

Standing LookAtStanding(const UpdateRunPlatform& platform, const std::u16string& path, ReadBackBuffer& piece,
                        std::string_view expected) {
    PiecesCompared compared{expected};
    Standing standing;
    standing.lookup = platform.readFileInPieces(path, piece.data(), piece.size(),
                                                [&](std::string_view bytes) { return compared.Take(bytes); });
    standing.holdsExpected = standing.lookup.status == FileReadStatus::Read && compared.Whole();
    return standing;
}

// The same, against the size and digest of bytes no longer at hand.
Standing LookAtStanding(const UpdateRunPlatform& platform, const std::u16string& path, ReadBackBuffer& piece,
                        std::uint64_t expectedSize, std::uint64_t expectedDigest) {
    ContentDigest digest;
    Standing standing;
    standing.lookup = platform.readFileInPieces(path, piece.data(), piece.size(), [&](std::string_view bytes) {
        AddToDigest(digest, bytes);
        return digest.size <= expectedSize;
    });
    standing.holdsExpected = standing.lookup.status == FileReadStatus::Read && digest.size == expectedSize &&
                             FinishDigest(digest) == expectedDigest;
    return standing;
}

// The new content, written in pieces as the conversion makes them.
FileOutcome WriteConverted(const UpdateRunPlatform& platform, FileSave& save, const std::u16string& path,
                           const LayoutConversion& conversion) {
    if (FileOutcome begun = BeginFileSave(platform, path, LinkUse::Follow, save); !begun) return begun;
    FileOutcome failedWrite{true, {}};
    const bool produced = WriteConvertedFile(conversion, [&](std::string_view bytes) {
        failedWrite = WriteFileSave(platform, save, bytes);
        return failedWrite.done;
    });
    if (!failedWrite) return failedWrite;
    if (!produced) return {false, u"the new content could not be made"};
    return {true, {}};
}

// The new file gets the permissions of the file it replaces before its one
// flush, so that both reach the disk together.
FileOutcome Settle(const UpdateRunPlatform& platform, FileSave& save, const std::u16string& permissionsFrom) {
    if (FileOutcome given = GiveFileSavePermissions(platform, save, permissionsFrom); !given) return given;
    return FlushFileSave(platform, save);
}

// The backup holds the very bytes that were read, proved by reading them
// back from the disk.
FileOutcome ProveBackup(const UpdateRunPlatform& platform, FileSave& save, std::string_view bytesRead,
                        ReadBackBuffer& piece) {
    PiecesCompared compared{bytesRead};
    for (;;) {
        const PieceRead read = ReadBackFileSave(platform, save, compared.offset, piece.data(), piece.size());
        if (!read.read) return {false, read.reason};
        if (read.size == 0) break;
        if (!compared.Take(std::string_view(piece.data(), read.size))) return {false, std::u16string(CopyDiffers)};
    }
    if (!compared.Whole()) return {false, std::u16string(CopyDiffers)};
    return {true, {}};
}

// The converted file, checked as read back from the disk against the old
// bytes; its digest kept for the look once it stands in its place.
FileOutcome ProveConverted(const UpdateRunPlatform& platform, FileSave& save, ReadBackCheck& check,
                           ReadBackBuffer& piece, ContentDigest& digest) {
    for (std::uint64_t offset = 0;;) {
        const PieceRead read = ReadBackFileSave(platform, save, offset, piece.data(), piece.size());
        if (!read.read) return {false, read.reason};
        if (read.size == 0) break;
        const std::string_view bytes(piece.data(), read.size);
        CheckReadBackPiece(check, bytes);
        AddToDigest(digest, bytes);
        offset += read.size;
    }
    if (std::u16string rejected = FinishReadBackCheck(check); !rejected.empty()) return {false, std::move(rejected)};
    return {true, {}};
}

}  // namespace

// --- 2. Write and Prove -------------------------------------------------------

SettingsReplacement::SettingsReplacement(const UpdateRunPlatform& platform, std::u16string file,
                                         std::u16string backup, FileIdentity versionRead, std::string_view bytesRead)
    : platform_(platform),
      file_(std::move(file)),
      backup_(std::move(backup)),
      versionRead_(versionRead),
      bytesRead_(bytesRead) {}

SettingsReplacement::~SettingsReplacement() {
    try {
        Abandon();
    } catch (...) {
    }
}

ReplacementOutcome SettingsReplacement::Fail(const std::u16string& file, std::u16string reason) {
    Abandon();
    return {false, file, std::move(reason)};
}

ReplacementOutcome SettingsReplacement::Write(const LayoutConversion& conversion) {
    if (state_ != ReplacementState::Idle) return Fail(file_, u"the new files were begun already");
    // From here on, a program that begins to open the file for writing is
    // told, and waits.
    watch_ = platform_.watchForWriters(file_);
    if (watch_.status == WriterWatchStatus::InUse) return Fail(file_, std::u16string(HeldOpenForWriting));
    if (watch_.status == WriterWatchStatus::Watching && !IsSameVersion(watch_.identity, versionRead_))
        return Fail(file_, std::u16string(ChangedDuringUpdateReason));
    // Both are written before either is flushed, so that the disk takes the
    // first while the second is made.
    if (const FileOutcome begun = BeginFileSave(platform_, backup_, LinkUse::NameItself, backupSave_); !begun)
        return Fail(backup_, begun.reason);
    if (const FileOutcome written = WriteFileSave(platform_, backupSave_, bytesRead_); !written)
        return Fail(backup_, written.reason);
    if (const FileOutcome written = WriteConverted(platform_, fileSave_, file_, conversion); !written)
        return Fail(file_, written.reason);
    state_ = ReplacementState::Written;
    return {true, {}, {}};
}

ReplacementOutcome SettingsReplacement::Prove(ReadBackCheck& check) {
    if (state_ != ReplacementState::Written) return Fail(file_, u"the new files are not written");
    piece_.resize(ReadBackPieceSize);
    // Both are settled before either is read back, so that the disk takes
    // the second while the first is read.
    if (const FileOutcome settled = Settle(platform_, backupSave_, file_); !settled)
        return Fail(backup_, settled.reason);
    if (const FileOutcome settled = Settle(platform_, fileSave_, file_); !settled)
        return Fail(file_, settled.reason);
    if (const FileOutcome proved = ProveBackup(platform_, backupSave_, bytesRead_, piece_); !proved)
        return Fail(backup_, proved.reason);
    ContentDigest digest;
    if (const FileOutcome proved = ProveConverted(platform_, fileSave_, check, piece_, digest); !proved)
        return Fail(file_, proved.reason);
    provedSize_ = digest.size;
    provedDigest_ = FinishDigest(digest);
    if (const FileOutcome sealed = SealFileSave(platform_, backupSave_, file_); !sealed)
        return Fail(backup_, sealed.reason);
    if (const FileOutcome sealed = SealFileSave(platform_, fileSave_, file_); !sealed)
        return Fail(file_, sealed.reason);
    // Which files are ours, so that nothing else is ever taken back or removed.
    const FileLookup backupMade = platform_.identifyFile(backupSave_.file.path, LinkUse::NameItself);
    if (backupMade.status != FileReadStatus::Read) return Fail(backup_, backupMade.reason);
    const FileLookup fileMade = platform_.identifyFile(fileSave_.file.path, LinkUse::NameItself);
    if (fileMade.status != FileReadStatus::Read) return Fail(file_, fileMade.reason);
    newBackup_ = backupMade.identity;
    newFile_ = fileMade.identity;
    state_ = ReplacementState::Proved;
    return {true, {}, {}};
}

// --- 3. Put in place ----------------------------------------------------------

ReplacementOutcome SettingsReplacement::PutInPlace() {
    if (state_ != ReplacementState::Proved) return Fail(file_, u"the new files are not proved");
    if (ReplacementOutcome placed = PutBackupInPlace(); !placed) return placed;
    if (ReplacementOutcome placed = PutFileInPlace(); !placed) return placed;
    platform_.endWriterWatch(watch_);
    // What the exchanges moved out (the file read, the earlier backup) goes
    // now; a file that cannot be removed is left for the next run to remove.
    if (filePlacing_ == Placing::Exchanged) platform_.removeFile(fileSave_.file.path);
    if (backupPlacing_ == Placing::Exchanged) platform_.removeFile(backupSave_.file.path);
    platform_.flushFolderOf(fileSave_.file.targetPath);
    state_ = ReplacementState::Replaced;
    return {true, {}, {}};
}

ReplacementOutcome SettingsReplacement::PutBackupInPlace() {
    const std::u16string& hidden = backupSave_.file.path;
    const std::u16string& target = backupSave_.file.targetPath;
    // A file changed meanwhile will not be replaced: its backup is not taken.
    const FileLookup now = platform_.identifyFile(fileSave_.file.targetPath, LinkUse::Follow);
    if (now.status == FileReadStatus::Missing) return Fail(file_, std::u16string(ChangedDuringUpdateReason));
    if (now.status != FileReadStatus::Read) return Fail(file_, now.reason);
    if (!IsSameVersion(now.identity, versionRead_) || WriterCame())
        return Fail(file_, std::u16string(ChangedDuringUpdateReason));
    // An earlier backup is exchanged, so that it can come back if the file
    // cannot be replaced; a backup that comes or goes meanwhile is looked at
    // again.
    for (int tries = 0; tries < 3 && backupPlacing_ == Placing::Beside; ++tries) {
        const FileLookup earlier = platform_.identifyFile(target, LinkUse::NameItself);
        if (earlier.status != FileReadStatus::Read && earlier.status != FileReadStatus::Missing)
            return Fail(backup_, earlier.reason);
        const bool none = earlier.status == FileReadStatus::Missing;
        const SwapOutcome swapped =
            none ? platform_.renameWithoutReplacing(hidden, target) : platform_.exchangeFiles(hidden, target);
        switch (swapped.status) {
            case SwapStatus::Done:
                backupPlacing_ = none ? Placing::PlacedNew : Placing::Exchanged;
                earlierBackup_ = earlier.identity;
                break;
            case SwapStatus::TargetMissing:
            case SwapStatus::TargetExists: break;
            case SwapStatus::Unsupported:
                if (const FileOutcome renamed = platform_.renameReplacing(hidden, target); !renamed)
                    return Fail(backup_, renamed.reason);
                backupPlacing_ = Placing::Renamed;
                break;
            case SwapStatus::Failed: return Fail(backup_, swapped.reason);
        }
    }
    if (backupPlacing_ == Placing::Beside)
        return Fail(backup_, u"another program keeps creating and removing this file; close it and start the "
                             u"updater again.");
    backupSave_.committed = true;
    state_ = ReplacementState::BackupInPlace;
    // Proved again where it stands: by its name, the bytes read.
    const Standing standing = LookAtStanding(platform_, target, piece_, bytesRead_);
    const FileLookup& found = standing.lookup;
    if (found.status == FileReadStatus::Missing ||
        (found.status == FileReadStatus::Read && !IsSameFile(found.identity, newBackup_)))
        return Fail(backup_, std::u16string(NotPutInPlace));
    if (found.status != FileReadStatus::Read) return Fail(backup_, found.reason);
    if (!standing.holdsExpected) return Fail(backup_, std::u16string(BackupNotAsProved));
    // The backup reaches the disk before the file is replaced.
    platform_.flushFolderOf(target);
    return {true, {}, {}};
}

ReplacementOutcome SettingsReplacement::PutFileInPlace() {
    const std::u16string& hidden = fileSave_.file.path;
    const std::u16string& target = fileSave_.file.targetPath;
    const std::u16string changed(ChangedDuringUpdateReason);
    // Only the version read is replaced: an edit made meanwhile (by Drovik
    // saving on exit, say) is never lost.
    const FileLookup now = platform_.identifyFile(target, LinkUse::Follow);
    if (now.status == FileReadStatus::Missing) return Fail(file_, changed);
    if (now.status != FileReadStatus::Read) return Fail(file_, now.reason);
    if (!IsSameVersion(now.identity, versionRead_) || WriterCame()) return Fail(file_, changed);

    const SwapOutcome swapped = platform_.exchangeFiles(hidden, target);
    if (swapped.status == SwapStatus::TargetMissing) return Fail(file_, changed);
    if (swapped.status == SwapStatus::Failed || swapped.status == SwapStatus::TargetExists)
        return Fail(file_, swapped.reason);
    if (swapped.status == SwapStatus::Done) {
        filePlacing_ = Placing::Exchanged;
        fileSave_.committed = true;
        state_ = ReplacementState::FileInPlace;
        // What moved out is what the exchange replaced: it must be the
        // version read, byte for byte, or it is put back.
        const Standing movedOut = LookAtStanding(platform_, hidden, piece_, bytesRead_);
        const FileLookup& found = movedOut.lookup;
        if (found.status != FileReadStatus::Read) return Fail(file_, found.reason);
        if (IsSameFile(found.identity, newFile_)) return Fail(file_, std::u16string(NotPutInPlace));
        if (!IsSameFile(found.identity, versionRead_) || found.identity.size != versionRead_.size ||
            !movedOut.holdsExpected)
            return Fail(file_, changed);
    } else {
        // No exchange here: the content is compared just before the one
        // rename that replaces it, which cannot be taken back.
        const ReplaceOutcome replaced = platform_.replaceVersion(hidden, target, versionRead_, bytesRead_);
        if (replaced.status == ReplaceStatus::Changed) return Fail(file_, changed);
        if (replaced.status != ReplaceStatus::Done) return Fail(file_, replaced.reason);
        filePlacing_ = Placing::Renamed;
        fileSave_.committed = true;
        state_ = ReplacementState::FileInPlace;
    }

    // Proved again where it stands: by its name, our file with the bytes
    // that were checked.
    const Standing standing = LookAtStanding(platform_, target, piece_, provedSize_, provedDigest_);
    const FileLookup& found = standing.lookup;
    const bool asProved = standing.holdsExpected && IsSameFile(found.identity, newFile_);
    const bool writerCame = WriterCame();
    if (asProved && !writerCame) return {true, {}, {}};
    if (found.status == FileReadStatus::Read && !IsSameFile(found.identity, newFile_) &&
        !IsSameFile(found.identity, versionRead_))
        return Fail(file_, changed);  // another program put a file of its own there meanwhile
    // A new file not proved where it stands does not stay, nor one over a
    // file read that another program began meanwhile to open for writing,
    // which it writes once the watch ends: exchanged, it is exchanged back;
    // renamed over, the bytes read are saved over it again.
    const bool putBack = filePlacing_ == Placing::Exchanged || PutBackBytesRead();
    if (putBack && asProved) return Fail(file_, changed);
    if (putBack && found.status != FileReadStatus::Read) return Fail(file_, found.reason);
    if (putBack) return Fail(file_, std::u16string(FileNotAsProvedPutBack));
    if (asProved) {
        std::u16string reason =
            u"another program began to write to the file as it was replaced, and the file read cannot be put back "
            u"here, so that program's change may be lost: Drovik.ini is updated, and ";
        reason += backup_;
        reason += u" holds the file as it was read. Close Drovik and the program, then check Drovik.ini.";
        return Fail(file_, std::move(reason));
    }
    std::u16string reason =
        u"once in place, the new file did not read back as it was checked, and the file read cannot be put back "
        u"here: ";
    reason += backup_;
    reason += u" holds it as it was read. Check the disk, copy that file over Drovik.ini, then start the updater "
              u"again.";
    return Fail(file_, std::move(reason));
}

bool SettingsReplacement::PutBackBytesRead() {
    FileSave restore;
    const bool restored =
        BeginFileSave(platform_, file_, LinkUse::Follow, restore).done &&
        WriteFileSave(platform_, restore, bytesRead_).done && Settle(platform_, restore, file_).done &&
        ProveBackup(platform_, restore, bytesRead_, piece_).done && SealFileSave(platform_, restore, file_).done &&
        CommitFileSave(platform_, restore).done;
    RollBackFileSave(platform_, restore);
    if (!restored) return false;
    if (!LookAtStanding(platform_, fileSave_.file.targetPath, piece_, bytesRead_).holdsExpected) return false;
    filePlacing_ = Placing::PutBack;
    return true;
}

// --- 4. Abandon ---------------------------------------------------------------

bool SettingsReplacement::WriterCame() const { return platform_.writerCameMeanwhile(watch_); }

void SettingsReplacement::Abandon() {
    if (state_ == ReplacementState::Replaced || state_ == ReplacementState::Abandoned) return;
    state_ = ReplacementState::Abandoned;
    TakeBack();
    // A program kept waiting to write goes on only now, into the file read,
    // which is back at its name.
    platform_.endWriterWatch(watch_);
}

void SettingsReplacement::TakeBack() {
    // What never left its hidden name is removed as it stands.
    if (backupPlacing_ == Placing::Beside && filePlacing_ == Placing::Beside) {
        RollBackFileSave(platform_, fileSave_);
        RollBackFileSave(platform_, backupSave_);
        return;
    }
    const auto lookAt = [&](const std::u16string& path) { return platform_.identifyFile(path, LinkUse::NameItself); };
    const auto is = [](const FileLookup& lookup, const FileIdentity& identity) {
        return lookup.status == FileReadStatus::Read && IsSameFile(lookup.identity, identity);
    };
    const bool earlierMovedOut = backupPlacing_ == Placing::Exchanged;
    const auto isOurs = [&](const FileLookup& lookup) { return is(lookup, newFile_) || is(lookup, newBackup_); };
    // Files this replacement made or moved: anything else is another program's.
    const auto isKnown = [&](const FileLookup& lookup) {
        return isOurs(lookup) || is(lookup, versionRead_) || (earlierMovedOut && is(lookup, earlierBackup_));
    };
    const std::u16string* const hiddenNames[] = {&fileSave_.file.path, &backupSave_.file.path};
    // What an exchange moved out comes back from the new file's hidden name
    // (whatever another program made of it meanwhile), and only over a file
    // of this replacement: another program's file put there stays. Where a
    // faulty layer exchanged with the other hidden name, the new file is
    // still under its own, and what was moved out is looked for there.
    const auto bringBack = [&](const FileSave& save, const FileIdentity& movedOut) {
        const std::u16string& target = save.file.targetPath;
        const FileLookup standing = lookAt(target);
        if (is(standing, movedOut)) return true;
        if (!isKnown(standing)) return false;
        const std::u16string* from = &save.file.path;
        if (isOurs(lookAt(*from))) {
            from = &(&save == &fileSave_ ? backupSave_ : fileSave_).file.path;
            if (!is(lookAt(*from), movedOut)) return false;
        }
        return platform_.exchangeFiles(*from, target).status == SwapStatus::Done;
    };
    // The earlier backup comes back only once the file is the version read
    // again: while a new file stands that could not be taken back, or
    // another program's file took the place meanwhile, the backup keeps the
    // bytes read, and the hidden copy of them can go.
    bool fileAsItWas = filePlacing_ == Placing::Beside || filePlacing_ == Placing::PutBack;
    bool movedOutIsInBackup = false;
    if (filePlacing_ == Placing::Exchanged) {
        fileAsItWas = bringBack(fileSave_, versionRead_);
        movedOutIsInBackup = !fileAsItWas && !isKnown(lookAt(fileSave_.file.targetPath));
    }
    bool backupTakenBack = false;
    if (fileAsItWas && earlierMovedOut) backupTakenBack = bringBack(backupSave_, earlierBackup_);
    if (fileAsItWas && backupPlacing_ == Placing::PlacedNew && isOurs(lookAt(backupSave_.file.targetPath)))
        backupTakenBack = platform_.removeFile(backupSave_.file.targetPath).done;
    // Under the hidden names: our own new files go, whatever the renames
    // reported; so do the bytes read where the backup holds them, and the
    // earlier backup where the new one stays, as after a whole run.
    for (const std::u16string* hidden : hiddenNames) {
        const FileLookup there = lookAt(*hidden);
        if (isOurs(there) || (movedOutIsInBackup && is(there, versionRead_)) ||
            (earlierMovedOut && !backupTakenBack && is(there, earlierBackup_)))
            platform_.removeFile(*hidden);
    }
}
