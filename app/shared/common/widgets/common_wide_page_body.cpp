/*
 * Stacks an optional header over a body in a column of limited width. widePageGeometry turns the
 * widget's width into the widths of both; headerRect and bodyRect build rectangles from these, and
 * resizeEvent hands them to the children. The body starts where the header ends, so the header's
 * size hint decides the place of both.
 */
#include "app/shared/common/widgets/common_wide_page_body.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "app/component_kit/theme/tolm_semantic_theme.h"

namespace common {

WidePageGeometry widePageGeometry(std::optional<double> available) {
  // NaN and infinity count as unbounded, which also keeps NaN out of the clamp. 500 gives a box of
  // 416 and a body of 384; 20 gives a box of 20 and a body of 0.
  double box = available && std::isfinite(*available) ? *available : kWidePageMaxWidth;
  box = std::clamp(box, 0.0, kWidePageMaxWidth);
  return {box, std::max(0.0, box - 2 * kWidePageSideSpace)};
}

CommonWidePageBody::CommonWidePageBody(CommonWidePageBodyProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  setObjectName("common-wide-page-body");
  if (props_.header) props_.header->setParent(this);
  if (props_.body) props_.body->setParent(this);
}

QRect CommonWidePageBody::headerRect() const {
  if (!props_.header) return {};
  const WidePageGeometry geometry = widePageGeometry(width());
  // The header gets the whole box and centres its own content in it.
  return {0, 0, static_cast<int>(geometry.boxWidth), std::max(0, props_.header->sizeHint().height())};
}

QRect CommonWidePageBody::bodyRect() const {
  const WidePageGeometry geometry = widePageGeometry(width());
  // QRect::bottom() is the last row inside, hence the + 1: a header 50 high ends at 49 and the
  // body starts at 50 plus the spacing.
  const int top = (props_.header ? headerRect().bottom() + 1 : 0) + props_.bodyTopSpacing;
  // The larger of the two, not their sum: an inset of 34 leaves 34 pixels free, one of 10 leaves
  // 24.
  const int bottomSpace = std::max(static_cast<int>(kWidePageBottomSpace), props_.bottomInset);
  return {static_cast<int>(kWidePageSideSpace), top, static_cast<int>(geometry.bodyWidth),
          std::max(0, height() - top - bottomSpace)};
}

QSize CommonWidePageBody::sizeHint() const {
  const int headerHeight = props_.header ? props_.header->sizeHint().height() : 0;
  const int bodyHeight = props_.body ? props_.body->sizeHint().height() : 0;
  return {static_cast<int>(kWidePageMaxWidth),
          headerHeight + props_.bodyTopSpacing + bodyHeight + static_cast<int>(kWidePageBottomSpace)};
}

void CommonWidePageBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (props_.header) props_.header->setGeometry(headerRect());
  if (props_.body) props_.body->setGeometry(bodyRect());
}

void CommonWidePageBody::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), props_.background.value_or(tolm::TolmTheme::colorBg.bgDefault()));
}

}  // namespace common
