// Which file the run converts where Windows may keep a VirtualStore copy of
// Drovik.ini: the one Drovik reads, told from facts rather than from the
// copy's existence alone; or none, when the facts cannot say.
#pragma once

#include <string>

#include "os/os.h"

enum class SettingsChoiceKind { File, Copy, Refused };

struct SettingsChoice {
    SettingsChoiceKind kind = SettingsChoiceKind::File;
    std::u16string path;    // Refused: the file the box names first
    std::u16string reason;  // Refused: why and what to do; File beside a copy: why the copy is left alone
};

// The choice for the file at `file`, whose copy is `copy`; `fileExists`
// says whether the file itself is there.
SettingsChoice ChooseSettingsFile(const std::u16string& file, bool fileExists, const VirtualStoreCopy& copy,
                                  const VirtualizationFacts& facts);
