// What a program's own file says about how Windows starts it: whether it is
// a 32-bit x86 program, and whether its manifest asks for an execution
// level. Windows redirects the writes of a program under Program Files to
// the user's VirtualStore only when it is 32-bit and asks for none.
#pragma once

#include <string_view>

enum class ImageReading { Read, NotAProgram, Damaged };

struct ProgramImage {
    ImageReading reading = ImageReading::Damaged;
    bool x86 = false;                 // 32-bit x86 code (IMAGE_FILE_MACHINE_I386)
    bool hasManifest = false;         // a manifest among its resources (RT_MANIFEST, id 1)
    bool asksExecutionLevel = false;  // that manifest holds a requestedExecutionLevel
};

// Reads the PE headers and the manifest resource from the whole file's bytes.
ProgramImage ReadProgramImage(std::string_view bytes);

// Whether a manifest (UTF-8, or UTF-16 with its byte order mark) holds a
// requestedExecutionLevel element outside comments.
bool ManifestAsksExecutionLevel(std::string_view manifest);
