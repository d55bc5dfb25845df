/*
 * Asks a two-button question in a modal card and turns the way it closes into an optional bool.
 * show() hands a builder to the modal route, the built dialog fills the card from its props, and a
 * button press closes the enclosing dialog with a bool. That value travels back through
 * answerOf(), which gives the caller the final answer.
 */
#include "app/shared/modules/feedback/feedback_confirm_dialog.h"

#include <QVBoxLayout>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/feedback/window_sized_card.h"

namespace app {

FeedbackConfirmDialog::FeedbackConfirmDialog(FeedbackConfirmDialogProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  // Bound to the member, because the parameter has already been moved from.
  const QString& prefix = props_.semanticsPrefix;
  std::vector<appui::DialogButton> buttons{
      {prefix + ".cancel", props_.cancelText, tolm::MButtonStatus::normal},
      {prefix + ".confirm", props_.confirmText, tolm::MButtonStatus::normal},
  };
  // The index follows the order of the buttons above: cancel (0) closes with false and confirm (1)
  // with true, so swapping the entries would invert the answer.
  QWidget* footer = appui::dialogButtonSet(props_.pageTitleLayout ? "pair-fill" : "pair-end", buttons,
                                           [this](int index) { appui::closeEnclosingDialog(this, QVariant(index == 1)); });

  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant(props_.pageTitleLayout ? "large-modal" : "icon-modal");
  card.theme = &tolm::tolmTheme();
  card.title = props_.title.toStdString();
  switch (props_.icon) {
    case FeedbackDialogIcon::success:
      card.icon = "success";
      card.iconColor = "color.semantic.type_fg.success";
      break;
    case FeedbackDialogIcon::warning:
      card.icon = "warning";
      card.iconColor = "color.semantic.type_fg.warning";
      break;
    case FeedbackDialogIcon::none:
      break;
  }
  card.bodyIsText = true;
  card.bodyText = props_.message.toStdString();
  card.footerWidget = footer;
  card.width = appui::DialogWidthUtil::resolveStandardDialogWidth(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* modal = new tolm::MModal(std::move(card));
  card_ = modal;
  layout->addWidget(new WindowSizedCard(modal, this));
}

namespace {
// Takes the route by value so that the coroutine frame owns it until the dialog has closed.
kit::Task<std::optional<bool>> answerOf(kit::Task<QVariant> route) {
  QVariant result = co_await route;
  co_return appui::dialogAnswer(result);
}
}  // namespace

kit::Task<std::optional<bool>> FeedbackConfirmDialog::show(QWidget* context, const QString& title,
                                                           const QString& message, const QString& cancelText,
                                                           const QString& confirmText, const QString& semanticsPrefix,
                                                           FeedbackDialogIcon icon, bool pageTitleLayout) {
  FeedbackConfirmDialogProps props{title, message, cancelText, confirmText, icon, pageTitleLayout, semanticsPrefix};
  // The builder holds its own copy of props, so it does not depend on the locals of show(), which
  // are gone once the task is returned.
  auto route = appui::showMModal([props](QWidget*) -> QWidget* { return new FeedbackConfirmDialog(props); }, context,
                                 {.barrierDismissible = false, .semanticIdentifier = semanticsPrefix + ".dialog"});
  return answerOf(std::move(route));
}

}  // namespace app
