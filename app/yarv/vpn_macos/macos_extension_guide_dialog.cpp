/*
 * Builds the extension guide as a modal card and shows it as a dialog. The show call hands the
 * dialog layer a builder, which makes the card from the translation key, and the card's button
 * closes the dialog with the result true.
 */
#include "app/yarv/vpn_macos/macos_extension_guide_dialog.h"

#include <QVBoxLayout>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"

namespace yarv {

QWidget* MacOSExtensionGuideDialog::build(const std::string& guideKey) {
  auto* holder = new QWidget;
  // The holder exists before the footer because the button's callback uses it to find the dialog
  // to close. The callback ignores the button index, since there is one button.
  QWidget* footer = appui::dialogButtonSet(
      "primary-fill",
      {{QStringLiteral("vpn.extension_guide.confirm"), i18n::tr(QStringLiteral("confirm")),
        tolm::MButtonStatus::normal}},
      [holder](int) { appui::closeEnclosingDialog(holder, QVariant(true)); });
  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("large-modal");
  card.theme = &tolm::tolmTheme();
  card.bodyText = i18n::tr(QString::fromStdString(guideKey)).toStdString();
  card.bodyTextSemanticIdentifier = "vpn.extension_guide.body";
  card.footerWidget = footer;
  card.width = kWidth;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new tolm::MModal(std::move(card), holder));
  return holder;
}

kit::Task<QVariant> MacOSExtensionGuideDialog::show(const std::string& guideKey, QWidget* context) {
  // The key is captured by value, so the builder does not depend on the caller's string still
  // being there when it runs.
  return appui::showMModal([guideKey](QWidget*) { return build(guideKey); }, context,
                           {.barrierDismissible = false,
                            .onCancel = {},
                            .semanticIdentifier = QStringLiteral("vpn.extension_guide.dialog")});
}

}  // namespace yarv
