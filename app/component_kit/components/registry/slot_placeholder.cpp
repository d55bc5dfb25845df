/*
 * Draws a rounded light grey box whose size is fixed along the axis its kind names and, except for
 * the square, expands along the other.
 */
#include "app/component_kit/components/registry/slot_placeholder.h"

#include <QPainter>
#include <QPainterPath>

namespace tolm {

// A square ignores the caller's extent, so extent_ holds kSquareEdge for it.
SlotPlaceholder::SlotPlaceholder(Kind kind, int extent, QWidget* parent)
    : QWidget(parent), kind_(kind), extent_(kind == Kind::square ? kSquareEdge : extent) {
  setObjectName("slot-placeholder");
  switch (kind_) {
    case Kind::width:
      setFixedWidth(extent_);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
      break;
    case Kind::square: setFixedSize(kSquareEdge, kSquareEdge); break;
    case Kind::height:
      setFixedHeight(extent_);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      break;
  }
}

QSize SlotPlaceholder::sizeHint() const {
  switch (kind_) {
    // The free axis is hinted as kSquareEdge, from which the Expanding policy lets a layout
    // stretch it.
    case Kind::width: return {extent_, kSquareEdge};
    case Kind::square: return {kSquareEdge, kSquareEdge};
    case Kind::height: return {kSquareEdge, extent_};
  }
  return {};
}

void SlotPlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 4, 4);
  painter.fillPath(path, QColor(0xE5, 0xE6, 0xEB));
}

}  // namespace tolm
