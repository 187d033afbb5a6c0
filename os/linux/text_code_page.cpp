// On Linux, 8-bit text is taken as UTF-8, the locale of practically every
// system; bytes that are not valid UTF-8 are carried through unchanged.
#include "ini/text_encoding.h"
#include "os/os.h"

std::u16string DecodeEightBitText(std::string_view bytes) { return DecodeUtf8Lossless(bytes); }

std::string EncodeEightBitText(std::u16string_view text) { return EncodeUtf8Lossless(text); }
