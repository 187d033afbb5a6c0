// Drovik is a Windows program: none of its processes runs from a folder on
// Linux, and a second run of the updater waits for the lock instead.
#include "os/system_table.h"

namespace {

RunningPrograms ListProgramsRunningFrom(const std::u16string&) {
    RunningPrograms programs;
    programs.listed = true;
    return programs;
}

RunningPrograms FindExecutablesInUse(const std::u16string&) {
    RunningPrograms programs;
    programs.listed = true;
    return programs;
}

}  // namespace

void AddRunningProgramsTo(UpdateRunPlatform& platform) {
    platform.listProgramsRunningFrom = ListProgramsRunningFrom;
    platform.findExecutablesInUse = FindExecutablesInUse;
}
