/*
 * Draws a bubble under a settings row and works out where it goes. placeManagerAddressTip turns
 * the row, label and action boxes into a placement, and the ManagerAddressTip constructor takes
 * that placement, measures the wrapped host text to find its own height, then lays out, raises and
 * shows itself. The arrow and the box are separate child widgets that paint with the same cached
 * colour, so they read as one shape.
 */
#include "app/shared/modules/more_settings/manager_address_tip.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/hover_tip.h"
#include "app/shared/common/widgets/tip_geometry.h"
#include "app/shared/modules/more_settings/centered_left_wrapped_text.h"

namespace app {

namespace {

class TipBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), ManagerAddressTip::kBoxRadius, ManagerAddressTip::kBoxRadius);
    painter.fillPath(path, ManagerAddressTipArrowPainter::backgroundColor());
  }
};

QFont tipTextFont() {
  QFont font;
  font.setPixelSize(static_cast<int>(tolm::tolm_semantic_theme::dimension("font_size.semantic.type.bodyText", 14)));
  font.setWeight(QFont::Normal);
  return font;
}

}  // namespace

// The base class needs the colour before this object exists, which works because backgroundColor
// is static.
ManagerAddressTipArrowPainter::ManagerAddressTipArrowPainter(QWidget* parent)
    : common::TipArrowPainter(backgroundColor(), common::TipArrowDirection::up, parent) {}

// The colour is resolved at the first call and then kept, so a later theme change does not reach
// it.
QColor ManagerAddressTipArrowPainter::backgroundColor() {
  // The overlay token over the default background, made opaque once: a see-through
  // tip would show the row under it through the host's text.
  static const QColor color = common::tipBackgroundColor();
  return color;
}

ManagerAddressTipPlacement placeManagerAddressTip(const QRectF& row, const QRectF& label, const QRectF& action,
                                                  double windowWidth) {
  ManagerAddressTipPlacement placement;
  // The label's bottom edge, not the row's, sets the top. The left edge must be known before the
  // arrow inset, because the inset is worked out from it and the centre of the action box.
  placement.width = row.width();
  placement.left = common::tipLeftEdge(row.left(), row.width(), windowWidth);
  placement.top = label.top() + label.height() + common::kTipGap;
  placement.arrowInset = common::tipArrowOffset(action.left() + action.width() / 2, placement.left, row.width());
  return placement;
}

ManagerAddressTip::ManagerAddressTip(const QString& host, const ManagerAddressTipPlacement& placement,
                                     QWidget* overlay)
    : QWidget(overlay), placement_(placement) {
  appui::setSemanticsIdentifier(this, QStringLiteral("settings.manager.tip"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  arrow_ = new ManagerAddressTipArrowPainter(this);
  arrow_->setFixedSize(static_cast<int>(common::kTipArrowWidth), static_cast<int>(common::kTipArrowHeight));
  box_ = new TipBox(this);
  text_ = new CenteredLeftWrappedText(host, tipTextFont(),
                                      tolm::tolm_semantic_theme::color("color.semantic.type_fg.inverse", Qt::white),
                                      box_);
  // Assistive tools read the host from this node; the drawn text is not read twice.
  text_->setObjectName(QStringLiteral("settings.manager.tip.value"));
  text_->setAccessibleName(host);
  const int width = static_cast<int>(std::round(placement.width));
  // The height depends on the wrapping, so the text is measured at the width it will really get: a
  // 300 wide tip leaves 300 - 2 * 16 = 268. The clamp keeps a very narrow row from asking for a
  // negative width.
  const int textHeight = text_->heightForWidth(std::max(0, width - 2 * kPaddingX));
  const int height = static_cast<int>(common::kTipArrowHeight) + textHeight + 2 * kPaddingY;
  setGeometry(static_cast<int>(std::round(placement.left)), static_cast<int>(std::round(placement.top)), width,
              height);
  // Qt holds back the resize event of a hidden widget until it is shown, so the children are
  // placed here explicitly.
  layoutParts();
  raise();
  show();
}

void ManagerAddressTip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts();
}

void ManagerAddressTip::layoutParts() {
  const int arrowHeight = static_cast<int>(common::kTipArrowHeight);
  arrow_->move(static_cast<int>(std::round(placement_.arrowInset)), 0);
  // The box takes what is left below the arrow. With the constructor's height this gives the text
  // exactly its measured height: a text of 40 makes a box of 40 + 2 * 12 = 64, and the padding
  // comes off again below.
  box_->setGeometry(0, arrowHeight, width(), std::max(0, height() - arrowHeight));
  text_->setGeometry(kPaddingX, kPaddingY, std::max(0, width() - 2 * kPaddingX),
                     std::max(0, box_->height() - 2 * kPaddingY));
}

}  // namespace app
