// Semantics identifiers become a widget's object name and accessible name, so
// tests and assistive tools find the same control.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace appui {

inline void setSemanticsIdentifier(QWidget* widget, const std::optional<QString>& identifier) {
  if (widget != nullptr && identifier && !identifier->isEmpty()) {
    widget->setObjectName(*identifier);
    widget->setAccessibleName(*identifier);
  }
}

}  // namespace appui
