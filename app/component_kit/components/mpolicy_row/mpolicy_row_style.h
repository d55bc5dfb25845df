#pragma once

#include <QColor>

#include "app/component_kit/core/json.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// The resolved look of a policy row (the variant as written, no state step).
struct MPolicyRowStyle {
  double gap = 3;           // values <= 4 become 3
  double iconSize = 15;     // values <= 16 become 15
  double slot = 18;         // "checkboxSize", else max(icon size, 18)
  double boxEdge = 18;      // "checkboxSize", else 18; scaled to fill the slot
  double borderWidth = 1.4;
  double fontSize = 14;
  double checkboxOffsetY = 0;
  QColor textColor{0x8C, 0x8C, 0x8C};
  QColor iconColor{0x16, 0x77, 0xFF};
  QColor linkColor{0x16, 0x77, 0xFF};
  QColor checkboxFillColor{0, 0, 0, 0};

  static MPolicyRowStyle resolve(const VariantConfig& variant, const Json& theme);
};

}  // namespace tolm
