// The native table of os/os.h, filled by the files of the OS it is built for.
#include "os/system_table.h"

UpdateRunPlatform NativeUpdateRunPlatform() {
    UpdateRunPlatform platform;
    AddDialogueTo(platform);
    AddFileOperationsTo(platform);
    AddSettingsLocationTo(platform);
    AddRunningProgramsTo(platform);
    AddConfigurationLockTo(platform);
    return platform;
}
