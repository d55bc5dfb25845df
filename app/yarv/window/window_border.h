// The frame round every page of the frameless window: the default background, a
// 1 px #E5E5E5 border and corners of radius 10, with the page clipped to them.
#pragma once

#include <QWidget>

namespace yarv {

class WindowBorder final : public QWidget {
 public:
  static constexpr int kRadius = 10;
  // Where the painting ends: the border's stroke reaches half a pixel past the arc.
  static constexpr double kOuterRadius = kRadius + 0.5;
  static constexpr QRgb kBorderColor = 0xFFE5E5E5;

  explicit WindowBorder(QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* child_;
};

// The child wrapped in the window border (the border owns it).
QWidget* applyWindowBorder(QWidget* child);

}  // namespace yarv
