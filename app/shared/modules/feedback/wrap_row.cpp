/*
 * One pass, place(), both measures and lays out: heightForWidth() and sizeHint() run it without
 * touching the children, while add() and resizeEvent() run it with apply set, so measured and real
 * heights agree.
 */
#include "app/shared/modules/feedback/wrap_row.h"

#include <algorithm>

namespace app {

WrapRow::WrapRow(int gap, QWidget* parent) : QWidget(parent), gap_(gap) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrapRow::add(QWidget* child) {
  child->setParent(this);
  children_.push_back(child);
  child->show();
  place(width(), true);
  updateGeometry();
}

void WrapRow::clear() {
  for (QWidget* child : children_) {
    child->hide();
    child->deleteLater();
  }
  children_.clear();
  updateGeometry();
}

// With gap 8, width 100 and three 40x20 children, the second ends at 88, the third would end at
// 136 and wraps to y 28, giving height 48.
int WrapRow::place(int width, bool apply) const {
  int x = 0, y = 0, rowHeight = 0;
  for (QWidget* child : children_) {
    const QSize size = child->sizeHint();
    const int w = std::min(size.width(), std::max(width, 1));
    // The x > 0 test keeps a child as wide as the row from leaving an empty row above it.
    if (x > 0 && x + w > width) {
      x = 0;
      y += rowHeight + gap_;
      rowHeight = 0;
    }
    if (apply) child->setGeometry(x, y, w, size.height());
    x += w + gap_;
    rowHeight = std::max(rowHeight, size.height());
  }
  return children_.empty() ? 0 : y + rowHeight;
}

int WrapRow::heightForWidth(int width) const { return place(width, false); }

QSize WrapRow::sizeHint() const {
  int w = 0;
  for (QWidget* child : children_) w += child->sizeHint().width() + (w > 0 ? gap_ : 0);
  // One row; the layout asks heightForWidth for the width it really gives.
  return {w, place(std::max(w, 1), false)};
}

// No minimum of its own: its height follows its width through heightForWidth.
QSize WrapRow::minimumSizeHint() const { return {0, 0}; }

void WrapRow::resizeEvent(QResizeEvent*) { place(width(), true); }

}  // namespace app
