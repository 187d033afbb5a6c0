// Where Windows keeps its own copy of a file that an old program without a
// manifest wrote under a protected folder (Program Files, Windows) while it
// ran without administrator rights: from then on that program reads the copy
// in the user's VirtualStore, not the file under the protected folder.
#pragma once

#include <span>
#include <string>
#include <string_view>

// The path of the copy of `fileName` in `folder` that such a program reads:
// `localAppData`\VirtualStore\ followed by the folder without its drive
// (a letter and colon, or \\server\share), then the file name. Empty when
// the folder lies under none of `protectedFolders` or when `localAppData` is
// empty. Paths may be in the long form (\\?\C:\…, \\?\UNC\server\share\…),
// may end with separators and take '/' for '\'; folders are compared whole,
// without regard to letter case. Empty protected folders are passed over.
std::u16string VirtualStoreCopyPath(std::u16string_view folder, std::u16string_view fileName,
                                    std::span<const std::u16string> protectedFolders, std::u16string_view localAppData);
