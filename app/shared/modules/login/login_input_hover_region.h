// The wrapper of every sign-in input: a hover tint over the input's box that fades
// in and out in 80 ms on the kit's clock.
#pragma once

#include <QWidget>

#include "app/kit/clock.h"

namespace app {

class LoginInputHoverRegion : public QWidget {
 public:
  static constexpr kit::Duration kFade{80};

  LoginInputHoverRegion(QWidget* input, int height, QWidget* parent = nullptr);

  QWidget* input() const { return input_; }
  bool hovered() const { return hovered_; }
  double layerOpacity() const { return opacity_; }
  void setHovered(bool hovered);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void step();

  QWidget* input_;
  QWidget* layer_;
  int height_;
  bool hovered_ = false;
  double opacity_ = 0.0;
  kit::MonoTime fadeStart_{};
  double fadeFrom_ = 0.0;
  kit::Timer ticker_;
};

}  // namespace app
