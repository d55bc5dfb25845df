/*
 * Reads and writes style values that may turn out not to be maps. Reads fall back to an empty map,
 * nullptr or null, and writes to a non-map are dropped. The pointers handed out point into the
 * given map, so they last no longer than that entry.
 */
#include "app/component_kit/theme/component_definition.h"

#include <string>

namespace tolm {

Json asJsonMap(const Json& value) { return jsonMapView(value); }

const Json& jsonMapView(const Json& value) {
  static const Json kEmpty = Json::object();
  return value.is_object() ? value : kEmpty;
}

const Json* jsonEntry(const Json& map, std::string_view key) {
  if (!map.is_object()) {
    return nullptr;
  }
  for (const auto& [entryKey, entryValue] : map.items()) {
    if (entryKey == key) {
      return &entryValue;
    }
  }
  return nullptr;
}

Json jsonEntryOrNull(const Json& map, std::string_view key) {
  const Json* entry = jsonEntry(map, key);
  return entry ? *entry : Json();
}

const Json* jsonValueEntry(const Json& map, std::string_view key) {
  const Json* entry = jsonEntry(map, key);
  return entry != nullptr && !entry->is_null() ? entry : nullptr;
}

void writeOver(Json& target, const Json& overlay) {
  if (!target.is_object() || !overlay.is_object()) {
    return;
  }
  for (const auto& [key, value] : overlay.items()) {
    // Nested maps are replaced whole, not merged, and a null in the overlay overwrites too.
    target[key] = value;
  }
}

void writeEntry(Json& target, std::string_view key, Json value) {
  if (!target.is_object()) {
    return;
  }
  target[std::string(key)] = std::move(value);
}

}  // namespace tolm
