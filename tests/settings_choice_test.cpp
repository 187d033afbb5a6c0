// Which file a run converts under a folder that Windows redirects: the one
// Drovik reads by the facts of the system, or none, naming both, when the
// facts cannot say or the copy is another user's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/settings_choice.h"
#include "test_support.h"

namespace {

// The path handed to ChooseSettingsFile as the file itself in every table case, and looked for in
// the text of the refusals that must name it.
const std::u16string TheFile = u"C:\\Program Files (x86)\\Drovik\\Drovik.ini";
const std::u16string TheCopy = u"C:\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Drovik\\Drovik.ini";
// Holds the same path as TheCopy. Cases use TheCopy where the updater runs under ann's own
// account, and this one where it runs as another account and ann is the user signed in.
const std::u16string AnnsCopy =
    u"C:\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Drovik\\Drovik.ini";
// Stands in for TheCopy as the updater's own copy once a case sets anotherAccount to Yes. No case
// expects it to be named.
const std::u16string AdminsCopy =
    u"C:\\Users\\admin\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Drovik\\Drovik.ini";

// An old Drovik that Windows redirects, run by the user signed in, who runs
// the updater as usual.
VirtualizationFacts Usual() {
    // Only two facts are set here; the others keep the defaults of VirtualizationFacts, so a
    // case's change has to state just what differs from a usual run.
    VirtualizationFacts facts;
    facts.virtualizationAllowed = Told::Yes;
    facts.programRedirected = Told::Yes;
    return facts;
}

enum class Expect { File, Copy, Refused };

// One row of the table. copyThere and fileThere go to ChooseSettingsFile as they are, while change
// edits a fresh set of Usual() facts, so no row sees another row's edits. Being a plain function
// pointer, change takes only lambdas that capture nothing; they can still use the paths above,
// which are at namespace scope.
struct ChoiceCase {
    const char* name;
    bool copyThere;
    bool fileThere;
    void (*change)(VirtualizationFacts&);
    Expect expected;
    // Each string is looked for in the path and the reason together; an empty list checks the kind
    // alone.
    std::vector<std::u16string> named;  // what the refusal or the note must name
};

const std::vector<ChoiceCase>& Cases() {
    static const std::vector<ChoiceCase> cases = {
        {"usual run, copy there: the copy", true, true, [](VirtualizationFacts&) {}, Expect::Copy, {}},
        {"usual run, no copy: the file", false, true, [](VirtualizationFacts&) {}, Expect::File, {}},
        {"only the copy is there", true, false, [](VirtualizationFacts&) {}, Expect::Copy, {}},
        {"marked run as administrator: the file, the copy left",
         true, true, [](VirtualizationFacts& f) { f.runAsAdministrator = Told::Yes; }, Expect::File,
         {u"Run this program as an administrator"}},
        {"redirection off: the file", true, true, [](VirtualizationFacts& f) { f.virtualizationAllowed = Told::No; },
         Expect::File, {u"does not redirect"}},
        {"program with a manifest or 64-bit: the file", true, true,
         [](VirtualizationFacts& f) { f.programRedirected = Told::No; }, Expect::File, {u"Drovik.exe"}},
        {"one fact says the file, another unknown: the file", true, true,
         [](VirtualizationFacts& f) {
             // One fact that settles on the file is enough: the same Unknown without the
             // administrator mark is refused in the next case.
             f.runAsAdministrator = Told::Yes;
             f.programRedirected = Told::Unknown;
         },
         Expect::File, {}},
        {"program unreadable, copy there: refused", true, true,
         [](VirtualizationFacts& f) {
             // The text in unknown must reach the refusal word for word, so that the user learns
             // which fact could not be read.
             f.programRedirected = Told::Unknown;
             f.unknown = u"Drovik.exe: Access is denied.";
         },
         Expect::Refused, {TheFile, TheCopy, u"Drovik.exe: Access is denied.", u"Drovik.ini.unused"}},
        {"layers unreadable, copy there: refused", true, true,
         [](VirtualizationFacts& f) { f.runAsAdministrator = Told::Unknown; }, Expect::Refused, {TheFile, TheCopy}},
        {"token unreadable, copy there: refused", true, true,
         [](VirtualizationFacts& f) { f.virtualizationAllowed = Told::Unknown; }, Expect::Refused, {TheFile, TheCopy}},
        {"facts unknown, no copy: the file", false, true,
         [](VirtualizationFacts& f) {
             // With no copy there, the unknown facts have nothing to decide between, so they cause
             // no refusal.
             f.runAsAdministrator = f.virtualizationAllowed = f.programRedirected = Told::Unknown;
         },
         Expect::File, {}},
        {"elevated, Drovik reads the copy: refused, naming the copy", true, true,
         [](VirtualizationFacts& f) { f.elevated = Told::Yes; }, Expect::Refused,
         {TheCopy, u"without \"Run as administrator\""}},
        {"elevated, Drovik marked run as administrator: the file", true, true,
         [](VirtualizationFacts& f) {
             // Elevation alone is refused when the copy is there, as two cases above; the
             // administrator mark makes the file the answer, and elevation then no longer matters.
             f.elevated = Told::Yes;
             f.runAsAdministrator = Told::Yes;
         },
         Expect::File, {}},
        {"elevated, no copy: the file", false, true, [](VirtualizationFacts& f) { f.elevated = Told::Yes; },
         Expect::File, {}},
        {"elevation unknown, Drovik reads the copy: refused", true, true,
         [](VirtualizationFacts& f) { f.elevated = Told::Unknown; }, Expect::Refused, {TheFile, TheCopy}},
        {"elevated as another account, the user's copy there: refused", false, true,
         [](VirtualizationFacts& f) {
             // copyThere is false because it speaks of the admin account's copy. The refusal has
             // to come from the signed-in user's copy, which is told apart by the sessionUser
             // facts.
             f.elevated = f.anotherAccount = Told::Yes;
             f.sessionUser = u"ann";
             f.sessionUserCopy = AnnsCopy;
             f.sessionUserCopyExists = Told::Yes;
         },
         Expect::Refused, {TheFile, AnnsCopy, u"start the updater as ann"}},
        {"elevated as another account, the user's copy there even when Drovik reads the file: refused", false, true,
         [](VirtualizationFacts& f) {
             // The administrator mark would settle on the file for an elevated run, yet ann's
             // existing copy still forces a refusal.
             f.elevated = f.anotherAccount = Told::Yes;
             f.runAsAdministrator = Told::Yes;
             f.sessionUser = u"ann";
             f.sessionUserCopy = AnnsCopy;
             f.sessionUserCopyExists = Told::Yes;
         },
         Expect::Refused, {TheFile, AnnsCopy}},
        {"elevated as another account, the user has no copy: the file, the account's own left", true, true,
         [](VirtualizationFacts& f) {
             // sessionUserCopyExists stays at its default. The admin account's own copy is there,
             // and the file must be chosen all the same.
             f.elevated = f.anotherAccount = Told::Yes;
             f.sessionUser = u"ann";
             f.sessionUserCopy = AnnsCopy;
         },
         Expect::File, {u"ann"}},
        {"elevated, account unknown: refused", false, true,
         [](VirtualizationFacts& f) {
             // An elevated run without a copy gets the file when the account is known; here it is
             // refused, since whose copy to look for is unknown.
             f.elevated = Told::Yes;
             f.anotherAccount = Told::Unknown;
             f.unknown = u"the user signed in: The RPC server is unavailable.";
         },
         Expect::Refused, {TheFile, u"The RPC server is unavailable."}},
        {"elevated as another account, the user's profile not found: refused", false, true,
         [](VirtualizationFacts& f) {
             // sessionUserCopy stays unset, so the refusal has only the file's path to name.
             f.elevated = f.anotherAccount = Told::Yes;
             f.sessionUser = u"ann";
             f.sessionUserCopyExists = Told::Unknown;
         },
         Expect::Refused, {TheFile}},
    };
    return cases;
}

TEST(SettingsChoice, FollowsTheFactsOrRefusesNamingBoth) {
    for (const ChoiceCase& tested : Cases()) {
        // All rows run in one test, so the row's name is added to each failure to tell them apart.
        SCOPED_TRACE(tested.name);
        VirtualizationFacts facts = Usual();
        tested.change(facts);
        // Elevated as another account, the updater's own copy is that account's.
        const VirtualStoreCopy copy{facts.anotherAccount == Told::Yes ? AdminsCopy : TheCopy, tested.copyThere};
        const SettingsChoice choice = ChooseSettingsFile(TheFile, tested.fileThere, copy, facts);
        switch (tested.expected) {
            case Expect::File: EXPECT_EQ(choice.kind, SettingsChoiceKind::File); break;
            case Expect::Copy: EXPECT_EQ(choice.kind, SettingsChoiceKind::Copy); break;
            case Expect::Refused: EXPECT_EQ(choice.kind, SettingsChoiceKind::Refused); break;
        }
        // Joined so that a name may stand in either part: a chosen path or the reason for it.
        const std::u16string shown = choice.path + u": " + choice.reason;
        for (const std::u16string& named : tested.named)
            EXPECT_NE(shown.find(named), std::u16string::npos) << U8(shown) << "\nnames not " << U8(named);
        if (choice.kind == SettingsChoiceKind::Refused) {
            // A refusal must stay one line ending in a full stop, also when it carries the text of
            // an unknown fact.
            EXPECT_EQ(shown.find(u'\n'), std::u16string::npos) << U8(shown);
            EXPECT_TRUE(choice.reason.ends_with(u".")) << U8(choice.reason);
        }
    }
}

// A folder that Windows does not redirect has no copy: whatever the facts.
TEST(SettingsChoice, OutsideRedirectedFoldersIsAlwaysTheFile) {
    VirtualizationFacts facts;
    // Facts like these lead to refusals in the table, where an unknown account is refused even
    // with copyThere false. There the copy still has a path; here the copy passed is empty, and
    // that alone must give the file.
    facts.elevated = facts.anotherAccount = facts.runAsAdministrator = Told::Unknown;
    EXPECT_EQ(ChooseSettingsFile(u"C:\\Tools\\Drovik.ini", true, {}, facts).kind, SettingsChoiceKind::File);
}

}  // namespace
