/*
 * Builds the warning card and opens it as a modal dialog. The card paints its own rounded
 * background and lays out a title row, the body text and one button. The button runs the callback
 * the card was given or, without one, closes the enclosing dialog. showSecurityWarningDialog()
 * takes the second way by passing an empty callback.
 */
#include "app/shared/common/widgets/login_header/security_warning_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"

namespace app {

SecurityWarningCard::SecurityWarningCard(std::function<void()> onConfirm, QWidget* parent) : QWidget(parent) {
  setFixedWidth(appui::DialogWidthUtil::kStandardWidth);
  const tolm::TolmFontSize sizes;
  const tolm::TolmColorFg fg;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(12);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  // Created without a parent, like the labels and the button below: once their layouts belong to
  // this card's layout, Qt makes them its children and deletes them with it.
  titleRow->addWidget(new CommonIconAsset(QStringLiteral("yarv_address_no_safe.png"), 20, 20));
  auto* title = new QLabel(i18n::tr(QStringLiteral("securityWarning")));
  QFont titleFont = title->font();
  titleFont.setPixelSize(static_cast<int>(sizes.sectionTitle()));
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  // The stretch gives the title the spare width, keeping the icon at the left.
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);
  auto* body = new QLabel(i18n::tr(QStringLiteral("securityWarningContent")));
  body->setWordWrap(true);
  // Lines the text up with the title: 20 for the icon plus 8 for the row's spacing.
  body->setContentsMargins(28, 0, 0, 0);
  QFont bodyFont = body->font();
  bodyFont.setPixelSize(static_cast<int>(sizes.bodyText()));
  body->setFont(bodyFont);
  QPalette palette = body->palette();
  palette.setColor(QPalette::WindowText, fg.defaultValue());
  body->setPalette(palette);
  column->addWidget(body);
  auto* button = new QPushButton(i18n::tr(QStringLiteral("know")));
  button->setObjectName(QStringLiteral("login.security.dialog.confirm"));
  button->setMinimumSize(80, 32);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px;"
                                       " font-weight: 500; padding: 0 16px; }")
                            .arg(tolm::TolmColorBg{}.brand().name(), fg.inverse().name()));
  // The lambda holds its own copy of the callback. A callback replaces the default closing, so one
  // that should also dismiss the dialog has to do that itself.
  QObject::connect(button, &QPushButton::clicked, this, [this, onConfirm] {
    if (onConfirm) {
      onConfirm();
    } else {
      appui::closeEnclosingDialog(this, QVariant(true));
    }
  });
  column->addWidget(button, 0, Qt::AlignRight);
}

// The corners outside the rounded shape are left unpainted, so what lies behind the card decides
// how they look.
void SecurityWarningCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tolm::TolmColorBg{}.bgDefault());
  painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

kit::Task<QVariant> showSecurityWarningDialog(QWidget* context) {
  // A fresh card is made inside the factory, and its button closes the dialog with the value true.
  return appui::showMModal([](QWidget*) -> QWidget* { return new SecurityWarningCard({}); }, context,
                           {.barrierDismissible = true, .semanticIdentifier = QStringLiteral("login.security.dialog")});
}

}  // namespace app
