#pragma once

#include <optional>
#include <string>

#include <QColor>

#include "app/component_kit/theme/style_literals.h"

namespace tolm_test {

// "#RRGGBBAA", or "none" when there is no colour.
inline std::string hex(const std::optional<QColor>& color) {
  return color ? tolm::colorText(*color) : std::string("none");
}

}  // namespace tolm_test
