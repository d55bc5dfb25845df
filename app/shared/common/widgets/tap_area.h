// A tap target made of any content: a click, Enter or Space runs onTap; it takes
// keyboard focus by Tab and draws a focus ring. A disabled area ignores taps.
#pragma once

#include <QWidget>

#include <functional>

namespace common {

class TapArea : public QWidget {
 public:
  explicit TapArea(QWidget* parent = nullptr);
  std::function<void()> onTap;
  // Corner radius of the focus ring and the pressed shade.
  void setCornerRadius(int radius) { radius_ = radius; }
  void tap();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool pressed_ = false;
  int radius_ = 6;
};

}  // namespace common
