#pragma once

#include <string>

#include <QColor>
#include <QWidget>

#include "app/component_kit/core/json.h"

namespace tolm {

// The icon of one menu option, `size` square, drawn in `color` (opaque: only its
// red, green and blue bytes reach the icon).
QWidget* createMenuOptionIcon(const std::string& icon, const QColor& color, double size, const Json& theme,
                              QWidget* parent);

}  // namespace tolm
