// On Linux, 8-bit text is taken as UTF-8, the locale of practically every
// system; bytes that are not valid UTF-8 are carried through unchanged.
#include "os/os.h"

EightBitCodePage SystemEightBitCodePage() { return Utf8CodePage; }
