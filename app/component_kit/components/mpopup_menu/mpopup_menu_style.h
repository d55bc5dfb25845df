#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QMarginsF>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// The resolved look of a popup menu (base state; state layers are not applied).
struct MPopupMenuStyle {
  QColor iconColor{0x8C, 0x8C, 0x8C};
  double iconGap = 4;
  double textLineHeight = 1.5;
  QColor menuBackgroundColor{Qt::white};
  QColor menuBorderColor{0xE4, 0xE7, 0xED};
  double menuBorderWidth = 1;
  double menuBorderRadius = 6;
  std::optional<double> menuWidth;  // none: natural width
  double menuMaxHeight = 240;
  QMarginsF menuPadding{0, 8, 0, 8};
  QMarginsF menuScrollPadding;
  double menuElevation = 8;
  QColor menuShadowColor{0, 0, 0, 0x33};
  double menuShadowSpreadRadius = 0;
  std::optional<double> itemHeight = 40;  // none when "auto"
  bool itemHeightAuto = false;
  QMarginsF itemPadding{12, 0, 12, 0};
  Qt::Alignment itemTextAlign = Qt::AlignLeft;
  QColor itemTextColor{0x30, 0x31, 0x33};
  QColor selectedItemTextColor{0x30, 0x31, 0x33};
  QColor selectedItemBackgroundColor{0xF5, 0xF7, 0xFA};
  double fontSize = 14;
  QColor dangerItemTextColor{0xF5, 0x3F, 0x3F};
  QColor dangerIconColor{0xF5, 0x3F, 0x3F};

  static MPopupMenuStyle from(const VariantConfig& variant, const Json& theme);

  // A map's "value" (else "baseValue"), else the stripped text form; none when empty.
  static std::optional<std::string> styleString(const Json& value);
  // None for none, empty or "auto"; else the value as a dimension.
  static std::optional<double> optionalDimension(const ThemeResolver& resolver, const Json& value);
  // One, two or four dimension parts in CSS order; none otherwise or when a part
  // does not resolve.
  static std::optional<QMarginsF> edgeInsets(const ThemeResolver& resolver, const Json& value);
  // "center", "end", anything else start.
  static Qt::Alignment parseAlignment(const Json& value);
};

// "#rrggbb" in lower case; the alpha is dropped.
std::string hex(const QColor& color);

}  // namespace tolm
