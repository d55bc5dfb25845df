// The focus's home after a rebuild (see focus_home.h).
#include "app/kit/focus_home.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

#include "app/kit/focus_order.h"
#include "app/kit/loop.h"

namespace kit {
namespace {

FocusHome*& instance() {
  static FocusHome* home = nullptr;
  return home;
}

bool takesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

bool isUsable(const QWidget* w) { return w->isEnabled() && takesTab(w) && isShownOrComing(w, w->window()); }

// Shown, or shown once the layout shows what was just made, and not on its way out.
bool isLiving(const QWidget* w) {
  return w != nullptr && !w->window()->isHidden() && isShownOrComing(w, w->window());
}

QWidget* copyIn(QWidget* region, const QString& objectName, const QString& accessibleName) {
  const QList<QWidget*> inside = region->findChildren<QWidget*>();
  for (const QString* name : {&objectName, &accessibleName}) {
    if (name->isEmpty()) continue;
    for (QWidget* w : inside) {
      if ((name == &objectName ? w->objectName() : w->accessibleName()) == *name && isUsable(w)) return w;
    }
  }
  return nullptr;
}

}  // namespace

bool focusCopy(const std::vector<QPointer<QWidget>>& around, const QString& objectName,
               const QString& accessibleName) {
  for (const QPointer<QWidget>& region : around) {
    if (!isLiving(region)) continue;
    if (QWidget* copy = copyIn(region, objectName, accessibleName)) {
      copy->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return false;
}

bool focusEntryAround(const std::vector<QPointer<QWidget>>& around) {
  for (const QPointer<QWidget>& region : around) {
    if (isLiving(region) && focusEntry(region, Qt::OtherFocusReason)) return true;
  }
  return false;
}

FocusHome::FocusHome(QObject* parent) : QObject(parent) {
  connect(qApp, &QApplication::focusChanged, this, &FocusHome::focusChanged);
  qApp->installEventFilter(this);
}

void FocusHome::expectEntry(QWidget* page) {
  install();
  FocusHome* home = instance();
  if (home == nullptr || page == nullptr) return;
  // The page's owner takes the loss that led here in hand.
  home->loss_.reset();
  home->expected_ = page;
  home->enterExpected();
}

void FocusHome::enterExpected() {
  if (!expected_) return;
  if (!isLiving(expected_)) {
    expected_ = nullptr;
    return;
  }
  if (focusNamedEntry(expected_, Qt::TabFocusReason)) expected_ = nullptr;
}

bool FocusHome::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show || !expected_ || entering_ || !watched->isWidgetType()) return false;
  auto* shown = static_cast<QWidget*>(watched);
  if (shown != expected_ && !expected_->isAncestorOf(shown)) return false;
  // Once the controls shown together have all shown.
  entering_ = true;
  post([this] {
    entering_ = false;
    enterExpected();
  }, this);
  return false;
}

void FocusHome::install() {
  if (instance() != nullptr || qApp == nullptr) return;
  instance() = new FocusHome(qApp);
  QObject::connect(instance(), &QObject::destroyed, [] { instance() = nullptr; });
}

bool FocusHome::installed() { return instance() != nullptr; }

std::optional<FocusLoss> FocusHome::unsettled() {
  if (instance() == nullptr) return std::nullopt;
  return instance()->loss_;
}

void FocusHome::focusChanged(QWidget* old, QWidget* now) {
  // The focus went because its control was hidden, or left for nothing (its control
  // is being deleted, or was told to let go): anything else is a choice someone made.
  const bool lost = old != nullptr && (!old->isVisible() || now == nullptr) && old->isActiveWindow();
  if (!lost) {
    loss_.reset();
    if (now != nullptr) expected_ = nullptr;  // placed: the page waits for nothing
    return;
  }
  if (loss_) return;  // the chain led on from a control that went too
  FocusLoss loss;
  loss.control = old;
  loss.window = old->window();
  loss.objectName = old->objectName();
  loss.accessibleName = old->accessibleName();
  for (QWidget* w = old->parentWidget(); w != nullptr; w = w->parentWidget()) {
    loss.around.emplace_back(w);
    if (w->property(kFocusScopeProperty).toBool()) {
      loss.scoped = true;
      break;
    }
    if (w->isWindow()) break;
  }
  loss_ = std::move(loss);
  const quint64 mine = ++losses_;
  // Two turns: a rebuild's controls show on the next one, and the screen's own
  // hand-back (posted as it rebuilt) goes first.
  post([this, mine] { post([this, mine] { settle(mine); }, this); }, this);
}

void FocusHome::settle(quint64 loss) {
  if (!loss_ || loss != losses_) return;
  const FocusLoss lost = std::move(*loss_);
  loss_.reset();
  // Still there and shown: it was told to let go, on purpose.
  if (lost.control && isLiving(lost.control)) return;
  QWidget* focused = QApplication::focusWidget();
  // A window of its own (a menu, a dialog) has the keyboard now.
  if (!lost.window || (focused != nullptr && focused->window() != lost.window)) return;
  if (lost.around.empty() || (lost.scoped && !isLiving(lost.around.back()))) return;  // the page itself went
  if (focusCopy(lost.around, lost.objectName, lost.accessibleName)) return;
  // No copy: where Qt's chain led is fine when it stayed beside the old control.
  for (const QPointer<QWidget>& region : lost.around) {
    if (!isLiving(region)) continue;
    if (focused != nullptr && region->isAncestorOf(focused) && isUsable(focused)) return;
    break;
  }
  focusEntryAround(lost.around);
}

}  // namespace kit
