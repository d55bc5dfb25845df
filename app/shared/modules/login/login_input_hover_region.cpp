/*
 * Wraps an input in a layout without margins and lays a mouse-transparent tint over it. Enter and
 * leave events go through setHovered, which records the fade's start and begins a 16 ms ticker;
 * each step recomputes opacity_ and asks the layer to repaint. The layer reads opacity_ through a
 * pointer into the region, so it holds no fade state of its own.
 */
#include "app/shared/modules/login/login_input_hover_region.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// The tint: paints itself at the region's opacity and lets every click through.
class HoverLayer final : public QWidget {
 public:
  HoverLayer(const double* opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (*opacity_ <= 0.0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    QColor tint(0, 0, 0, 10);
    // The fade scales the base alpha of 10 out of 255, so an opacity of 0.5 paints at about 5.
    tint.setAlphaF(tint.alphaF() * *opacity_);
    painter.fillPath(path, tint);
  }

 private:
  const double* opacity_;
};

}  // namespace

LoginInputHoverRegion::LoginInputHoverRegion(QWidget* input, int height, QWidget* parent)
    : QWidget(parent), input_(input), height_(height) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(input_);
  layer_ = new HoverLayer(&opacity_, this);
  layer_->raise();
  setAttribute(Qt::WA_Hover);
}

void LoginInputHoverRegion::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  fadeStart_ = kit::processClock().now();
  // Starting from the current opacity keeps a reversed fade from jumping: leaving at 0.5 runs from
  // 0.5 down to 0.
  fadeFrom_ = opacity_;
  ticker_ = kit::processClock().every(std::chrono::milliseconds(16), [this] { step(); });
}

void LoginInputHoverRegion::step() {
  const double target = hovered_ ? 1.0 : 0.0;
  const double elapsed = std::chrono::duration<double>(kit::processClock().now() - fadeStart_).count();
  const double share = std::clamp(elapsed / std::chrono::duration<double>(kFade).count(), 0.0, 1.0);
  opacity_ = fadeFrom_ + (target - fadeFrom_) * share;
  layer_->update();
  if (share >= 1.0) ticker_.cancel();
}

void LoginInputHoverRegion::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QWidget::enterEvent(event);
}

void LoginInputHoverRegion::leaveEvent(QEvent* event) {
  setHovered(false);
  QWidget::leaveEvent(event);
}

void LoginInputHoverRegion::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layer is not in the layout, so it is sized here; the cap at height_ leaves anything below
  // the input's box untinted.
  layer_->setGeometry(0, 0, width(), std::min(height_, height()));
  layer_->raise();
}

}  // namespace app
