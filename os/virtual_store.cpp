#include "os/virtual_store.h"

#include <algorithm>

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The file system compares names without regard to case, by its own table of
// capitals; the letters folded here cover the alphabets of Windows' own
// folder names (Latin, Greek, Cyrillic). The copy's path keeps the folder's
// own spelling: only the comparison folds.
char16_t FoldPathCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    return c;
}

// One spelling for every form of a path: no \\?\ prefix (a long UNC path
// back to \\server\share), '\' for '/', no separator at the end.
std::u16string PlainPath(std::u16string_view path) {
    std::u16string plain(path);
    std::replace(plain.begin(), plain.end(), u'/', u'\\');
    if (plain.starts_with(u"\\\\?\\UNC\\"))
        plain.erase(2, 6);
    else if (plain.starts_with(u"\\\\?\\"))
        plain.erase(0, 4);
    while (!plain.empty() && IsSeparator(plain.back())) plain.pop_back();
    return plain;
}

// How long the drive part is: "C:" or "\\server\share"; 0 when the path has
// neither.
std::size_t DriveLength(std::u16string_view plain) {
    if (plain.size() >= 2 && plain[1] == u':') return 2;
    if (!plain.starts_with(u"\\\\")) return 0;
    const std::size_t serverEnd = plain.find(u'\\', 2);
    if (serverEnd == std::u16string_view::npos || serverEnd == 2) return 0;
    const std::size_t shareEnd = plain.find(u'\\', serverEnd + 1);
    if (shareEnd == serverEnd + 1) return 0;
    return shareEnd == std::u16string_view::npos ? plain.size() : shareEnd;
}

bool SameName(std::u16string_view first, std::u16string_view second) {
    return first.size() == second.size() &&
           std::equal(first.begin(), first.end(), second.begin(),
                      [](char16_t a, char16_t b) { return FoldPathCase(a) == FoldPathCase(b); });
}

// Whether `folder` is `root` or lies beneath it, both plain.
bool LiesUnder(std::u16string_view folder, std::u16string_view root) {
    if (root.empty() || folder.size() < root.size() || !SameName(folder.substr(0, root.size()), root)) return false;
    return folder.size() == root.size() || folder[root.size()] == u'\\';
}

}  // namespace

std::u16string VirtualStoreCopyPath(std::u16string_view folder, std::u16string_view fileName,
                                    std::span<const std::u16string> protectedFolders,
                                    std::u16string_view localAppData) {
    const std::u16string plainFolder = PlainPath(folder);
    const std::u16string store = PlainPath(localAppData);
    const std::size_t drive = DriveLength(plainFolder);
    if (store.empty() || drive == 0) return {};
    const bool isProtected =
        std::any_of(protectedFolders.begin(), protectedFolders.end(), [&](const std::u16string& root) {
            const std::u16string plainRoot = PlainPath(root);
            return DriveLength(plainRoot) != 0 && LiesUnder(plainFolder, plainRoot);
        });
    if (!isProtected) return {};
    std::u16string copy = store;
    copy += u"\\VirtualStore";
    copy += std::u16string_view(plainFolder).substr(drive);  // begins with '\', unless the folder is a drive
    copy += u'\\';
    copy += fileName;
    return copy;
}
