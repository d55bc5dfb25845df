#include "app/shared/modules/event_notice/common_event_notice_banner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/elided_plain_label.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/event_notice/event_notice_targets.h"
#include "app/shared/net/version_check/version_checker.h"

namespace app {
namespace {

namespace tokens = tolm::semantic_tokens;

constexpr int kIcon = 18;
constexpr int kRowHeight = 40;

bool versionBlocked() { return orbelan::net::versionFlags().versionBlocked; }

}  // namespace

CommonEventNoticeBanner::CommonEventNoticeBanner(Props props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)), controller_(CommonEventNoticeController::instance()) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  revisionWorker_ = controller_->revision.listen([this](int) { rebuild(); });
  homeReadyWorker_ = controller_->homeReady.listen([this](bool) { rebuild(); });
  if (props_.isLoginPage) {
    if (!versionBlocked()) auto first = controller_->refreshNotices();
    if (ManagerConfig* config = ManagerConfig::instance()) {
      loginMethodsWorker_ = config->loginMethods.listen([this](const auto&) {
        if (!versionBlocked()) auto again = controller_->refreshNotices();
      });
    }
  }
  rebuild();
}

CommonEventNoticeBanner::~CommonEventNoticeBanner() = default;

void CommonEventNoticeBanner::rebuild() {
  if (row_) {
    row_->hide();
    row_->deleteLater();
    row_ = nullptr;
    close_ = nullptr;
  }
  const bool hidden = versionBlocked() || (!props_.isLoginPage && !controller_->homeReady.value());
  const auto banners = hidden ? std::vector<CommonEventNoticeController::Notice>{} : controller_->banners();
  if (banners.empty()) {
    setFixedHeight(0);
    return;
  }
  const auto& notice = banners.front();
  const QString id = QString::fromStdString(notice.campaignid());
  auto* row = new common::TapArea(this);
  row->setCornerRadius(0);
  row->setFixedHeight(kRowHeight);
  appui::setSemanticsIdentifier(row, QStringLiteral("event-notice.banner.") + id);
  auto* line = new QHBoxLayout(row);
  const int inset = props_.isLoginPage ? 16 : 8;
  line->setContentsMargins(inset, 0, inset, 0);
  line->setSpacing(8);
  auto* speaker = new AssetView(common_assets::iconPath(QStringLiteral("event_notice_speaker.png")), QSize(kIcon, kIcon),
                                std::nullopt, row);
  speaker->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(speaker);
  auto* title =
      new common::ElidedPlainLabel(QString::fromStdString(eventNoticeContent(notice, eventNoticeLanguage()).name()), row);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = title->font();
  font.setPixelSize(14);
  title->setFont(font);
  title->setStyleSheet(QStringLiteral("color: %1;").arg(tolm::tolm_semantic_theme::color(
                                                           tokens::kFgDefault.path, QColor::fromRgba(tokens::kFgDefault.fallback))
                                                           .name()));
  line->addWidget(title, 1);
  if (notice.type() == "notice") {
    auto* close = new common::TapArea(row);
    close->setFixedSize(kIcon + 4, kIcon + 4);
    close->setToolTip(i18n::tr(QStringLiteral("invitationClose")));
    appui::setSemanticsIdentifier(close, QStringLiteral("event-notice.banner.close.") + id);
    auto* closeIcon = new AssetView(common_assets::iconPath(QStringLiteral("event_notice_close.png")),
                                    QSize(kIcon, kIcon), std::nullopt, close);
    closeIcon->move(2, 2);
    closeIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    close->onTap = [controller = controller_, id] { controller->closeBanner(id); };
    line->addWidget(close);
    close_ = close;
  }
  // On the login page a notice with an in-app link leads nowhere yet.
  const bool tappable = !props_.isLoginPage || QString::fromStdString(notice.inapplink()).trimmed().isEmpty();
  if (tappable) {
    row->onTap = [this, id] { tapped(id); };
  } else {
    row->setCursor(Qt::ArrowCursor);
  }
  QPalette palette = row->palette();
  palette.setColor(QPalette::Window, tolm::tolm_semantic_theme::color(tokens::kBgDefault.path,
                                                                       QColor::fromRgba(tokens::kBgDefault.fallback)));
  row->setPalette(palette);
  row->setAutoFillBackground(true);
  column_->addWidget(row);
  row_ = row;
  setFixedHeight(kRowHeight);
  row->show();
}

void CommonEventNoticeBanner::tapped(const QString& campaignId) {
  std::optional<CommonEventNoticeController::Notice> found;
  for (const auto& notice : controller_->active()) {
    if (QString::fromStdString(notice.campaignid()) == campaignId) found = notice;
  }
  controller_->markRead({campaignId});
  if (!found) return;
  if (eventNoticeRoute(*found) || eventNoticeLink(*found)) {
    auto opening = openDetails(*found, this);
  } else if (props_.onOpen) {
    props_.onOpen(campaignId);
  }
}

}  // namespace app
