// What each system's ErrorText shares. Internal to sys/.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// Returns `text`, a system's description of error `code`, as the tool shows it: with a
// lower-case first letter where it starts with an ordinary word ("No such file"
// becomes "no such file", an acronym such as "RFS" stays), or "errno N" when the
// system has no text.
std::string DescribeError(std::string_view text, int code);

}  // namespace sys
