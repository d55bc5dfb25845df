#pragma once

#include <string_view>

namespace tolm {

// Bytes of a data file compiled into the kit (any `data/*.json` below a kit folder),
// found by its file name, e.g. "tolm_theme.json". Empty when there is no such file.
std::string_view embeddedData(std::string_view fileName);

}  // namespace tolm
