#pragma once

#include <optional>

#include <QColor>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace tolm {

// One frame of the indeterminate progress arc at `phase` (0..1 of its own cycle): an
// arc whose length grows and shrinks while it turns, over an optional full-circle
// track. The stroke stays inside `rect`.
void paintIndeterminateArc(QPainter& painter, const QRectF& rect, double strokeWidth,
                           const QColor& color, const std::optional<QColor>& track, double phase);

// A widget that draws the indeterminate arc with its own endless animation.
class IndeterminateArc : public QWidget {
 public:
  static constexpr int kCycleMs = 1600;
  // Where the motion starts: the arc is already long enough to read as a spinner.
  static constexpr int kFirstFrameMs = kCycleMs * 3 / 10;

  IndeterminateArc(double strokeWidth, QColor color, std::optional<QColor> track,
                   QWidget* parent = nullptr);

  double strokeWidth() const { return strokeWidth_; }
  QColor color() const { return color_; }
  std::optional<QColor> track() const { return track_; }
  const QVariantAnimation* animation() const { return animation_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double strokeWidth_;
  QColor color_;
  std::optional<QColor> track_;
  QVariantAnimation* animation_;
};

}  // namespace tolm
