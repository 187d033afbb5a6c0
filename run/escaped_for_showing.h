// Names from the file system, as a box or the terminal shows them. A folder
// may be named with anything but "/" (or "\" on Windows): a line feed, a
// carriage return, a terminal's escape sequence, a right-to-left mark. Shown
// as they are, such names could erase, move or reorder the text of a box
// around them, and make "Cannot update Drovik.ini!" look like "Update
// complete!".
#pragma once

#include <string>
#include <string_view>

// The text with every control character, and every mark that changes the
// direction or the lines of text, written out as an escape: "\x1B" for a
// character below U+0100, "\u200F" for one above. On Linux a name's bytes
// that are not UTF-8 stand as the lone surrogates U+DC80..U+DCFF; those of
// bytes 0x80..0x9F, which a terminal of 8-bit characters takes for control
// characters, are escaped as those bytes ("\x9B"). Everything else, a
// backslash among it, stays as it is.
std::u16string EscapedForShowing(std::u16string_view text);
