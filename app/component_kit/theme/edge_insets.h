#pragma once

#include <optional>
#include <string_view>

#include <QMarginsF>

#include "app/component_kit/theme/theme_resolver.h"

namespace tolm {

// Insets written as whitespace-separated lengths: one part for all sides, two for
// top/bottom and left/right, four for top, right, bottom, left. Any other count or
// an unresolvable part gives nothing.
std::optional<QMarginsF> parseEdgeInsets(std::string_view text, const ThemeResolver& resolver);

}  // namespace tolm
