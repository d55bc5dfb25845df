// One action per key press (see key_press_guard.h).
#include "app/kit/key_press_guard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace kit {
namespace {

KeyPressGuard*& instance() {
  static KeyPressGuard* guard = nullptr;
  return guard;
}

bool isMultiLineEditor(const QObject* object) {
  const auto* edit = qobject_cast<const QTextEdit*>(object);
  if (edit != nullptr) return !edit->isReadOnly();
  const auto* plain = qobject_cast<const QPlainTextEdit*>(object);
  return plain != nullptr && !plain->isReadOnly();
}

bool isTextField(const QObject* object) {
  const auto* line = qobject_cast<const QLineEdit*>(object);
  if (line != nullptr) return !line->isReadOnly();
  return isMultiLineEditor(object) || qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

// A held key that types: a space in any text field, a new line in a text box.
bool types(const QObject* receiver, const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Space:
      return isTextField(receiver);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return isMultiLineEditor(receiver);
    default:
      return false;
  }
}

// The press's own control or one it sits in (a key the control leaves goes up to them).
bool isOnPressChain(const QWidget* pressed, const QWidget* receiver) {
  return pressed != nullptr && (receiver == pressed || receiver->isAncestorOf(pressed));
}

}  // namespace

bool isActingKey(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Escape:
      return true;
    default:
      return false;
  }
}

KeyPressGuard::KeyPressGuard(QObject* parent) : QObject(parent) {}

void KeyPressGuard::install() {
  if (instance() != nullptr || qApp == nullptr) return;
  instance() = new KeyPressGuard(qApp);
  qApp->installEventFilter(instance());
  QObject::connect(instance(), &QObject::destroyed, [] { instance() = nullptr; });
}

bool KeyPressGuard::installed() { return instance() != nullptr; }

bool KeyPressGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->isAutoRepeat()) {
    if (!isActingKey(*key) || types(watched, *key)) return false;
    // Accepted as a key the control wants, so no shortcut takes the repeat either.
    if (type == QEvent::ShortcutOverride) event->accept();
    return true;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // The window hands its keys on to its widgets; only those are judged.
  if (widget == nullptr || type == QEvent::ShortcutOverride) return false;
  const int code = key->key();
  if (type == QEvent::KeyPress) {
    // The first control a press reaches holds it; the ones it then goes up to keep that.
    const auto held = pressedOn_.find(code);
    if (held == pressedOn_.end() || !isOnPressChain(held->second, widget)) pressedOn_[code] = widget;
    return false;
  }
  const auto held = pressedOn_.find(code);
  if (held == pressedOn_.end()) return false;  // pressed before the guard was there
  const QPointer<QWidget> pressed = held->second;
  pressedOn_.erase(held);
  if (isOnPressChain(pressed, widget)) return false;
  // Released over a control that came after the press (or after its control went).
  return true;
}

}  // namespace kit
