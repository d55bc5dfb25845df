#pragma once

#include <optional>
#include <string_view>

#include <QColor>
#include <QMarginsF>

#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// The resolved look of one list row for one interaction state.
struct MListRowStyle {
  QColor backgroundColor{0, 0, 0, 0};
  QColor baseBackgroundColor{0, 0, 0, 0};
  Json height;  // raw layout value; the row interprets it
  double horizontalPadding = 0;
  double verticalPadding = 0;
  double leftSlotGap = 8;
  double rightSlotGap = 8;
  QMarginsF dividerMargin;
  TextStyle labelStyle;
  QColor dividerColor{0xE5, 0xE6, 0xEB};
  bool showDivider = true;

  // `stateKey` "$active" (pressed), "$hover", "$disabled" or none.
  static MListRowStyle resolve(const ThemeResolver& resolver, std::optional<std::string_view> stateKey,
                               const VariantConfig& variant);

  // The row's own state step: inline state maps give their layer for the state (or
  // their base), then the entries of the state layer that hold a non-empty value
  // are written over. Rule names in layers are not filled with a base.
  static Json applyState(const Json& appearance, std::optional<std::string_view> stateKey);

  // "top right bottom left" in CSS order with one to four parts; anything else, and
  // none, is zero.
  static QMarginsF parseMargin(const ThemeResolver& resolver, const Json& value);

  // 300..800 in steps of 100 from a number, or 400..700 from a weight word.
  static int parseFontWeight(const ThemeResolver& resolver, const Json& value);
};

}  // namespace tolm
