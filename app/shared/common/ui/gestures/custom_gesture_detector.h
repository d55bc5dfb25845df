// A clickable area: shows the hand cursor over its child and runs the callback on
// a tap (press and release inside it).
#pragma once

#include <QWidget>

#include <functional>

namespace appui {

class CustomGestureDetector final : public QWidget {
 public:
  CustomGestureDetector(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* child_;
  std::function<void()> onTap_;
  bool pressed_ = false;
};

}  // namespace appui
