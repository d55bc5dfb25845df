#include "app/shared/net/version_check/version_dialog.h"

#include <QVBoxLayout>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"

namespace orbelan::net {

QString versionDialogTitleKey(VersionDialogScene scene) {
  return scene == VersionDialogScene::incompatible ? QStringLiteral("versionUpdateIncompatibleTitle")
                                                   : QStringLiteral("versionUpdateTitle");
}

QString versionDialogMessageKey(VersionDialogScene scene) {
  switch (scene) {
    case VersionDialogScene::forceUpdate: return QStringLiteral("versionUpdateForcedWebsite");
    case VersionDialogScene::incompatible: return QStringLiteral("versionUpdateIncompatibleMessage");
    case VersionDialogScene::available: return QStringLiteral("versionUpdateAvailableWebsite");
  }
  return QStringLiteral("versionUpdateAvailableWebsite");
}

VersionDialog::VersionDialog(Props props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setObjectName(QStringLiteral("common.version.dialog.card"));
  const VersionDialogActions actions{props_.scene};
  const QString secondary = appui::translate(actions.dismissible() ? QStringLiteral("cancel")
                                                                   : QStringLiteral("switchManager"));
  const std::vector<appui::DialogButton> buttons = {
      {QStringLiteral("common.version.dialog.secondary"), secondary},
      {QStringLiteral("common.version.dialog.primary"), appui::translate(QStringLiteral("versionUpdateVisitWebsite"))},
  };
  QWidget* footer = appui::dialogButtonSet("pair-fill", buttons, [this](int index) {
    // The handlers may close this dialog; keep them off the widget first.
    auto handler = index == 0 ? props_.onSecondary : props_.onPrimary;
    if (handler) handler();
  });

  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("large-modal");
  card.theme = &tolm::tolmTheme();
  card.title = appui::translate(versionDialogTitleKey(props_.scene)).toStdString();
  card.titleSemanticIdentifier = "common.version.dialog.title";
  card.bodyIsText = true;
  const QString message = appui::translate(versionDialogMessageKey(props_.scene));
  card.bodyText = message.toStdString();
  card.bodyTextSemanticIdentifier = "common.version.dialog.message";
  card.footerWidget = footer;
  card.width = appui::DialogWidthUtil::resolveStandardDialogWidth(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  card_ = new tolm::MModal(std::move(card), this);
  layout->addWidget(card_);
  if (QWidget* body = card_->findChild<QWidget*>(QStringLiteral("common.version.dialog.message"))) {
    body->setAccessibleDescription(message);  // read out with the message itself
  }
}

}  // namespace orbelan::net
