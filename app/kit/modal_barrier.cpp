// Dimmed layer of a modal route (see modal_barrier.h).
#include "app/kit/modal_barrier.h"

#include <QEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>

#include "app/kit/navigator.h"

namespace kit {

ModalBarrier::ModalBarrier(QWidget* window, QWidget* content, bool dismissible, Navigator* navigator)
    : QWidget(window), content_(content), dismissible_(dismissible), navigator_(navigator) {
  setObjectName(QStringLiteral("kit.modal.barrier"));
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(content, 0, 0, Qt::AlignCenter);
  setGeometry(window->rect());
  window->installEventFilter(this);
  raise();
  show();
  content->setFocus();
}

bool ModalBarrier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

void ModalBarrier::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 0x80));
}

void ModalBarrier::mousePressEvent(QMouseEvent* event) {
  // Taps never reach the page below.
  event->accept();
  if (dismissible_ && navigator_ != nullptr && !content_->geometry().contains(event->position().toPoint())) {
    navigator_->popModal(this, QVariant());
  }
}

}  // namespace kit
