/*
 * Runs one installed callback whenever focus enters a wrapped widget tree. The guard puts itself
 * as event filter on the child and its widget descendants, and that same filter catches widgets
 * added later.
 */
#include "app/shared/common/widgets/code_input/login_keyboard_state_guard.h"

#include <QChildEvent>
#include <QEvent>
#include <QVBoxLayout>

namespace app {
namespace {

// Built at first use, so installing a callback does not depend on the order in which static
// objects are set up.
KeyboardStateSync& installedSync() {
  static KeyboardStateSync sync;
  return sync;
}

}  // namespace

void setKeyboardStateSync(KeyboardStateSync sync) { installedSync() = std::move(sync); }

void syncKeyboardState() {
  if (installedSync()) installedSync()();
}

LoginKeyboardStateGuard::LoginKeyboardStateGuard(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(child_);
  watch(child_);
}

void LoginKeyboardStateGuard::watch(QObject* object) {
  // Installing the same filter again does not add a second one, so a widget watched twice still
  // syncs once per focus.
  object->installEventFilter(this);
  for (QObject* child : object->children()) {
    if (child->isWidgetType()) watch(child);
  }
}

bool LoginKeyboardStateGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    syncKeyboardState();
  } else if (event->type() == QEvent::ChildAdded) {
    QObject* added = static_cast<QChildEvent*>(event)->child();
    // The child may still be under construction at this moment, so only its QObject side is used;
    // children it gains later reach the filter installed now.
    if (added->isWidgetType()) watch(added);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app
