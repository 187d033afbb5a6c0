// A 0.12 configuration file of any size, as a user with a long program list
// has one: 8-bit text with CRLF line endings, the obsolete [Settings]
// columns, and every entry as indexed keys of [General].
#pragma once

#include <cstdint>
#include <string>

inline std::string MakeOldLayoutFile(std::int32_t entries) {
    std::string text =
        "; Drovik settings\r\n"
        "[Settings]\r\nColumn1=120\r\nColumn2=240\r\nColumn3=80\r\nFont=Tahoma\r\n\r\n"
        "[General]\r\nCount=" + std::to_string(entries) + "\r\nLastOpened=3\r\n";
    text.reserve(text.size() + static_cast<std::size_t>(entries) * 150);
    for (std::int32_t n = 0; n < entries; ++n) {
        const std::string index = std::to_string(n);
        text += "Name" + index + "=Program " + index + "\r\n";
        text += "Editor" + index + "=C:\\Program Files\\Tools\\tool" + index + ".exe\r\n";
        text += "Param" + index + "=\" -open %1 -n " + index + " \"\r\n";
        text += "Mode" + index + "=" + std::to_string(n % 4) + "\r\n";
        text += "Type" + index + "=txt\r\n";
    }
    return text;
}
