/*
 * Shows the controller's first eligible notice in a row of fixed height, or shrinks to no height
 * at all. The row is made once, and rebuild fills or hides it whenever the notice revision or the
 * home page's ready flag changes. On the login page the banner also starts refreshes itself, at
 * construction and when the login methods change. A tap marks the notice read, then opens its
 * details or falls back to the handler in the props.
 */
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

// Nothing here listens to this flag. It is read again before each refresh and in each rebuild, so
// a change shows at the next of these.
bool versionBlocked() { return orbelan::net::versionFlags().versionBlocked; }

}  // namespace

CommonEventNoticeBanner::CommonEventNoticeBanner(Props props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)), controller_(CommonEventNoticeController::instance()) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // Must come before the listeners and the first rebuild, which use row_, close_ and title_
  // without a null check.
  buildRow();
  revisionWorker_ = controller_->revision.listen([this](int) { rebuild(); });
  homeReadyWorker_ = controller_->homeReady.listen([this](bool) { rebuild(); });
  if (props_.isLoginPage) {
    // The refresh is not awaited. When it completes, the controller raises revision, and the
    // listener above redraws the banner.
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

common::TapArea* CommonEventNoticeBanner::row() const { return rowShown_ ? row_.data() : nullptr; }

QWidget* CommonEventNoticeBanner::closeControl() const {
  // isHidden asks only whether the control itself was hidden, so the answer holds even while the
  // page around it is not on screen yet.
  return rowShown_ && close_ && !close_->isHidden() ? close_.data() : nullptr;
}

// The row's controls live as long as the banner, shown or hidden: controls made
// when the first notice arrives would come after the whole page in Tab order.
void CommonEventNoticeBanner::buildRow() {
  auto* row = new common::TapArea(this);
  row->setCornerRadius(0);
  row->setFixedHeight(kRowHeight);
  auto* line = new QHBoxLayout(row);
  const int inset = props_.isLoginPage ? 16 : 8;
  line->setContentsMargins(inset, 0, inset, 0);
  line->setSpacing(8);
  auto* speaker = new AssetView(common_assets::iconPath(QStringLiteral("event_notice_speaker.png")), QSize(kIcon, kIcon),
                                std::nullopt, row);
  // The picture and the title let mouse events through, so a click on them reaches the row
  // beneath.
  speaker->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(speaker);
  title_ = new common::ElidedPlainLabel(QString(), row);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = title_->font();
  font.setPixelSize(14);
  title_->setFont(font);
  line->addWidget(title_, 1);
  auto* close = new common::TapArea(row);
  // 18 + 4 makes a square of 22 pixels, and the icon placed at 2, 2 leaves a border of 2 on each
  // side.
  close->setFixedSize(kIcon + 4, kIcon + 4);
  auto* closeIcon = new AssetView(common_assets::iconPath(QStringLiteral("event_notice_close.png")),
                                  QSize(kIcon, kIcon), std::nullopt, close);
  closeIcon->move(2, 2);
  closeIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(close);
  // Without this the Window colour that rebuild puts in the palette would not be painted.
  row->setAutoFillBackground(true);
  column_->addWidget(row);
  row->hide();
  row_ = row;
  close_ = close;
}

void CommonEventNoticeBanner::rebuild() {
  // The home page waits for homeReady, while the login page shows notices without it. A blocked
  // version hides the banner on both.
  const bool hidden = versionBlocked() || (!props_.isLoginPage && !controller_->homeReady.value());
  const auto banners = hidden ? std::vector<CommonEventNoticeController::Notice>{} : controller_->banners();
  if (banners.empty()) {
    rowShown_ = false;
    row_->hide();
    // The row outlives its notice, so the handlers are cleared along with it; otherwise they would
    // still carry the previous notice's id.
    row_->onTap = nullptr;
    close_->onTap = nullptr;
    setFixedHeight(0);
    return;
  }
  const auto& notice = banners.front();
  const QString id = QString::fromStdString(notice.campaignid());
  appui::setSemanticsIdentifier(row_, QStringLiteral("event-notice.banner.") + id);
  title_->setFullText(QString::fromStdString(eventNoticeContent(notice, eventNoticeLanguage()).name()));
  // simplified turns line breaks and runs of spaces into single spaces, giving the accessible name
  // on one line.
  row_->setAccessibleName(QString::fromStdString(eventNoticeContent(notice, eventNoticeLanguage()).name()).simplified());
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(tolm::tolm_semantic_theme::color(
                                                            tokens::kFgDefault.path, QColor::fromRgba(tokens::kFgDefault.fallback))
                                                            .name()));
  // Other types get no close control. This matches closeBanner, which ignores the id of a notice
  // of any other type.
  if (notice.type() == "notice") {
    close_->setToolTip(i18n::tr(QStringLiteral("invitationClose")));
    close_->setAccessibleName(i18n::tr(QStringLiteral("invitationClose")));
    appui::setSemanticsIdentifier(close_, QStringLiteral("event-notice.banner.close.") + id);
    close_->onTap = [controller = controller_, id] { controller->closeBanner(id); };
    close_->show();
  } else {
    close_->onTap = nullptr;
    close_->hide();
  }
  // On the login page a notice with an in-app link leads nowhere yet.
  const bool tappable = !props_.isLoginPage || QString::fromStdString(notice.inapplink()).trimmed().isEmpty();
  // The in-app link is trimmed first, so one made only of spaces counts as none and the row stays
  // tappable on the login page.
  if (tappable) {
    row_->onTap = [this, id] { tapped(id); };
    row_->setCursor(Qt::PointingHandCursor);
  } else {
    row_->onTap = nullptr;
    row_->setCursor(Qt::ArrowCursor);
  }
  QPalette palette = row_->palette();
  palette.setColor(QPalette::Window, tolm::tolm_semantic_theme::color(tokens::kBgDefault.path,
                                                                       QColor::fromRgba(tokens::kBgDefault.fallback)));
  row_->setPalette(palette);
  setFixedHeight(kRowHeight);
  rowShown_ = true;
  row_->show();
}

// Looks the notice up among those active now, since it may have ended after it was drawn. In that
// case its id is still marked read, but nothing opens. The notice is copied out because markRead
// raises revision, which can run rebuild in the middle of this method.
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
