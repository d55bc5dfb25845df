/*
 * Puts a verification code into a one-button modal card and shows it as a dialog. show() passes
 * build() to the modal layer inside a builder, and build() returns a holder widget with the card
 * laid out in it. The button closes the dialog by way of that holder and leaves an empty QVariant
 * as the result.
 */
#include "app/shared/common/ui/dialogs/test_code_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"

namespace appui {

QWidget* TestCodeDialog::build(const QString& code) {
  auto* value = new QLabel(QStringLiteral("验证码: ") + code);
  value->setObjectName(QStringLiteral("login.code.returned.value"));
  // The accessible name is the bare code, without the prefix that the visible text carries.
  value->setAccessibleName(code);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  value->setWordWrap(true);
  QFont font;
  font.setPixelSize(static_cast<int>(std::lround(tolm::TolmTheme::fontSize.pageTitle())));
  font.setBold(true);
  value->setFont(font);
  QPalette palette = value->palette();
  palette.setColor(QPalette::WindowText, tolm::TolmTheme::colorFg.defaultValue());
  value->setPalette(palette);

  // Made before the footer because the button's callback captures it to find the dialog to close.
  auto* holder = new QWidget;
  // One text button, as an alert has.
  QWidget* footer = dialogButtonSet(textButtonsVariant(),
                                    {{QStringLiteral("login.code.returned.confirm"), QStringLiteral("确定"),
                                      tolm::MButtonStatus::normal}},
                                    [holder](int) { closeEnclosingDialog(holder, QVariant()); });
  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("large-modal");
  card.theme = &tolm::tolmTheme();
  card.bodyIsText = false;
  card.bodyWidget = value;
  card.footerWidget = footer;
  card.width = DialogWidthUtil::resolveStandardDialogWidth(nullptr);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  // The props are moved away here, so every field of the card must be set above this line.
  layout->addWidget(new tolm::MModal(std::move(card), holder));
  return holder;
}

kit::Task<QVariant> TestCodeDialog::show(const QString& code, QWidget* context) {
  // The code is captured by value, so the builder does not depend on the caller's string staying
  // alive.
  return showMModal([code](QWidget*) { return build(code); }, context,
                    {.barrierDismissible = true, .onCancel = {},
                     .semanticIdentifier = QStringLiteral("login.code.returned.dialog")});
}

}  // namespace appui
