// The native table of os/os.h on Linux, filled by each file of this folder.
#include "os/linux/system_table.h"

UpdateRunPlatform NativeUpdateRunPlatform() {
    UpdateRunPlatform platform;
    AddDialogueTo(platform);
    AddFileOperationsTo(platform);
    AddSettingsLocationTo(platform);
    AddRunningProgramsTo(platform);
    AddConfigurationLockTo(platform);
    return platform;
}
