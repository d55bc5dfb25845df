/*
 * Paints one pixmap over a fixed-size widget that lets mouse events through, so whatever lies
 * beneath it still gets the clicks.
 */
#include "app/shared/modules/event_notice/event_notice_dot.h"

#include <QPainter>

#include "app/shared/common/widgets/assets_view/common_assets.h"

namespace app {

EventNoticeDot::EventNoticeDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("event-notice-dot"));
}

void EventNoticeDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Rendered at kSize, so it covers the fixed widget exactly.
  painter.drawPixmap(0, 0, common_assets::render(common_assets::iconPath(QStringLiteral("event_notice_dot.png")),
                                                 QSize(kSize, kSize)));
}

}  // namespace app
