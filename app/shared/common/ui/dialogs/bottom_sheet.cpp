/*
 * Wraps content in a rounded, scrolling frame and shows it as a modal route at the bottom of the
 * window. The route is opened first, and then the layout the modal layer gave the frame is
 * adjusted from centred to bottom-aligned. The caller gets the route's own task, or an already
 * empty answer when there is nothing to show or nowhere to show it.
 */
#include "app/shared/common/ui/dialogs/bottom_sheet.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"

namespace appui {

AppBottomSheetFrame::AppBottomSheetFrame(QWidget* content, QMargins insets, double topRadius, QWidget* parent)
    : QWidget(parent), content_(content), radius_(topRadius) {
  setObjectName(QStringLiteral("common.bottom.sheet"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Vertically the size hint is the upper limit, so a short sheet does not stretch, yet it can
  // shrink and let the content scroll.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(insets);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("common.bottom.sheet.scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAttribute(Qt::WA_TranslucentBackground);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);
  // As tall as the content, at most the room the window leaves.
  scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  column->addWidget(scroll);
}

void AppBottomSheetFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  // Limits the curve on very low sheets: with a radius of 16 and a height of 20, r is 10.
  const double r = std::min(radius_, box.height() / 2);
  QPainterPath shape;
  shape.moveTo(box.left(), box.bottom() + 1);
  shape.lineTo(box.left(), box.top() + r);
  shape.quadTo(box.left(), box.top(), box.left() + r, box.top());
  shape.lineTo(box.right() + 1 - r, box.top());
  shape.quadTo(box.right() + 1, box.top(), box.right() + 1, box.top() + r);
  shape.lineTo(box.right() + 1, box.bottom() + 1);
  shape.closeSubpath();
  painter.fillPath(shape, tolm::TolmTheme::colorBg.bgDefault());
}

// An accepted press does not travel on to the parent widget, where it could count as a tap on the
// dimmed area.
void AppBottomSheetFrame::mousePressEvent(QMouseEvent* event) { event->accept(); }

namespace {
kit::Task<QVariant> answerNone() { co_return QVariant(); }
}  // namespace

kit::Task<QVariant> AppBottomSheet::show(QWidget* content, QMargins insets, QWidget* context,
                                         std::optional<double> topRadius) {
  kit::Navigator* navigator = navigatorOf(context);
  if (navigator == nullptr || content == nullptr) {
    // The sheet owns `content` from the call on, so it is freed even when no sheet opens.
    delete content;
    return answerNone();
  }
  auto* frame = new AppBottomSheetFrame(content, insets, topRadius.value_or(kDefaultTopRadius));
  // The frame is created without a parent, so the barrier can be looked up only after this call.
  kit::Task<QVariant> route = navigator->showModal(frame, {.barrierDismissible = true});
  // The modal layer centres its content; a sheet sits on the bottom edge, full width.
  if (QWidget* barrier = frame->parentWidget()) {
    if (auto* grid = qobject_cast<QGridLayout*>(barrier->layout())) {
      grid->setContentsMargins(0, 0, 0, 0);
      // Only a vertical alignment is given, so the frame still fills the width of its grid cell.
      grid->setAlignment(frame, Qt::AlignBottom);
      // Content taller than the barrier is cut off here and scrolls inside the frame.
      frame->setMaximumHeight(barrier->height());
    }
  }
  return route;
}

}  // namespace appui
