// Semantics identifiers become a widget's object name, where tests and the window's
// inspection find the control; what assistive tools read is its accessible name, the
// text a user sees (see app/component_kit/core/accessibility.h).
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/component_kit/core/accessibility.h"

namespace appui {

inline void setSemanticsIdentifier(QWidget* widget, const std::optional<QString>& identifier) {
  tolm::setIdentifier(widget, identifier);
}

}  // namespace appui
