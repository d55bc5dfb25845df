/*
 * Places items at their size hints in left-to-right runs, starting a new run when the width is
 * used up. place() both measures and applies, so heightForWidth() and setGeometry() break the runs
 * by the same rules. The layout owns its items until takeAt() hands one out.
 */
#include "app/component_kit/components/mbutton_set/mbutton_set_flow_layout.h"

#include <cmath>

#include <QWidget>

namespace tolm {

MButtonSetFlowLayout::MButtonSetFlowLayout(double spacing, RunAlign runAlign, Qt::Alignment crossAlign)
    : gap_(spacing), runAlign_(runAlign), crossAlign_(crossAlign) {
  setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves its items to the subclass. Deleting a widget's item does not delete the widget,
// which belongs to its parent.
MButtonSetFlowLayout::~MButtonSetFlowLayout() {
  for (QLayoutItem* item : items_) {
    delete item;
  }
}

void MButtonSetFlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* MButtonSetFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* MButtonSetFlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) {
    return nullptr;
  }
  QLayoutItem* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int MButtonSetFlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The size of one unbroken run: widths 80 and 60 with a gap of 7.5 give 140 + 8 = 148.
QSize MButtonSetFlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    width += hint.width();
    height = std::max(height, hint.height());
  }
  if (items_.size() > 1) {
    width += static_cast<int>(std::ceil(gap_ * static_cast<double>(items_.size() - 1)));
  }
  return {width, height};
}

// Every item can have a run to itself, so the widest one sets the least width.
QSize MButtonSetFlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) {
    size = size.expandedTo(item->minimumSize());
  }
  return size;
}

void MButtonSetFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int MButtonSetFlowLayout::place(const QRect& rect, bool apply) const {
  // Break the items into runs that fit the width.
  std::vector<std::vector<QLayoutItem*>> runs;
  double runWidth = 0;
  for (QLayoutItem* item : items_) {
    const double width = item->sizeHint().width();
    // With width 200 and gap 10, items of 90, 90 and 50 break after the second: 190 fits, 250 does
    // not. An item wider than the whole width still gets a run, alone.
    if (runs.empty() || (runWidth + gap_ + width > rect.width() && !runs.back().empty())) {
      runs.emplace_back();
      runWidth = width;
    } else {
      runWidth += gap_ + width;
    }
    runs.back().push_back(item);
  }
  double y = rect.top();
  for (size_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    double used = 0;
    int height = 0;
    for (QLayoutItem* item : run) {
      used += item->sizeHint().width();
      height = std::max(height, item->sizeHint().height());
    }
    // An item wider than the rect would make this negative and pull the run to the left of its
    // edge.
    const double free = std::max(0.0, rect.width() - used - gap_ * static_cast<double>(run.size() - 1));
    double x = rect.left();
    double between = gap_;
    switch (runAlign_) {
      case RunAlign::start: break;
      case RunAlign::end: x += free; break;
      case RunAlign::center: x += free / 2; break;
      case RunAlign::between:
        if (run.size() > 1) between += free / static_cast<double>(run.size() - 1);
        else x += free / 2;
        break;
      case RunAlign::around: {
        // With 60 pixels free and three items each share is 20: 10 before the first, 20 on top of
        // each gap and 10 after the last.
        const double share = free / static_cast<double>(run.size());
        x += share / 2;
        between += share;
        break;
      }
    }
    for (QLayoutItem* item : run) {
      const QSize hint = item->sizeHint();
      double top = y;
      if (crossAlign_ & Qt::AlignBottom) top = y + height - hint.height();
      else if (crossAlign_ & Qt::AlignVCenter) top = y + (height - hint.height()) / 2.0;
      if (apply) {
        // Only the placed position is rounded; x itself stays fractional, so rounding errors do
        // not add up along the run.
        item->setGeometry(QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(top)),
                                hint.width(), hint.height()));
      }
      x += hint.width() + between;
    }
    // No gap follows the last run, so the height returned ends at its bottom edge.
    y += height + (r + 1 < runs.size() ? gap_ : 0);
  }
  return static_cast<int>(std::ceil(y - rect.top()));
}

}  // namespace tolm
