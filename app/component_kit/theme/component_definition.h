#pragma once

#include <string_view>

#include "app/component_kit/core/json.h"

namespace tolm {

// The map form of any style value: a map stays as it is, anything else (no value
// included) becomes an empty map. Every style-map read of the kit goes through it.
Json asJsonMap(const Json& value);

// The same without a copy: `value` itself when it is a map, else a shared empty map.
// The result lives as long as `value`.
const Json& jsonMapView(const Json& value);

// The entry `key` of `map` when `map` is a map holding that key, else nullptr.
// A present entry may hold null; use holdsValue() to ask whether it holds a value.
const Json* jsonEntry(const Json& map, std::string_view key);

// A copy of the entry `key` of `map`, or null when there is none.
Json jsonEntryOrNull(const Json& map, std::string_view key);

// The entry `key` of `map` when it holds a value (present and not null), else nullptr.
const Json* jsonValueEntry(const Json& map, std::string_view key);

// Writes every entry of `overlay` over `target` in order: existing keys are replaced
// where they stand, new keys are appended. Both must be maps (else nothing happens).
void writeOver(Json& target, const Json& overlay);

// Sets `key` in `target` like writeOver does for one entry.
void writeEntry(Json& target, std::string_view key, Json value);

}  // namespace tolm
