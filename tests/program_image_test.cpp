// What Drovik.exe's own file says: 32-bit or not, and whether its manifest
// asks for an execution level; from small images built here, whole and
// damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program_image_builder.h"
#include "os/program_image.h"

namespace {

using program_image_builder::BuildImage;
using program_image_builder::ImagePlan;

// A manifest that does ask for a level. The value asked for is asInvoker, so asksExecutionLevel
// must turn on the element being there, not on a demand for more rights.
const std::string AsInvoker =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<assembly><trustInfo><security><requestedPrivileges>"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/></requestedPrivileges></security>"
    "</trustInfo></assembly>";
// A manifest with no requestedExecutionLevel element, which keeps hasManifest and
// asksExecutionLevel apart: the first is true, the second false.
const std::string CommonControlsOnly =
    "<assembly><dependency><dependentAssembly><assemblyIdentity name=\"Microsoft.Windows.Common-Controls\"/>"
    "</dependentAssembly></dependency></assembly>";
// A plain text search for the element's name would find it here, so the reader has to skip XML
// comments to pass.
const std::string LevelCommentedOut =
    "<assembly><!-- <requestedExecutionLevel level=\"requireAdministrator\"/> --></assembly>";

// Puts the little-endian byte order mark first, then a zero high byte after each char. That is
// right UTF-16 for ASCII text only, which the manifests here are.
std::string Utf16WithMark(const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (const char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

TEST(ProgramImage, TellsBitnessAndExecutionLevel) {
    struct Case {
        const char* name;
        ImagePlan plan;
        ImageReading reading;
        bool x86;
        bool hasManifest;
        bool asks;
    };
    // Each plan lists machine, pe32Plus, resources, manifestType, manifestId and manifest, in the
    // order ImagePlan declares them. Only type 24 with id 1 counts as the program's manifest, so
    // the rows with id 2 or type 16 expect hasManifest false although the text is in the image.
    const std::vector<Case> cases = {
        {"old 32-bit program without resources", {0x14C, false, false, 24, 1, ""}, ImageReading::Read, true, false, false},
        {"32-bit with a manifest that asks no level", {0x14C, false, true, 24, 1, CommonControlsOnly},
         ImageReading::Read, true, true, false},
        {"32-bit asking asInvoker", {0x14C, false, true, 24, 1, AsInvoker}, ImageReading::Read, true, true, true},
        {"32-bit asking in UTF-16", {0x14C, false, true, 24, 1, Utf16WithMark(AsInvoker)}, ImageReading::Read, true,
         true, true},
        {"the level only in a comment", {0x14C, false, true, 24, 1, LevelCommentedOut}, ImageReading::Read, true, true,
         false},
        {"a manifest of another id is not the program's", {0x14C, false, true, 24, 2, AsInvoker}, ImageReading::Read,
         true, false, false},
        {"another resource type", {0x14C, false, true, 16, 1, AsInvoker}, ImageReading::Read, true, false, false},
        {"64-bit", {0x8664, true, true, 24, 1, CommonControlsOnly}, ImageReading::Read, false, true, false},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        const ProgramImage image = ReadProgramImage(BuildImage(tested.plan));
        EXPECT_EQ(image.reading, tested.reading);
        EXPECT_EQ(image.x86, tested.x86);
        EXPECT_EQ(image.hasManifest, tested.hasManifest);
        EXPECT_EQ(image.asksExecutionLevel, tested.asks);
    }
}

// What is not a program, or is cut short, is told as such: never read as
// a program that asks for nothing.
TEST(ProgramImage, DamagedOrForeignFilesAreNotTakenForPrograms) {
    const std::string whole = BuildImage({0x14C, false, true, 24, 1, AsInvoker});
    EXPECT_EQ(ReadProgramImage("").reading, ImageReading::NotAProgram);
    EXPECT_EQ(ReadProgramImage("[General]\r\nCount=0\r\n").reading, ImageReading::NotAProgram);
    std::string noSignature = whole;
    // BuildImage puts the PE signature at 0x80, so this spoils its first letter while the MZ at
    // the start stays good.
    noSignature[0x80] = 'X';
    EXPECT_EQ(ReadProgramImage(noSignature).reading, ImageReading::NotAProgram);
    // Cut anywhere inside its headers or its resources, it is damaged.
    for (const std::size_t length : {std::size_t{0x84}, std::size_t{0x100}, std::size_t{0x420},
                                     std::size_t{0x44C}, whole.size() - 10}) {
        SCOPED_TRACE(length);
        // The cuts fall right after the signature, in the optional header before the resource
        // directory entry at 0x108, in the second level of the resource tree, before the data
        // entry's size (section 0x400 + 0x4C), and ten bytes before the manifest's end.
        EXPECT_EQ(ReadProgramImage(std::string_view(whole).substr(0, length)).reading, ImageReading::Damaged);
    }
}

}  // namespace
