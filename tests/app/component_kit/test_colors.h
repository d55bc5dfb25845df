#pragma once

#include <optional>
#include <string>

#include <QColor>

#include "app/component_kit/theme/style_literals.h"

namespace tolm::testing {

// "#RRGGBBAA", or "none" when there is no colour.
inline std::string hex(const std::optional<QColor>& color) {
  return color ? colorText(*color) : std::string("none");
}

}  // namespace tolm::testing
