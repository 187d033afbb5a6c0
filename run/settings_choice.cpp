#include "run/settings_choice.h"

#include <string_view>

namespace {

SettingsChoice Refused(const std::u16string& path, std::u16string reason) {
    return {SettingsChoiceKind::Refused, path, std::move(reason)};
}

std::u16string Joined(std::initializer_list<std::u16string_view> parts) {
    std::u16string joined;
    for (const std::u16string_view part : parts) joined += part;
    return joined;
}

constexpr std::u16string_view RunWithoutAdministrator =
    u"this is the copy of the settings that Drovik reads; start the updater without \"Run as administrator\" "
    u"so that it converts this copy.";

// Why Drovik reads the file in its folder although a copy is there: the
// first fact that says so.
std::u16string_view WhyTheFileIsRead(const VirtualizationFacts& facts) {
    if (facts.runAsAdministrator == Told::Yes) return u"Drovik is marked \"Run this program as an administrator\"";
    if (facts.virtualizationAllowed == Told::No) return u"Windows does not redirect this user's programs";
    if (facts.programRedirected == Told::No)
        return u"Drovik.exe asks for an execution level in its manifest or is not a 32-bit program";
    return {};
}

bool AnyUnknown(const VirtualizationFacts& facts) {
    return facts.runAsAdministrator == Told::Unknown || facts.virtualizationAllowed == Told::Unknown ||
           facts.programRedirected == Told::Unknown || facts.elevated == Told::Unknown;
}

SettingsChoice CannotTell(const std::u16string& file, const std::u16string& copy, const VirtualizationFacts& facts) {
    return Refused(file, Joined({u"the updater cannot tell whether Drovik reads this file or its copy ", copy, u" (",
                                 facts.unknown.empty() ? u"a fact could not be read" : facts.unknown,
                                 u"); rename the one that Drovik does not read (the one it did not change last) to "
                                 u"Drovik.ini.unused, then start the updater again."}));
}

}  // namespace

SettingsChoice ChooseSettingsFile(const std::u16string& file, bool fileExists, const VirtualStoreCopy& copy,
                                  const VirtualizationFacts& facts) {
    if (copy.path.empty()) return {};  // a folder that Windows does not redirect
    // Elevated with another account's password, the updater sees that
    // account's profile: the copy of the user signed in lies in theirs.
    if (facts.elevated != Told::No) {
        if (facts.anotherAccount == Told::Unknown || facts.sessionUserCopyExists == Told::Unknown)
            return CannotTell(file, facts.sessionUserCopy.empty() ? copy.path : facts.sessionUserCopy, facts);
        if (facts.anotherAccount == Told::Yes) {
            if (facts.sessionUserCopyExists == Told::Yes)
                return Refused(file, Joined({u"the updater runs as another account than ", facts.sessionUser,
                                             u", who is signed in, and whose copy of the settings is ",
                                             facts.sessionUserCopy, u"; start the updater as ", facts.sessionUser,
                                             u", without \"Run as administrator\"."}));
            // Drovik run by the user signed in has no copy: it reads the
            // file. This account's own copy is not theirs.
            if (!copy.exists) return {};
            return {SettingsChoiceKind::File, {},
                    Joined({u"the copy of the settings of the account the updater runs as, not of ",
                            facts.sessionUser, u", who is signed in"})};
        }
    }
    if (!copy.exists) return {};  // Drovik reads the file through the redirection
    if (fileExists) {
        if (const std::u16string_view why = WhyTheFileIsRead(facts); !why.empty())
            return {SettingsChoiceKind::File, {},
                    Joined({u"a copy of the settings that Drovik does not read: ", why})};
        if (AnyUnknown(facts)) return CannotTell(file, copy.path, facts);
    }
    // Drovik reads the copy (or only the copy is there).
    if (facts.elevated == Told::Yes) return Refused(copy.path, std::u16string(RunWithoutAdministrator));
    if (facts.elevated == Told::Unknown) return CannotTell(file, copy.path, facts);
    return {SettingsChoiceKind::Copy, {}, {}};
}
