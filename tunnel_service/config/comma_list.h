#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunnelsvc {

// The pieces between commas; empty pieces are dropped, nothing is trimmed.
std::vector<std::string> splitCommaList(std::string_view text);

}  // namespace tunnelsvc
