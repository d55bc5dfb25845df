// Turns a command's raw output into the answer's blocks: lines trimmed, runs of white
// space collapsed to one blank, empty lines dropped, a new block at each "Name : " line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runner::dns {

std::vector<std::string> cleanOutput(std::string_view raw);

}  // namespace runner::dns
