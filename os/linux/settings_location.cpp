// Linux keeps no second copy of a program's settings elsewhere: there is
// none to find.
#include "os/system_table.h"

namespace {

VirtualStoreCopy FindVirtualStoreCopy(const std::u16string&) { return {}; }

VirtualizationFacts ReadVirtualizationFacts(const std::u16string&, const std::u16string&) { return {}; }

}  // namespace

void AddSettingsLocationTo(UpdateRunPlatform& platform) {
    platform.findVirtualStoreCopy = FindVirtualStoreCopy;
    platform.readVirtualizationFacts = ReadVirtualizationFacts;
}
