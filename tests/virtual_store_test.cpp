// Which folders Windows keeps a VirtualStore copy for, and where that copy is.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "os/virtual_store.h"
#include "test_support.h"

namespace {

// The folders of a 64-bit Windows as a 32-bit program sees them.
const std::vector<std::u16string> Roots = {u"C:\\Program Files (x86)", u"C:\\Program Files (x86)", u"C:\\Program Files",
                                           u"C:\\Windows"};
// Has no separator at its end. The last test passes other values in its place, to cover an empty
// folder and a long form with a separator.
constexpr std::u16string_view LocalAppData = u"C:\\Users\\Ann\\AppData\\Local";
// Must stay LocalAppData plus "\VirtualStore". It is written out in full so that the expected
// paths don't depend on the code under test.
constexpr std::u16string_view Store = u"C:\\Users\\Ann\\AppData\\Local\\VirtualStore";

struct VirtualStoreCase {
    // Becomes the end of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores, or GoogleTest rejects it.
    const char* name;
    std::u16string folder;
    std::u16string expected;  // empty: no copy
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VirtualStoreCase. Without it a failure would print the raw bytes of the row.
void PrintTo(const VirtualStoreCase& tested, std::ostream* out) { *out << tested.name; }

class VirtualStore : public testing::TestWithParam<VirtualStoreCase> {};

TEST_P(VirtualStore, MapsTheFolder) {
    // Roots lists one folder twice, so this also checks that a duplicate root does no harm. An
    // expected value that is empty demands an empty result, not merely a different path.
    EXPECT_EQ(U8(VirtualStoreCopyPath(GetParam().folder, u"Drovik.ini", Roots, LocalAppData)), U8(GetParam().expected));
}

std::u16string InStore(std::u16string_view rest) { return std::u16string(Store) + std::u16string(rest); }

// A match drops the drive and keeps the rest in the folder's own letter case, with backslashes and
// one separator before the file name: C:/Program Files/Drovik/ gives \Program
// Files\Drovik\Drovik.ini under the store. A root must match whole names, so "Program Files Extra"
// is outside "Program Files".
INSTANTIATE_TEST_SUITE_P(
    Folders, VirtualStore,
    testing::Values(VirtualStoreCase{"ProgramFilesX86", u"C:\\Program Files (x86)\\Drovik\\",
                                     InStore(u"\\Program Files (x86)\\Drovik\\Drovik.ini")},
                    VirtualStoreCase{"ProgramFiles", u"C:\\Program Files\\Drovik",
                                     InStore(u"\\Program Files\\Drovik\\Drovik.ini")},
                    VirtualStoreCase{"Windows", u"C:\\Windows\\Drovik\\", InStore(u"\\Windows\\Drovik\\Drovik.ini")},
                    VirtualStoreCase{"TheRootItself", u"C:\\Program Files\\", InStore(u"\\Program Files\\Drovik.ini")},
                    VirtualStoreCase{"Nested", u"C:\\Program Files (x86)\\Tools\\Drovik\\0.12\\",
                                     InStore(u"\\Program Files (x86)\\Tools\\Drovik\\0.12\\Drovik.ini")},
                    VirtualStoreCase{"OtherCaseKeepsTheFoldersOwn", u"c:\\PROGRAM FILES (X86)\\Drovik\\",
                                     InStore(u"\\PROGRAM FILES (X86)\\Drovik\\Drovik.ini")},
                    VirtualStoreCase{"SeveralSeparatorsAtTheEnd", u"C:\\Program Files\\Drovik\\\\\\",
                                     InStore(u"\\Program Files\\Drovik\\Drovik.ini")},
                    VirtualStoreCase{"ForwardSlashes", u"C:/Program Files/Drovik/",
                                     InStore(u"\\Program Files\\Drovik\\Drovik.ini")},
                    VirtualStoreCase{"LongForm", u"\\\\?\\C:\\Program Files\\Drovik\\",
                                     InStore(u"\\Program Files\\Drovik\\Drovik.ini")},
                    VirtualStoreCase{"LongFormOutside", u"\\\\?\\C:\\Tools\\Drovik\\", u""},
                    VirtualStoreCase{"AnotherDrive", u"D:\\Program Files\\Drovik\\", u""},
                    VirtualStoreCase{"ANameThatOnlyBeginsLikeARoot", u"C:\\Program Files Extra\\Drovik\\", u""},
                    VirtualStoreCase{"ARootsParent", u"C:\\", u""},
                    VirtualStoreCase{"UsersFolder", u"C:\\Users\\Ann\\Drovik\\", u""},
                    VirtualStoreCase{"Unc", u"\\\\server\\share\\Program Files\\Drovik\\", u""},
                    VirtualStoreCase{"LongUnc", u"\\\\?\\UNC\\server\\share\\Drovik\\", u""},
                    VirtualStoreCase{"Relative", u"Program Files\\Drovik\\", u""}, VirtualStoreCase{"Empty", u"", u""}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The roots come from the environment, in whatever form it holds them.
TEST(VirtualStoreRoots, AreTakenInAnyFormAndLetterCase) {
    // Here the root varies as well as the folder, which the rows above can't do with their fixed
    // Roots.
    struct RootCase {
        const char* name;
        std::u16string root;
        std::u16string folder;
        std::u16string expected;
    };
    // For a network root the server and share are dropped as a drive is:
    // \\server\share\apps\Drovik leaves \apps\Drovik. An empty root must match nothing, though as
    // a plain prefix it would match every folder. Letter case is ignored beyond ASCII, but one
    // letter never equals two, so ß does not match SS.
    const std::vector<RootCase> cases = {
        {"RootWithSeparator", u"C:\\Program Files\\", u"C:\\Program Files\\Drovik",
         InStore(u"\\Program Files\\Drovik\\Drovik.ini")},
        {"RootInLongForm", u"\\\\?\\C:\\Program Files", u"C:\\Program Files\\Drovik",
         InStore(u"\\Program Files\\Drovik\\Drovik.ini")},
        {"RootInCapitals", u"C:\\PROGRAMME", u"c:\\programme\\Drovik", InStore(u"\\programme\\Drovik\\Drovik.ini")},
        {"CyrillicRootInOtherCase", u"C:\\\u041F\u0420\u041E\u0413\u0420\u0410\u041C\u041C\u042B",
         u"C:\\\u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B\\Drovik",
         InStore(u"\\\u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B\\Drovik\\Drovik.ini")},
        {"UncRoot", u"\\\\?\\UNC\\server\\share\\Apps", u"\\\\server\\share\\apps\\Drovik",
         InStore(u"\\apps\\Drovik\\Drovik.ini")},
        {"EmptyRoot", u"", u"C:\\Program Files\\Drovik", u""},
        {"RelativeRoot", u"Program Files", u"C:\\Program Files\\Drovik", u""},
        {"OtherLetterNotFolded", u"C:\\Stra\u00DFe", u"C:\\STRASSE\\Drovik", u""},
    };
    for (const RootCase& tested : cases) {
        SCOPED_TRACE(tested.name);
        // The row's root stands alone, so no other root can account for a match.
        const std::vector<std::u16string> roots = {tested.root};
        EXPECT_EQ(U8(VirtualStoreCopyPath(tested.folder, u"Drovik.ini", roots, LocalAppData)), U8(tested.expected));
    }
}

TEST(VirtualStoreRoots, NoLocalApplicationDataMeansNoCopy) {
    // The folder does lie under a root, so only the empty last argument can make the result empty.
    EXPECT_EQ(VirtualStoreCopyPath(u"C:\\Program Files\\Drovik", u"Drovik.ini", Roots, u""), u"");
    // The long-form prefix and the last separator both go before "\VirtualStore" is added. The
    // copy is on D: although the program is on C:, since the drive comes from the local data
    // folder.
    EXPECT_EQ(U8(VirtualStoreCopyPath(u"C:\\Program Files\\Drovik", u"Drovik.ini", Roots, u"\\\\?\\D:\\Local\\")),
              "D:\\Local\\VirtualStore\\Program Files\\Drovik\\Drovik.ini");
}

}  // namespace
