// The tip under the manager-address row: an arrow pointing up at the row's
// "Details" text over a rounded box holding the manager host. It lives in the window
// as an overlay child, is placed once when shown and lets every pointer event pass.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "app/shared/common/widgets/tip_arrow_painter.h"

namespace app {

class CenteredLeftWrappedText;

// The arrow, in the overlay colour resolved once for the process.
class ManagerAddressTipArrowPainter : public common::TipArrowPainter {
 public:
  explicit ManagerAddressTipArrowPainter(QWidget* parent = nullptr);
  static QColor backgroundColor();
};

// Where the tip goes, in window coordinates.
struct ManagerAddressTipPlacement {
  double left = 0;
  double top = 0;
  double width = 0;
  double arrowInset = 0;
};

// `row`, `label` and `action` are the boxes of the whole row, its label and its
// "Details" text; the tip is as wide as the row and stays inside the window.
ManagerAddressTipPlacement placeManagerAddressTip(const QRectF& row, const QRectF& label, const QRectF& action,
                                                  double windowWidth);

class ManagerAddressTip : public QWidget {
 public:
  static constexpr double kBoxRadius = 6;
  static constexpr int kPaddingX = 16;
  static constexpr int kPaddingY = 12;

  ManagerAddressTip(const QString& host, const ManagerAddressTipPlacement& placement, QWidget* overlay);

  const ManagerAddressTipPlacement& placement() const { return placement_; }
  ManagerAddressTipArrowPainter* arrow() const { return arrow_; }
  CenteredLeftWrappedText* text() const { return text_; }
  QWidget* box() const { return box_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutParts();

  ManagerAddressTipPlacement placement_;
  ManagerAddressTipArrowPainter* arrow_ = nullptr;
  QWidget* box_ = nullptr;
  CenteredLeftWrappedText* text_ = nullptr;
};

}  // namespace app
