/*
 * Gives widgets an accessible role, name, state and press action from a kind recorded on them as
 * dynamic properties. setAccessibleKind writes the marks and registers a factory with Qt; asked
 * for an interface, the factory makes a KindAccessible for a marked widget and declines others.
 * The interface keeps no copy of the marks but reads them at each question, so a later change
 * needs no new interface. Identifiers take a separate path, into the object name.
 */
#include "app/component_kit/core/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QRegularExpression>

namespace tolm {
namespace {

constexpr char kKind[] = "orbelanAccessibleKind";
constexpr char kWithChildren[] = "orbelanAccessibleChildren";
constexpr char kChecked[] = "orbelanAccessibleChecked";

// An unset property reads as 0, the same as the first kind, button, so code that may meet an
// unmarked widget tests isValid() first.
AccessibleKind kindOf(const QWidget* w) { return static_cast<AccessibleKind>(w->property(kKind).toInt()); }

// Made only by factory, after it has seen the kind mark, so kindOf(widget()) has a real mark to
// read.
class KindAccessible : public QAccessibleWidget {
 public:
  explicit KindAccessible(QWidget* w) : QAccessibleWidget(w) {}

  QAccessible::Role role() const override {
    switch (kindOf(widget())) {
      case AccessibleKind::button:
      case AccessibleKind::toggle:
        // The on or off side of a toggle is told by state(), not by its role.
        return QAccessible::Button;
      case AccessibleKind::link:
        return QAccessible::Link;
      case AccessibleKind::checkBox:
        return QAccessible::CheckBox;
      case AccessibleKind::tab:
        return QAccessible::PageTab;
      case AccessibleKind::menuItem:
        return QAccessible::MenuItem;
      case AccessibleKind::dialog:
        return QAccessible::Dialog;
      case AccessibleKind::text:
        return QAccessible::StaticText;
      case AccessibleKind::group:
        return QAccessible::Grouping;
    }
    // Reached only for a number outside the enumeration, since every kind returns above.
    return QAccessible::Client;
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const auto* button = qobject_cast<const QAbstractButton*>(widget());
    // A real button's own checked state wins; the kChecked mark counts only for other widgets.
    const bool checked = button != nullptr ? button->isChecked() : widget()->property(kChecked).toBool();
    switch (kindOf(widget())) {
      case AccessibleKind::checkBox:
      case AccessibleKind::toggle:
      case AccessibleKind::menuItem:
        s.checkable = true;
        s.checked = checked;
        break;
      case AccessibleKind::tab:
        // A tab uses the same flag as a check box but reports it as selected rather than checked.
        s.selectable = true;
        s.selected = checked;
        break;
      case AccessibleKind::dialog:
        s.modal = true;
        break;
      default:
        break;
    }
    return s;
  }

  // Only the name has fallbacks. They run in order, each only if the name is still empty: the
  // accessible name Qt finds, the button's text, the shown child texts, then a dialog's first
  // text.
  QString text(QAccessible::Text kind) const override {
    QString text = QAccessibleWidget::text(kind);
    // Unnamed, a control is called by the texts it shows.
    if (kind == QAccessible::Name && text.isEmpty()) {
      if (const auto* button = qobject_cast<const QAbstractButton*>(widget())) text = button->text().simplified();
    }
    if (kind == QAccessible::Name && text.isEmpty() && namedByContent()) text = shownTexts(widget());
    // A dialog without a title or message of its own is named by its first text.
    if (kind == QAccessible::Name && text.isEmpty() && kindOf(widget()) == AccessibleKind::dialog) {
      // shownTexts separates a dialog's texts by line breaks and leaves none inside a text, so
      // "Delete file?" followed by "This is final." gives "Delete file?".
      text = shownTexts(widget()).section(QLatin1Char('\n'), 0, 0);
    }
    return text;
  }

  // A button's press (a switch's or box's toggle) works it as a click does.
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    const auto* button = qobject_cast<const QAbstractButton*>(widget());
    if (button != nullptr && button->isEnabled()) names.prepend(button->isCheckable() ? toggleAction() : pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    auto* button = qobject_cast<QAbstractButton*>(widget());
    // Either action name clicks the button, checkable or not. The return keeps the base class from
    // handling the same action again.
    if (button != nullptr && button->isEnabled() && (name == pressAction() || name == toggleAction())) {
      button->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  // The three child queries must agree: a leaf reports no children, hands none out and finds no
  // index, so a screen reader cannot reach a child that the count denies.
  int childCount() const override { return leaf() ? 0 : QAccessibleWidget::childCount(); }
  QAccessibleInterface* child(int index) const override { return leaf() ? nullptr : QAccessibleWidget::child(index); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return leaf() ? -1 : QAccessibleWidget::indexOfChild(child);
  }

 private:
  bool namedByContent() const {
    switch (kindOf(widget())) {
      case AccessibleKind::button:
      case AccessibleKind::link:
      case AccessibleKind::tab:
      case AccessibleKind::menuItem:
        return true;
      default:
        return false;
    }
  }

  static QString shownTexts(const QWidget* w) {
    QStringList texts;
    for (const QWidget* child : w->findChildren<QWidget*>()) {
      // Visibility is judged relative to w, so the texts count even while w itself is not on
      // screen.
      if (!child->isVisibleTo(w)) continue;
      QString text;
      if (const auto* label = qobject_cast<const QLabel*>(child)) {
        // Rich text is reduced to its plain words, so that markup does not end up in the spoken
        // name.
        text = label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())
                   ? label->text()
                   : QTextDocumentFragment::fromHtml(label->text()).toPlainText();
      } else if (child->property(kKind).isValid() && kindOf(child) == AccessibleKind::text) {
        // A self-painted text is no QLabel; its accessible name stands for what it shows.
        text = child->accessibleName();
      }
      text = text.simplified();
      // A text that appears twice is read once.
      if (!text.isEmpty() && !texts.contains(text)) texts.append(text);
    }
    return texts.join(kindOf(w) == AccessibleKind::dialog ? QLatin1Char('\n') : QLatin1Char(' '));
  }

  // Dialogs and groups expose their children whatever the kWithChildren mark says; other kinds do
  // so only when it is set.
  bool leaf() const {
    switch (kindOf(widget())) {
      case AccessibleKind::dialog:
      case AccessibleKind::group:
        return false;
      default:
        return !widget()->property(kWithChildren).toBool();
    }
  }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  auto* w = object != nullptr && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
  if (w != nullptr && w->property(kKind).isValid()) return new KindAccessible(w);
  // A null answer lets Qt go on to its other factories, so unmarked widgets keep their usual
  // interface.
  return nullptr;
}

void installFactory() {
  // The static local runs the installation once, however many widgets are marked.
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

}  // namespace

void setIdentifier(QWidget* widget, const std::optional<QString>& identifier) {
  if (widget == nullptr || !identifier) return;
  const QString trimmed = identifier->trimmed();
  if (!trimmed.isEmpty()) widget->setObjectName(trimmed);
}

QString identifierOf(const QWidget* widget) { return widget != nullptr ? widget->objectName() : QString(); }

bool looksLikeIdentifier(const QString& text) {
  // At least one dot is required, and capitals are allowed only after the first: "login.codeInput"
  // matches, "login" and "Login.code" do not.
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_-]+(\\.[A-Za-z0-9_-]+)+$"));
  return pattern.match(text).hasMatch();
}

void setAccessibleKind(QWidget* widget, AccessibleKind kind, bool withChildren) {
  if (widget == nullptr) return;
  // The marks go first: a widget's interface is made once, on the first question.
  widget->setProperty(kWithChildren, withChildren);
  widget->setProperty(kKind, static_cast<int>(kind));
  installFactory();
}

void setAccessibleChecked(QWidget* widget, bool checked) {
  // An unset mark reads as false, so a first call with false stores nothing and sends no event.
  if (widget == nullptr || widget->property(kChecked).toBool() == checked) return;
  widget->setProperty(kChecked, checked);
  if (QAccessible::isActive()) {
    QAccessible::State changed;
    // These flags say which states changed, not their new values. Both are set because a tab
    // reports the mark as selected and a check box as checked.
    changed.checked = true;
    changed.selected = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace tolm
