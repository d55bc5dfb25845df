/*
 * Lays out and paints a page's title bar by hand, without a layout object. The constructor creates
 * the back button only when a callback is given and adopts the trailing widget; resizeEvent then
 * places both ends, and paintEvent fills the ground and draws the title over it. The widths of the
 * two ends feed titleRect, which shortening and painting both use. All of this is computed from
 * the current width on each call, so there is no cached geometry to keep in step.
 */
#include "app/shared/common/widgets/common_page_top_bar.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/assets/shared_icons.h"
#include "app/shared/common/widgets/text_shortening.h"
#include "app/component_kit/core/accessibility.h"
#include "app/shared/common/i18n/translator.h"

namespace common {

PageBackButton::PageBackButton(std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), onBack_(std::move(onBack)) {
  tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
  setObjectName("common.back.button");
  setAccessibleName(i18n::tr(QStringLiteral("back")));
  setFixedSize(CommonPageTopBar::kSlot, CommonPageTopBar::kSlot);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  new tolm::FocusRing(this, this, tolm::TolmTheme::radius.small());
  auto* icon = new tolm::MIcon({.variant = tolm::micon::embeddedIconVariant(),
                                .icon = sharedIconPath("appbar_back.svg"),
                                .fill = "color.semantic.type_fg.default",
                                .width = CommonPageTopBar::kSlot,
                                .height = CommonPageTopBar::kSlot},
                               this);
  // The icon covers the whole slot and would otherwise be the widget that the mouse events reach
  // first.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PageBackButton::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release and only with the pointer still inside, so a press can be called off by
  // dragging out of the button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onBack_) {
    onBack_();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void PageBackButton::keyPressEvent(QKeyEvent* event) {
  // Without a callback the key goes on to QWidget, which leaves it for the parent to handle.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
      onBack_) {
    onBack_();
    return;
  }
  QWidget::keyPressEvent(event);
}

CommonPageTopBar::CommonPageTopBar(CommonPageTopBarProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  setObjectName("common-page-top-bar");
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (props_.onBack) back_ = new PageBackButton(props_.onBack, this);
  // The bar becomes the Qt parent and so deletes the trailing widget; props_ holds only a plain
  // pointer to it.
  if (props_.trailing) props_.trailing->setParent(this);
}

QFont CommonPageTopBar::titleFont() {
  QFont font;
  font.setPixelSize(static_cast<int>(tolm::TolmTheme::fontSize.sectionTitle()));
  font.setWeight(QFont::Medium);
  return font;
}

QColor CommonPageTopBar::background() const {
  return props_.background.value_or(tolm::TolmTheme::colorBg.bgDefault());
}

// Needs a trailing widget: the pointer is not tested here, so callers test it first. A missing
// size hint is (-1, -1); a widget fixed at 60 by 20 then still yields 60 by 20 through its minimum
// size, and one with neither yields 0 by 0.
QSize CommonPageTopBar::trailingSize() const {
  // A fixed-size widget often has no size hint of its own.
  return props_.trailing->sizeHint().expandedTo(props_.trailing->minimumSize()).expandedTo(QSize(0, 0));
}

// 16 + 24 + 8 = 48 with a back button, 16 + 24 = 40 without one.
int CommonPageTopBar::leftExtent() const {
  return back_ ? kSideEdge + kSlot + kBackRightGap : kSideEdge + kSlot;
}

int CommonPageTopBar::rightExtent() const {
  const int trailingWidth = props_.trailing ? trailingSize().width() : kSlot;
  return kSideEdge + std::max(0, trailingWidth);
}

QRect CommonPageTopBar::titleRect() const {
  // Centred across the whole bar; as wide as the ends leave on both sides alike,
  // so a long title never runs under the back button or the trailing component.
  const int margin = std::max({kSideEdge, leftExtent(), rightExtent()});
  // With a back button (48) and a trailing widget 60 wide (16 + 60 = 76) the margin is 76, so a
  // 400 pixel bar leaves 400 - 152 = 248 for the title. A bar narrower than both margins gives 0,
  // not a negative width.
  const int titleWidth = std::max(0, width() - 2 * margin);
  return {margin, 0, titleWidth, height()};
}

QString CommonPageTopBar::shownTitle() const {
  // Must be the font that paintEvent sets, or the fit measured here would not hold for the drawn
  // text.
  const QFontMetricsF metrics(titleFont());
  const double available = titleRect().width();
  return endEllipsize(props_.title,
                      [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) <= available; });
}

QSize CommonPageTopBar::sizeHint() const {
  const int titleWidth = static_cast<int>(QFontMetricsF(titleFont()).horizontalAdvance(props_.title));
  // The same margin as in titleRect, so that the hint and the drawn title follow one rule.
  const int margin = std::max({kSideEdge, leftExtent(), rightExtent()});
  return {titleWidth + 2 * margin, kHeight};
}

void CommonPageTopBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // (44 - 24) / 2 puts the button 10 pixels from the top.
  if (back_) back_->move(kSideEdge, (kHeight - kSlot) / 2);
  if (props_.trailing) {
    const QSize size = trailingSize();
    props_.trailing->setGeometry(width() - kSideEdge - size.width(), (kHeight - size.height()) / 2, size.width(),
                                 size.height());
  }
}

void CommonPageTopBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background());
  painter.setFont(titleFont());
  painter.setPen(tolm::TolmTheme::colorFg.defaultValue());
  painter.drawText(titleRect(), Qt::AlignCenter | Qt::TextSingleLine, shownTitle());
}

}  // namespace common
