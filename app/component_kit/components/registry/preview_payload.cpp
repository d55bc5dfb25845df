/*
 * Reads plain properties out of a payload, with or without falling back to its defaults.
 */
#include "app/component_kit/components/registry/preview_payload.h"

#include "app/component_kit/theme/component_definition.h"

namespace tolm {

Json PreviewPayload::prop(const std::string& key) const {
  const Json* value = jsonEntry(props, key);
  return value ? *value : Json();
}

Json PreviewPayload::propOrDefault(const std::string& key) const {
  // Only null falls through: false, 0 and "" count as set.
  if (const Json* value = jsonEntry(props, key); value != nullptr && !value->is_null()) return *value;
  const Json* fallback = jsonEntry(propDefaults, key);
  if (fallback == nullptr) return Json();
  if (fallback->is_object()) {
    const Json* inner = jsonEntry(*fallback, "value");
    // A map without "value" gives null, not the map.
    return inner ? *inner : Json();
  }
  return *fallback;
}

}  // namespace tolm
