// Each file of an OS's folder (os/linux, os/windows) fills its share of the
// native table of os/os.h with its own primitives, which it keeps to itself;
// system_table.cpp puts the shares together, the same on every OS.
#pragma once

#include "os/os.h"

void AddDialogueTo(UpdateRunPlatform& platform);           // dialogue.cpp
void AddFileOperationsTo(UpdateRunPlatform& platform);     // files.cpp
void AddConfigurationLockTo(UpdateRunPlatform& platform);  // configuration_lock.cpp
void AddSettingsLocationTo(UpdateRunPlatform& platform);   // settings_location.cpp
void AddRunningProgramsTo(UpdateRunPlatform& platform);    // running_programs.cpp
