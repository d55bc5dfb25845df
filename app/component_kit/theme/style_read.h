#pragma once

#include <QColor>
#include <optional>
#include <string_view>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/theme_resolver.h"

namespace tolm {

// A style map entry as a colour or a length; none when absent or unresolvable.
inline std::optional<QColor> styleColor(const ThemeResolver& resolver, const Json& map, std::string_view key) {
  const Json* entry = jsonEntry(map, key);
  return entry ? resolver.resolveColor(*entry) : std::nullopt;
}

inline std::optional<double> styleDimension(const ThemeResolver& resolver, const Json& map, std::string_view key) {
  const Json* entry = jsonEntry(map, key);
  return entry ? resolver.resolveDimension(*entry) : std::nullopt;
}

}  // namespace tolm
