// Linux keeps no second copy of a program's settings elsewhere: there is
// none to find.
#include "os/os.h"

VirtualStoreCopy FindVirtualStoreCopy(const std::u16string&) { return {}; }

VirtualizationFacts ReadVirtualizationFacts(const std::u16string&, const std::u16string&) { return {}; }
