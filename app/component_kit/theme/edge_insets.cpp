/*
 * Splits an inset text into lengths and arranges them as Qt margins.
 */
#include "app/component_kit/theme/edge_insets.h"

#include <sstream>
#include <string>
#include <vector>

namespace tolm {

std::optional<QMarginsF> parseEdgeInsets(std::string_view text, const ThemeResolver& resolver) {
  std::istringstream words{std::string(text)};
  std::vector<double> parts;
  for (std::string word; words >> word;) {
    const std::optional<double> length = resolver.resolveDimension(Json(word));
    if (!length) return std::nullopt;
    parts.push_back(*length);
  }
  // QMarginsF takes left, top, right, bottom, so "1 2 3 4" becomes left 4, top 1, right 2, bottom
  // 3. Empty text has no parts and gives nothing.
  switch (parts.size()) {
    case 1: return QMarginsF(parts[0], parts[0], parts[0], parts[0]);
    case 2: return QMarginsF(parts[1], parts[0], parts[1], parts[0]);
    case 4: return QMarginsF(parts[3], parts[0], parts[1], parts[2]);
    default: return std::nullopt;
  }
}

}  // namespace tolm
