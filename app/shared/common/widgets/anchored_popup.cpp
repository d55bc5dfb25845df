/*
 * Floats a content widget over the anchor's window and closes it on outside input. The constructor
 * reparents and places the content, then installs an application-wide event filter that calls
 * close(). Both pointers are QPointers, so a widget destroyed elsewhere reads as null, and a null
 * content_ marks the pop-up as closed.
 */
#include "app/shared/common/widgets/anchored_popup.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace common {
namespace {
constexpr int kGap = 4;
}

AnchoredPopup::AnchoredPopup(QWidget* anchor, QWidget* content) : anchor_(anchor), content_(content) {
  QWidget* overlay = anchor->window();
  content->setParent(overlay);
  content->adjustSize();
  const QRect trigger(anchor->mapTo(overlay, QPoint(0, 0)), anchor->size());
  const QSize size = content->sizeHint().expandedTo(QSize(1, 1));
  // Right edges line up: a trigger at x 300, 80 wide, with content 200 wide gives 180. The inner
  // max keeps the upper bound at 0 or more, as std::clamp requires.
  int x = std::clamp(trigger.right() + 1 - size.width(), 0, std::max(0, overlay->width() - size.width()));
  int y = trigger.bottom() + 1 + kGap;
  // Flips above only when the content fits there; otherwise it stays below.
  if (y + size.height() > overlay->height() && trigger.top() - kGap - size.height() >= 0) {
    y = trigger.top() - kGap - size.height();
  }
  content->setGeometry(x, y, size.width(), size.height());
  content->raise();
  content->show();
  qApp->installEventFilter(this);
}

AnchoredPopup::~AnchoredPopup() {
  qApp->removeEventFilter(this);
  if (content_) content_->deleteLater();
}

void AnchoredPopup::close() {
  if (!content_) return;
  qApp->removeEventFilter(this);
  // The keyboard was in the pop-up: it goes back to the trigger, not to the next
  // control of the window.
  QWidget* focused = QApplication::focusWidget();
  if (focused && content_->isAncestorOf(focused) && anchor_ && anchor_->isVisible()) {
    anchor_->setFocus(Qt::OtherFocusReason);
  }
  content_->hide();
  content_->deleteLater();
  // Cleared before the callback, so a nested close() returns at once.
  content_ = nullptr;
  if (onClosed) onClosed();
}

bool AnchoredPopup::eventFilter(QObject* watched, QEvent* event) {
  if (!content_) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool inside = widget && (widget == content_ || content_->isAncestorOf(widget));
    const bool onTrigger = widget && anchor_ && (widget == anchor_ || anchor_->isAncestorOf(widget));
    if (widget && !inside && !onTrigger) close();
  } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    close();
    return true;
  }
  return false;
}

}  // namespace common
