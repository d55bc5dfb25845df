/*
 * Builds a clickable row of a back arrow and an optional label. Mouse release and the activation
 * keys both run the callback given at construction; with an empty callback neither does anything.
 */
#include "app/shared/common/widgets/back_button/common_back_button.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/component_kit/core/accessibility.h"
#include "app/shared/common/i18n/translator.h"

namespace app {

CommonBackButton::CommonBackButton(std::function<void()> onTap, const QString& text, QMargins insets, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
  tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
  // With no visible text, assistive tools get the translated word for "back" instead.
  setAccessibleName(text.isEmpty() ? i18n::tr(QStringLiteral("back")) : text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  new tolm::FocusRing(this, this, tolm::TolmRadius{}.small());
  auto* row = new QHBoxLayout(this);
  // The insets lie inside the widget, so rect() includes them and clicks there count.
  row->setContentsMargins(insets);
  row->setSpacing(0);
  const QColor color = tolm::TolmColorFg{}.defaultValue();
  row->addWidget(new CommonIconAsset(QStringLiteral("appbar_back.png"), 24, 24, color, this));
  if (!text.isEmpty()) {
    row->addSpacing(4);
    auto* label = new QLabel(text, this);
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.bodyText()));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    row->addWidget(label);
  }
  // Fixed keeps a parent layout from stretching the button, and with it the clickable area.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The icon and label leave mouse events unhandled, so a release over them arrives here with its
// position mapped to this widget.
void CommonBackButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
    // A copy: going back may delete this button.
    const auto onTap = onTap_;
    onTap();
  }
}

void CommonBackButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onTap_) {
    // Accepted before the callback runs, because nothing of this button may be touched afterwards.
    event->accept();
    const auto onTap = onTap_;
    onTap();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace app
