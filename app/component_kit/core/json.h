#pragma once

#include <nlohmann/json.hpp>

namespace tolm {

// Every map of the kit keeps insertion order: token trees, variants, merges and output.
using Json = nlohmann::ordered_json;

}  // namespace tolm
