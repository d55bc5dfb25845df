// Rows that a view draws itself (a list view with a delegate) have no widgets to carry
// their semantics identifiers. Such a view names its shown rows here instead, so the
// window's inspection finds, reads and clicks them as it does widgets.
#pragma once

#include <QRect>
#include <QString>

#include <vector>

namespace tolm {

// A row, or a part of one: what a widget's identifier and accessible name would say.
struct DrawnNode {
  QString identifier;
  // In the view widget's own coordinates, cut to the part that shows.
  QRect rect;
  QString label;
  std::vector<DrawnNode> children;
};

class DrawnRows {
 public:
  virtual ~DrawnRows() = default;
  // The rows that show now, top to bottom; a row cut by the view's edge by its
  // shown part, one that does not show at all left out.
  virtual std::vector<DrawnNode> shownRows() const = 0;
};

}  // namespace tolm
