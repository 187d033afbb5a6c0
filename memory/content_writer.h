// How new content leaves the code that makes it, one piece at a time: the
// conversion writes through one without knowing whether the pieces go to a
// file, a check or a test's string.
#pragma once

#include <functional>
#include <string_view>

// Hands one piece of new content on; false when it could not be taken.
using ContentWriter = std::function<bool(std::string_view piece)>;
