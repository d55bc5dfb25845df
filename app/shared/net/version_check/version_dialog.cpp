#include "app/shared/net/version_check/version_dialog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/kit/loop.h"
#include "app/shared/common/ui/context/app_context.h"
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

namespace {

constexpr int kCardPadding = 24;
constexpr int kButtonGap = 16;

// The "pair-fill" row; its 16 px labels step down to body size, then to caption
// size, when one of them would not fit its half of the card (English "Switch
// Manager" in a narrow window).
QWidget* buttonRow(const std::vector<appui::DialogButton>& buttons, int cardWidth, std::function<void(int)> onTap) {
  const tolm::VariantConfig& base = tolm::mbutton_set::getTolmVariant("pair-fill");
  const int half = (cardWidth - 2 * kCardPadding - kButtonGap) / 2;
  const tolm::TolmFontSize sizes;
  const std::pair<double, const char*> steps[] = {{sizes.sectionTitle(), nullptr},
                                                  {sizes.bodyText(), "font_size.semantic.type.bodyText"},
                                                  {sizes.caption(), "font_size.semantic.type.caption"}};
  const char* token = steps[2].second;
  for (const auto& [pixels, stepToken] : steps) {
    QFont font;
    font.setPixelSize(static_cast<int>(pixels));
    bool fits = true;
    for (const appui::DialogButton& button : buttons) {
      fits = fits && QFontMetrics(font).horizontalAdvance(button.label) + 16 <= half;
    }
    if (fits) {
      token = stepToken;
      break;
    }
  }
  tolm::MButtonSetProps props;
  props.variant = base;
  if (token != nullptr) {
    tolm::Json defaults = base.itemDefaults();
    defaults["fontSize"] = token;
    tolm::Json items = base.item();
    for (auto& item : items) item["fontSize"] = token;
    props.variant = base.copyWith({.itemDefaults = defaults, .item = items});
  }
  props.theme = &tolm::tolmTheme();
  props.onItemTap = std::move(onTap);
  for (const appui::DialogButton& button : buttons) {
    tolm::MButtonSetDataItem item;
    item.semanticIdentifier = button.semanticIdentifier.value_or(QString()).toStdString();
    item.text = button.label.toStdString();
    props.data.push_back(std::move(item));
  }
  return new tolm::MButtonSet(std::move(props));
}

}  // namespace

VersionDialog::VersionDialog(Props props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setObjectName(QStringLiteral("common.version.dialog.card"));
  const VersionDialogActions actions{props_.scene};
  const QString secondary = appui::translate(actions.dismissible() ? QStringLiteral("cancel")
                                                                   : QStringLiteral("switchManager"));
  const std::vector<appui::DialogButton> buttons = {
      {QStringLiteral("common.version.dialog.secondary"), secondary},
      {QStringLiteral("common.version.dialog.primary"), appui::translate(QStringLiteral("versionUpdateVisitWebsite"))},
  };

  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("large-modal");
  card.theme = &tolm::tolmTheme();
  card.title = appui::translate(versionDialogTitleKey(props_.scene)).toStdString();
  card.titleSemanticIdentifier = "common.version.dialog.title";
  card.bodyIsText = true;
  const QString message = appui::translate(versionDialogMessageKey(props_.scene));
  card.bodyText = message.toStdString();
  card.bodyTextSemanticIdentifier = "common.version.dialog.message";
  card.width = appui::DialogWidthUtil::resolveStandardDialogWidth(this);
  // Built at the width it will have: a card squeezed after its first layout keeps
  // a scroll bar in its message.
  if (const QWidget* window = appui::appWindow()) {
    card.width = std::min(*card.width, static_cast<double>(availableWidth(window->width())));
  }
  card.footerWidget = buttonRow(buttons, static_cast<int>(*card.width), [this](int index) {
    // The handlers may close this dialog; keep them off the widget first.
    auto handler = index == 0 ? props_.onSecondary : props_.onPrimary;
    if (handler) handler();
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  card_ = new tolm::MModal(std::move(card), this);
  layout->addWidget(card_);
  if (QWidget* body = card_->findChild<QWidget*>(QStringLiteral("common.version.dialog.message"))) {
    body->setAccessibleDescription(message);  // read out with the message itself
  }
}

void VersionDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (window() != watchedWindow_) {
    if (watchedWindow_ != nullptr) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
  fitToWindow();
}

bool VersionDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::Resize) {
    fitToWindow();
  }
  return QWidget::eventFilter(watched, event);
}

void VersionDialog::fitToWindow() {
  if (window() == this) return;  // not in a window yet
  card_->setAvailableSize(std::min(appui::DialogWidthUtil::kStandardWidth, availableWidth(window()->width())),
                          std::nullopt);
  // The message measures its height at the width it was last laid out with: lay
  // the card out at the new width, then measure again.
  if (card_->layout() != nullptr) card_->layout()->activate();
  card_->relayout();
  updateGeometry();
  settleBodyScroll();
  QPointer<VersionDialog> self(this);
  kit::post([self] {
    if (self) self->settleBodyScroll();
  });
}

void VersionDialog::settleBodyScroll() {
  // A scroll bar that appeared while the card was still narrower keeps the message
  // wrapped for the narrower width; offer it only when the message is taller than
  // its area at the full width.
  QScrollArea* scroll = card_->bodyScrollArea();
  QWidget* body = card_->body();
  if (scroll == nullptr || body == nullptr) return;
  const bool fits = body->heightForWidth(scroll->width()) <= scroll->height();
  scroll->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

}  // namespace orbelan::net
