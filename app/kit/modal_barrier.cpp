// Dimmed layer of a modal route (see modal_barrier.h).
#include "app/kit/modal_barrier.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "app/kit/focus_home.h"
#include "app/kit/focus_order.h"
#include "app/kit/navigator.h"
#include "app/kit/window_outline.h"

namespace kit {

ModalBarrier::ModalBarrier(QWidget* window, QWidget* content, bool dismissible, Navigator* navigator)
    : QWidget(window), content_(content), dismissible_(dismissible), navigator_(navigator) {
  setObjectName(QStringLiteral("kit.modal.barrier"));
  setProperty(kFocusScopeProperty, true);
  restoreFocus_ = window->focusWidget();
  // The focus sits where Qt's chain led from an opener a rebuild took away (the
  // control that opened this was made again): it goes back to the opener's copy.
  openerLost_ = FocusHome::unsettled();
  if (openerLost_) restoreFocus_ = nullptr;
  if (restoreFocus_) restoreName_ = restoreFocus_->objectName();
  if (navigator != nullptr) pageBehind_ = navigator->currentPage();
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(content, 0, 0, Qt::AlignCenter);
  setGeometry(window->rect());
  window->installEventFilter(this);
  raise();
  show();
  focusFirst(Qt::OtherFocusReason);
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusInside(now); });
}

ModalBarrier::~ModalBarrier() { disconnect(focusWatch_); }

std::vector<QWidget*> ModalBarrier::focusableControls() const { return tabStops(content_); }

void ModalBarrier::focusFirst(Qt::FocusReason reason) {
  // Without a control the content itself holds the keyboard, so Escape still reaches it.
  if (!focusEntry(content_, reason)) content_->setFocus(reason);
}

bool ModalBarrier::focusNextPrevChild(bool next) {
  if (!stepFocus(focusableControls(), next)) content_->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool ModalBarrier::holdsOrIsBelow(const QWidget* widget) const {
  if (widget == this || isAncestorOf(widget)) return true;
  // The layer of `widget` among the window's children, against this barrier's.
  const QWidget* top = window();
  const QWidget* layer = widget;
  while (layer != nullptr && layer->parentWidget() != top) layer = layer->parentWidget();
  if (layer == nullptr) return false;
  const QObjectList& stack = top->children();
  return stack.indexOf(layer) > stack.indexOf(this);
}

void ModalBarrier::keepFocusInside(QWidget* now) {
  if (now == nullptr || !isVisible() || now->window() != window() || holdsOrIsBelow(now)) return;
  // The page behind takes no focus while the modal is up.
  focusFirst(Qt::OtherFocusReason);
}

void ModalBarrier::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  disconnect(focusWatch_);
  // Closing: the focus goes back to where it was, unless it has moved on elsewhere.
  QWidget* focused = QApplication::focusWidget();
  const bool focusWasHere = focused == nullptr || focused == this || isAncestorOf(focused);
  if (focusWasHere) giveFocusBack();
}

void ModalBarrier::giveFocusBack() {
  // Controls a rebuild made a moment ago show on the loop's next turn.
  const auto usable = [this](QWidget* w) {
    return w != nullptr && w != this && !isAncestorOf(w) && isShownOrComing(w, window()) && w->isEnabled();
  };
  if (usable(restoreFocus_)) {
    restoreFocus_->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (openerLost_ && focusCopy(openerLost_->around, openerLost_->objectName, openerLost_->accessibleName)) return;
  // The screen behind was rebuilt while the modal was up: its new control of that name.
  if (!restoreName_.isEmpty() && parentWidget() != nullptr) {
    for (QWidget* w : parentWidget()->findChildren<QWidget*>()) {
      if (w->objectName() == restoreName_ && usable(w)) {
        w->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
  }
  if (pageBehind_ && pageBehind_->isVisible()) focusEntry(pageBehind_, Qt::OtherFocusReason);
}

void ModalBarrier::keyPressEvent(QKeyEvent* event) {
  // Escape that no dialog inside took closes the modal without a result.
  if (event->key() == Qt::Key_Escape && navigator_ != nullptr) {
    event->accept();
    navigator_->popModal(this, QVariant());
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ModalBarrier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

void ModalBarrier::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor dim(0, 0, 0, 0x80);
  // The window's clear corners stay clear: the dim follows its rounded outline.
  const std::optional<WindowOutline> outline = parentWidget() != nullptr && parentWidget()->isWindow()
                                                   ? windowOutline(parentWidget())
                                                   : std::nullopt;
  if (!outline) {
    painter.fillRect(rect(), dim);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(outlinePath(size(), *outline), dim);
}

void ModalBarrier::mousePressEvent(QMouseEvent* event) {
  // Taps never reach the page below.
  event->accept();
  if (dismissible_ && navigator_ != nullptr && !content_->geometry().contains(event->position().toPoint())) {
    navigator_->popModal(this, QVariant());
  }
}

}  // namespace kit
