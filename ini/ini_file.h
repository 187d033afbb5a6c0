// An INI file held in memory: read as the platform's private-profile
// functions read it, edited without disturbing anything it was not asked to
// change, and turned back into bytes once, at the save.
//
// Reading follows the platform: a line ends at a line feed, a carriage
// return, or both; section and key names match without regard to the case of
// ASCII letters; blanks (ASCII white space and Ctrl-Z) around names and
// values are ignored; a value wrapped in one pair of matching quotes (" or ')
// reads without them; the first matching section and, in it, the first
// matching key win; lines that start with ';' are comments. A section name is
// what stands between '[' and the last ']' of its line, blanks around it
// aside. A name asked for is taken up to its first NUL and without the blanks
// around it, and is written that way.
//
// Editing is lossless: every line that is not removed, added or rewritten
// keeps its exact bytes, line ending included; a rewritten key line keeps its
// name, spacing and line ending and changes only its value. New keys go after
// the last key line of their section, new sections at the end of the file,
// with the file's own line ending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/text_encoding.h"

struct IniModel;  // the file as read and the edits since, private to ini_file.cpp

// One owner: a file is moved, not copied.
class IniFile {
public:
    IniFile();  // an empty file
    IniFile(IniFile&& other) noexcept;
    IniFile& operator=(IniFile&& other) noexcept;
    ~IniFile();

private:
    std::unique_ptr<IniModel> model;
    friend IniModel& ModelOf(IniFile& file);
    friend const IniModel& ModelOf(const IniFile& file);
};

IniFile ParseIniFile(std::string bytes);
// Reads bytes the caller keeps, without a copy: they must outlive the file.
IniFile ParseIniFileView(std::string_view bytes);

// Hands the bytes of the file as it stands now to `write`, in order: runs of
// untouched lines as they lie in the bytes read, small pieces gathered into
// some tens of KiB. Stops at the first piece refused and returns false then.
bool SaveIniFile(const IniFile& file, const std::function<bool(std::string_view piece)>& write);
// The same bytes in one string.
std::string SerializeIniFile(const IniFile& file);

// Whether an edit changed anything since the file was read.
bool IsIniFileChanged(const IniFile& file);
TextEncoding IniFileEncoding(const IniFile& file);

// A section looked up once for many reads, removals or writes. It stays
// valid through every edit; one found absent stays absent.
struct IniSectionRef {
    std::uint32_t index = 0xFFFFFFFF;
};

// The first section of that name.
IniSectionRef FindIniSection(const IniFile& file, std::u16string_view section);
// The first section of that name, added at the end of the file when absent.
IniSectionRef AddIniSection(IniFile& file, std::u16string_view section);

// A key found once for many reads or a removal: a key line as read, or a key
// an edit added. It stays valid through every edit but its removal. One not
// found has no section. Finding a key by name reads its section's lines, as
// the platform does.
struct IniKeyRef {
    std::uint32_t section = 0xFFFFFFFF;
    std::uint32_t item = 0xFFFFFFFF;
};

// The key a reader finds under that name in the section.
IniKeyRef FindIniKey(const IniFile& file, IniSectionRef section, std::u16string_view key);

// Every key of a section in file order, for going through a long section in
// one pass instead of looking every name up: its key lines still there,
// later ones of a name included, then its added keys. A name is given as a
// look-up takes it (up to its first NUL), in a buffer that holds until the
// next call.
void VisitIniKeys(const IniFile& file, IniSectionRef section,
                  const std::function<void(IniKeyRef key, std::u16string_view name)>& visit);

// As GetPrivateProfileStringW, without its length limit: the value with one
// pair of surrounding quotes dropped, or defaultText when the key is absent
// or its line has no '='.
std::u16string ReadIniText(const IniFile& file, IniKeyRef key, std::u16string_view defaultText);
std::u16string ReadIniText(const IniFile& file, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText);

// As GetPrivateProfileIntW: leading blanks, an optional sign, decimal or a
// 0x, 0o or 0b prefix, digits up to the first that does not belong, wrapping
// modulo 2^32; defaultValue when the key is absent or its value empty.
std::int32_t ReadIniInteger(const IniFile& file, IniKeyRef key, std::int32_t defaultValue);
std::int32_t ReadIniInteger(const IniFile& file, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue);

// The value as it is stored: what follows '=', outer blanks aside, quotes
// kept. Written back with WriteIniText it reads exactly as before. Empty for
// a key line without '='; nothing when the key is absent.
std::optional<std::u16string> FindIniStoredText(const IniFile& file, IniKeyRef key);
std::optional<std::u16string> FindIniStoredText(const IniFile& file, std::u16string_view section,
                                                std::u16string_view key);

// Removes that one key line (a later line of its name then comes to light),
// or that added key.
void RemoveIniKey(IniFile& file, IniKeyRef key);
// Removes every line of the key in the first section of that name; false
// when there was none.
bool RemoveIniKey(IniFile& file, IniSectionRef section, std::u16string_view key);
bool RemoveIniKey(IniFile& file, std::u16string_view section, std::u16string_view key);

// Makes the key hold storedText (written as it stands, after '='), creating
// the section and the key when absent (a section found absent is not
// created: AddIniSection gives one that is there). Writing the value a key
// already holds changes nothing.
void WriteIniText(IniFile& file, IniSectionRef section, std::u16string_view key, std::u16string_view storedText);
void WriteIniText(IniFile& file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view storedText);
// Makes the key hold the stored text of another key, as WriteIniText would,
// its bytes kept as they are: a value moved from a line of the file is not
// copied, the new key refers to the line's bytes.
void CopyIniKey(IniFile& file, IniKeyRef from, IniSectionRef to, std::u16string_view key);
