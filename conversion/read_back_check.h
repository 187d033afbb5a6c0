// The check that guards every save. From the old file's bytes alone it works
// out, on its own, the bytes the conversion must write, and the new file, as
// read back from the disk, must be exactly those: every line the conversion
// keeps byte for byte, in order, with its own line ending (comments, blank
// lines, headers, other keys, what stands before the first section, the byte
// order mark, the odd last byte of a UTF-16 file); gone, every line of each
// old entry key below Count in the first [General] and of Column1 to Column3
// in the first [Settings]; written, `<key>=<stored text>`, each moved value as
// stored after '=' and Mode as the number the platform reads, over the first
// line of each key of an existing [Program<N>] (its name and spacing kept),
// the keys it lacks after its last key line, and each other [Program<N>] at
// the end after a blank line, with the file's own line ending and encoding.
// The old file must be in the old layout, with a Count of at most 1,000,000.
// It spells the layouts and reads entry indexes and integers on its own; it
// shares with the conversion only the line grammar of ini/ini_lines, which
// the tests against the platform pin. However long the files, it holds the
// old values' places, the few other edits and 32 KiB of expected bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ini/text_encoding.h"
#include "memory/large_buffer.h"

// Where a check stands. Only the functions below look inside.
struct ReadBackCheck {
    // A value as the old file stores it: its bytes after '=', blanks around aside; none: (0, 0).
    struct StoredValue {
        std::uint32_t begin = 0, end = 0;
    };
    // What the conversion puts in place of the old bytes [at, end), in file
    // order: nothing, a key's new value in an existing [Program<N>], the keys
    // such a section lacks, the sections added at the end.
    enum class EditKind : std::uint8_t { Remove, Rewrite, Insert, Sections };
    struct Edit {
        EditKind kind = EditKind::Remove;
        std::uint32_t at = 0, end = 0;
        std::uint32_t lineBegin = 0;  // keys inserted: the line before them, whose line ending they take
        std::int32_t entry = -1;
        std::uint8_t keys = 0;  // written (bits)
        bool hasEquals = true;  // a rewritten value's line has its '='
    };
    // ASCII in the file's encoding, with room to be copied whole.
    struct Spelling {
        char bytes[32] = {};
        std::uint8_t size = 0;
    };

    // The old file and what the conversion must make of it.
    std::string_view old;
    TextEncoding encoding = TextEncoding::EightBit;
    std::uint32_t textBegin = 0, textEnd = 0;
    // What the old file is, as the check reads it on its own; only one in the
    // old layout is converted, and then `refused` is empty.
    enum class OldFile : std::uint8_t { OldLayout, NewLayout, DamagedCount };
    OldFile oldFile = OldFile::OldLayout;
    std::u16string refused;  // the old file itself is not one to convert
    std::int32_t entries = 0;
    std::vector<StoredValue, LargeBufferAllocator<StoredValue>> values;  // by entry, then key
    std::vector<bool> sectionInOldFile;                                  // by entry
    std::vector<Edit> edits;
    std::uint32_t carriageReturnsFrom = 0xFFFFFFFF;  // lines added after a line from here on end at a carriage return
    bool blankLineBeforeSection = false, lastLineBreakOwed = false;  // before the next section added
    static constexpr std::size_t EntryKeyCount = 5;  // Name, Path, Param, Mode, Type
    Spelling lineBreak, carriageReturn, sectionBreak, sectionOpen, sectionClose, equals,
        keys[EntryKeyCount];  // "Name=", ...

    // The expected bytes being compared: [at, end) of the old ones, or of `made`.
    std::string made;
    std::size_t edit = 0, at = 0, end = 0;
    std::uint32_t oldPosition = 0;
    std::int32_t addedEntry = 0;
    bool inMade = false, differs = false;
    std::uint64_t agreed = 0;  // bytes of the new file, up to the first difference
    std::string found;         // some of the new file from there on
};

// A check of the conversion of `oldBytes`, which must outlive it.
ReadBackCheck StartReadBackCheck(std::string_view oldBytes);
// The next piece of the new file, in order, of any size; a line may run on into the next piece.
void CheckReadBackPiece(ReadBackCheck& check, std::string_view pieceOfNewFile);
// Empty when the new file is right; otherwise its first difference, in words
// that name the section and the key. A difference is rare: to name it, the
// expected bytes are made again and read line by line up to it.
std::u16string FinishReadBackCheck(ReadBackCheck& check);
// The same for a new file held whole.
std::u16string FindReadBackDifference(std::string_view before, std::string_view after);

// A file the conversion finds already updated is not written at all, so no
// read-back check guards that answer: this one does. Empty when the check's
// own reading of the old file (its names, its Count, its indexes) agrees
// that no old entry is there to move; otherwise what it finds instead, in
// words that name the key.
std::u16string ConfirmAlreadyUpdated(std::string_view oldBytes);
