// What assistive tools read of a control, kept apart from its identifier.
//
// A control's semantics identifier ("login.code.input") is for tests and the window's
// inspection; it lives in the widget's object name and nowhere else. Its accessible
// name is what a sighted user reads: its text, a field's label or hint, the
// translated name of an icon button. Controls that paint themselves get their role
// here, since Qt gives a plain widget the role of a bare client area.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace tolm {

// Makes `identifier` the widget's identifier; an absent or blank one leaves the
// widget as it is.
void setIdentifier(QWidget* widget, const std::optional<QString>& identifier);
// The widget's identifier (its object name), empty when it has none.
QString identifierOf(const QWidget* widget);
// True for a text shaped like an identifier: dotted lower-case words, no spaces.
bool looksLikeIdentifier(const QString& text);

enum class AccessibleKind {
  button,
  link,
  checkBox,
  toggle,  // a switch: a button that stays on or off
  tab,
  menuItem,  // an option of a menu, checked when it is the chosen one
  dialog,
  text,  // a painted text that a screen reader reads
  group,
};

// The role `widget` reports. A button, link, check box, switch or tab paints its own
// content, so its inner widgets are left out of the tree unless `withChildren`.
void setAccessibleKind(QWidget* widget, AccessibleKind kind, bool withChildren = false);
// The ticked state of a check box or switch, the chosen state of a tab (a checkable
// button reports its own).
void setAccessibleChecked(QWidget* widget, bool checked);

}  // namespace tolm
