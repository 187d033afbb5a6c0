// One key of an INI file, read straight from its bytes as the platform's
// private-profile functions read it: the first section of that name, and in
// it the first key of that name, names matching as ini/ini_lines says (a
// name asked for is taken up to its first NUL, without the blanks around
// it). Each read goes through the file once and stops at the key; nothing
// is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value as it is stored: what follows '=', outer blanks aside, quotes
// kept. Empty for a key line without '='; nothing when the key is absent.
std::optional<std::u16string> FindIniStoredText(std::string_view bytes, std::u16string_view section,
                                                std::u16string_view key);

// As GetPrivateProfileStringW, without its length limit: the value with one
// pair of surrounding quotes dropped, or defaultText when the key is absent
// or its line has no '='.
std::u16string ReadIniText(std::string_view bytes, std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultText);

// As GetPrivateProfileIntW: defaultValue when the key is absent or its value
// reads as empty, otherwise the integer it reads as (IniIntegerOf).
std::int32_t ReadIniInteger(std::string_view bytes, std::u16string_view section, std::u16string_view key,
                            std::int32_t defaultValue);
