/*
 * Shows the controller's active notices as a scrolling column of cards, or a spinner or an empty
 * state when there are none. Changes of the controller's revision or loading flag lead to rebuild,
 * which picks the view, reuses cards by campaign id and hands each notice to its card; the card
 * passes the text on to a view that measures and paints it. Taps go the other way: the page marks
 * the notice read in the controller, whose new revision brings the next rebuild. Which cards are
 * expanded is kept in the page alone. Scrolling to a requested campaign waits for a paint of the
 * list, when the cards have their positions.
 */
#include "app/shared/modules/event_notice/common_event_notice_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/official_web_site.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/feedback/loading_widget.h"
#include "app/shared/common/utils/date_util.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/event_notice/event_notice_dot.h"
#include "app/shared/modules/event_notice/event_notice_targets.h"
#include "app/shared/modules/event_notice/notice_description_layout.h"
#include "app/shared/net/version_check/version_checker.h"

namespace app {
namespace {

namespace tokens = tolm::semantic_tokens;
namespace theme = tolm::tolm_semantic_theme;

// The theme is asked by the token's path; the token's own RGBA value is the fallback passed along.
QColor tokenColor(const tolm::SemanticColorToken& token) { return theme::color(token.path, QColor::fromRgba(token.fallback)); }

QFont pixelFont(const QFont& base, int size, QFont::Weight weight = QFont::Normal) {
  QFont font = base;
  font.setPixelSize(size);
  font.setWeight(weight);
  return font;
}

constexpr int kCardPadding = 16;
// Lines of a description: the font's spacing and some air, also for Chinese glyphs
// that come from a taller fallback font.
int lineStep(const QFont& font) { return QFontMetrics(font).lineSpacing() + 4; }
constexpr int kCardGap = 8;

}  // namespace

// ---- Description

struct NoticeDescriptionView::Fitted {
  // Callers of fittedFor pass a width of at least 1, so -1 can't be mistaken for a measured width.
  int width = -1;
  NoticeDescriptionLayout layout;
  int lines = 0;
  int height = 0;
};

NoticeDescriptionView::NoticeDescriptionView(QWidget* parent) : QWidget(parent) {
  // Measuring and painting both read font(), so it is set before the first layout is made.
  setFont(pixelFont(font(), 13));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes the parent layout ask heightForWidth, so the card grows when a narrower width wraps the
  // text into more lines.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Presses on the text fall through to the card, which toggles the expansion.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NoticeDescriptionView::setContent(QString text, bool expanded, QString moreLabel, QString collapseLabel) {
  // rebuild sends the content to every card each time; with nothing changed, the measured layout
  // is kept and no new geometry pass is started.
  if (text == text_ && expanded == expanded_ && moreLabel == more_ && collapseLabel == collapse_) return;
  text_ = std::move(text);
  expanded_ = expanded;
  more_ = std::move(moreLabel);
  collapse_ = std::move(collapseLabel);
  // The cache must go before updateGeometry, or the parent layout would be given the height of the
  // old text.
  fitted_.reset();
  updateGeometry();
  update();
}

// Keeps the layout of the last width only. The returned reference lives in that cache: it holds
// until a call with another width or a setContent replaces it, so don't keep it across either.
// Text, labels and expansion are not compared here, nor is the font; a change to one of them has
// to reset fitted_, as setContent does.
const NoticeDescriptionView::Fitted& NoticeDescriptionView::fittedFor(int width) const {
  if (fitted_ && fitted_->width == width) return *fitted_;
  auto fitted = std::make_shared<Fitted>();
  fitted->width = width;
  fitted->layout = NoticeDescriptionLayouter::layout(text_, expanded_, font(), width, more_, collapse_);
  // Expanded text gets all its lines; otherwise the count is capped at kMaxLines, and a shorter
  // text takes only the lines it needs.
  fitted->lines = fitted->layout.kind == NoticeDescriptionLayout::Kind::expanded
                      ? fitted->layout.lines
                      : std::min(fitted->layout.lines, NoticeDescriptionLayouter::kMaxLines);
  // With a font line spacing of 16, lineStep is 20, so three lines make a height of 60. paintEvent
  // advances by the same step; if the two differ, the last line is cut or a gap is left.
  fitted->height = fitted->lines * lineStep(font());
  fitted_ = fitted;
  return *fitted_;
}

int NoticeDescriptionView::heightForWidth(int width) const { return fittedFor(std::max(1, width)).height; }

QSize NoticeDescriptionView::sizeHint() const {
  // Before the first layout the width may be 0, which would wrap the text into a very tall column;
  // 300 stands in until a real width is known.
  const int width = this->width() > 0 ? this->width() : 300;
  return {width, heightForWidth(width)};
}

// A minimum width of 0 lets the card shrink freely; the height never asks for less than one line.
QSize NoticeDescriptionView::minimumSizeHint() const { return {0, lineStep(font())}; }

QString NoticeDescriptionView::shownText() const {
  const auto& fitted = fittedFor(std::max(1, width()));
  return fitted.layout.body + fitted.layout.label;
}

bool NoticeDescriptionView::isShortened() const {
  return fittedFor(std::max(1, width())).layout.kind == NoticeDescriptionLayout::Kind::summary;
}

void NoticeDescriptionView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width can move the line breaks, so the whole text is painted again.
  update();
}

// Breaks body and label into lines again at the current width and draws no more than the count
// that fittedFor measured. Font and line step have to stay the same as in the measuring, because
// the widget's height comes from there.
void NoticeDescriptionView::paintEvent(QPaintEvent*) {
  const auto& fitted = fittedFor(std::max(1, width()));
  QTextLayout layout(fitted.layout.body + fitted.layout.label, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  if (!fitted.layout.label.isEmpty()) {
    QTextLayout::FormatRange label;
    // The label is the tail of the joined string: a body of 40 UTF-16 units and a label of 4 give
    // start 40 and length 4, so only the label gets the brand colour and underline.
    label.start = static_cast<int>(fitted.layout.body.size());
    label.length = static_cast<int>(fitted.layout.label.size());
    label.format.setForeground(tokenColor(tokens::kFgBrand));
    label.format.setFontUnderline(true);
    layout.setFormats({label});
  }
  layout.beginLayout();
  qreal y = 0;
  for (int index = 0; index < fitted.lines; ++index) {
    QTextLine line = layout.createLine();
    // The text may run out before the counted lines do; an invalid line must not be given a width
    // or position.
    if (!line.isValid()) break;
    line.setLineWidth(std::max(1, width()));
    // The 2 is half of the 4 pixels that lineStep adds, so the air is split above and below. With
    // a step of 20 the lines start at 2, 22 and 42.
    line.setPosition(QPointF(0, y + 2));
    y += lineStep(font());
  }
  layout.endLayout();
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.setPen(tokenColor(tokens::kFgAuxiliary));
  layout.draw(&painter, QPointF(0, 0));
}

// ---- Card

NoticeCard::NoticeCard(QWidget* parent) : common::TapArea(parent) {
  setCornerRadius(8);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, 10);
  column->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setSpacing(4);
  tag_ = new QLabel(this);
  tag_->setTextFormat(Qt::PlainText);
  tag_->setFont(pixelFont(font(), 11, QFont::Medium));
  top->addWidget(tag_);
  dot_ = new EventNoticeDot(this);
  top->addWidget(dot_, 0, Qt::AlignTop);
  top->addStretch(1);
  column->addLayout(top);
  column->addSpacing(16);

  title_ = new QLabel(this);
  // The title comes from the notice's data. QLabel guesses the format by default and would render
  // a title that looks like HTML as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->setFont(pixelFont(font(), 15, QFont::DemiBold));
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(tokenColor(tokens::kFgDefault).name()));
  column->addWidget(title_);
  column->addSpacing(4);
  description_ = new NoticeDescriptionView(this);
  column->addWidget(description_);
  column->addSpacing(12);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(tokenColor(tokens::kBgFillSubtle).name()));
  column->addWidget(divider);
  column->addSpacing(6);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(8);
  date_ = new QLabel(this);
  date_->setTextFormat(Qt::PlainText);
  date_->setFont(pixelFont(font(), 12));
  date_->setStyleSheet(QStringLiteral("color: %1;").arg(tokenColor(tokens::kFgAuxiliary).name()));
  bottom->addWidget(date_);
  bottom->addStretch(1);
  details_ = new common::TapArea(this);
  auto* detailsLine = new QHBoxLayout(details_);
  detailsLine->setContentsMargins(6, 4, 6, 4);
  auto* detailsText = new QLabel(details_);
  detailsText->setTextFormat(Qt::PlainText);
  detailsText->setText(i18n::tr(QStringLiteral("viewDetails")) + QStringLiteral("  \u203A"));
  detailsText->setFont(pixelFont(font(), 13, QFont::Medium));
  detailsText->setStyleSheet(QStringLiteral("color: %1;").arg(tokenColor(tokens::kFgBrand).name()));
  // The label covers most of the button; without this it would be the target of the press instead
  // of details_.
  detailsText->setAttribute(Qt::WA_TransparentForMouseEvents);
  detailsLine->addWidget(detailsText);
  // onDetails is read at tap time, so it can be assigned after construction, as rebuild does;
  // while it is empty a tap does nothing.
  details_->onTap = [this] {
    if (onDetails) onDetails();
  };
  bottom->addWidget(details_);
  column->addLayout(bottom);
}

// Called again on the same card at each rebuild, so every part that depends on the notice is set
// in both directions, shown or hidden, filled or cleared. Anything set only in one case would
// linger from the previous call.
void NoticeCard::setNotice(const manager::v25::client::Campaign::Info& notice, bool unread, bool expanded) {
  const QString id = QString::fromStdString(notice.campaignid());
  appui::setSemanticsIdentifier(this, QStringLiteral("event-notice.card.") + id);
  // Each type other than "activity" is shown as a notification, an unknown or empty one included.
  const bool activity = notice.type() == "activity";
  tag_->setText(i18n::tr(activity ? QStringLiteral("eventNoticeActivity") : QStringLiteral("eventNoticeNotification")));
  tag_->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;")
                          .arg(tokenColor(tokens::kFgInverse).name(),
                               tokenColor(activity ? tokens::kBgBrand : tokens::kBgWarning).name()));
  dot_->setVisible(unread);
  const auto content = eventNoticeContent(notice, eventNoticeLanguage());
  title_->setText(QString::fromStdString(content.name()));
  const QString description = QString::fromStdString(content.description());
  description_->setVisible(!description.isEmpty());
  description_->setContent(description, expanded, i18n::tr(QStringLiteral("more")),
                           i18n::tr(QStringLiteral("eventNoticeCollapse")));
  // A missing start time and one that can't be parsed both end as an empty date label. The day is
  // the user's local one: 20:00 UTC on 1 March 2025 reads 2025.03.02 at UTC+8.
  const auto start = notice.starttime().empty()
                         ? std::nullopt
                         : apputil::DateUtil::parseIso(QString::fromStdString(notice.starttime()));
  date_->setText(start ? start->toLocalTime().toString(QStringLiteral("yyyy.MM.dd")) : QString());
  // Either an in-app route or a link is enough to offer the button.
  details_->setVisible(eventNoticeRoute(notice).has_value() || eventNoticeLink(notice).has_value());
}

// The rounded background goes down first and TapArea paints over it. The inner scope ends this
// painter before the base class runs, since Qt allows only one active painter on a widget at a
// time.
void NoticeCard::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokenColor(tokens::kBgDefault));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
  common::TapArea::paintEvent(event);
}

// ---- Page

CommonEventNoticeWidget::CommonEventNoticeWidget(std::optional<QString> focusCampaignId, QWidget* parent)
    : QWidget(parent), focusCampaignId_(std::move(focusCampaignId)), controller_(CommonEventNoticeController::instance()) {
  setObjectName(QStringLiteral("event-notice.page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The spinner, the empty state and the scroll area share one column; rebuild leaves exactly one
  // of them visible, which then gets the whole space.
  loading_ = new appui::LoadingWidget(appui::LoadingWidget::kDefaultSize, 0, this);
  column->addWidget(loading_, 1, Qt::AlignCenter);

  empty_ = new QWidget(this);
  empty_->setFixedWidth(280);
  auto* emptyColumn = new QVBoxLayout(empty_);
  // The block is centred together with its 100 pixel bottom margin, so its content sits 50 pixels
  // above the middle.
  emptyColumn->setContentsMargins(0, 0, 0, 100);
  emptyColumn->setSpacing(0);
  auto* picture = new AssetView(common_assets::iconPath(QStringLiteral("event_notice_empty.png")), QSize(90, 90),
                                std::nullopt, empty_);
  emptyColumn->addWidget(picture, 0, Qt::AlignHCenter);
  emptyColumn->addSpacing(8);
  auto* emptyText = new QLabel(i18n::tr(QStringLiteral("eventNoticeEmpty")), empty_);
  emptyText->setTextFormat(Qt::PlainText);
  emptyText->setAlignment(Qt::AlignCenter);
  emptyText->setWordWrap(true);
  emptyText->setFont(pixelFont(font(), 14));
  emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(tokenColor(tokens::kFgAuxiliary).name()));
  emptyColumn->addWidget(emptyText);
  emptyColumn->addSpacing(16);
  website_ = new common::TapArea(empty_);
  website_->setObjectName(QStringLiteral("event-notice.website"));
  auto* websiteLine = new QHBoxLayout(website_);
  websiteLine->setContentsMargins(6, 4, 6, 4);
  websiteLine->setSpacing(2);
  auto* websiteText = new QLabel(i18n::tr(QStringLiteral("eventNoticeWebsite")), website_);
  websiteText->setTextFormat(Qt::PlainText);
  websiteText->setFont(pixelFont(font(), 14));
  websiteText->setStyleSheet(QStringLiteral("color: %1;").arg(tokenColor(tokens::kFgBrand).name()));
  websiteText->setAttribute(Qt::WA_TransparentForMouseEvents);
  websiteLine->addWidget(websiteText);
  auto* arrow = new AssetView(common_assets::iconPath(QStringLiteral("event_notice_right.png")), QSize(14, 14),
                              std::nullopt, website_);
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  websiteLine->addWidget(arrow);
  // The site address is looked up at each tap, not when the page is made.
  website_->onTap = [] { auto opening = openWeb(OfficialWebSite::current()); };
  emptyColumn->addWidget(website_, 0, Qt::AlignHCenter);
  column->addWidget(empty_, 1, Qt::AlignCenter);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The list follows the viewport's width, which is what makes the descriptions wrap to the page
  // instead of keeping their hinted width.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("event-notice.list"));
  QPalette palette = content->palette();
  palette.setColor(QPalette::Window, pageColor());
  content->setPalette(palette);
  content->setAutoFillBackground(true);
  cardColumn_ = new QVBoxLayout(content);
  // The host's page body keeps the cards off the sides.
  cardColumn_->setContentsMargins(0, 12, 0, 12);
  cardColumn_->setSpacing(kCardGap);
  // Keeps a few cards at the top at their own height. It has to stay the last item; rebuild
  // inserts the cards before it.
  cardColumn_->addStretch(1);
  // The scroll area takes ownership of content, which was made without a parent. The event filter
  // compares against scroll_->widget(), so this comes before it is installed.
  scroll_->setWidget(content);
  content->installEventFilter(this);
  column->addWidget(scroll_, 1);

  // There is no pull gesture for a mouse: F5 and Ctrl+R fetch again.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
    auto* shortcut = new QShortcut(keys, this);
    // The keys work only while the keyboard focus is on the page or one of its children, so they
    // don't fire for other parts of the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] { auto again = controller_->refreshNotices(); });
  }

  // Both listeners are in place before the first fetch, so changes it makes to loading or revision
  // reach the page.
  revisionWorker_ = controller_->revision.listen([this](int) { rebuild(); });
  loadingWorker_ = controller_->loading.listen([this](bool) { rebuild(); });
  if (!orbelan::net::versionFlags().versionBlocked) auto first = controller_->refreshNotices();
  // Sets the first view from what the controller already holds, also when no fetch was started and
  // no listener would fire.
  rebuild();
}

QColor CommonEventNoticeWidget::pageColor() { return tokenColor(tokens::kBgSecondary); }

CommonEventNoticeWidget::~CommonEventNoticeWidget() = default;

// Null for an id without a card, and also when the card was deleted elsewhere, as the QPointer
// clears itself.
NoticeCard* CommonEventNoticeWidget::card(const QString& campaignId) const {
  const auto it = cards_.find(campaignId);
  return it == cards_.end() ? nullptr : it->second.data();
}

bool CommonEventNoticeWidget::isExpanded(const QString& campaignId) const {
  // The manager is part of the key, so the same campaign id under another manager has its own
  // state: "m1:c7" and "m2:c7" expand separately.
  return expandedKeys_.contains(controller_->managerKey() + u':' + campaignId);
}

// Brings the cards in line with the controller's active notices in three passes: reuse or create
// and fill, drop those no longer active, then put them in order. Reusing by campaign id keeps
// existing widgets in place of making the list anew at every revision.
void CommonEventNoticeWidget::rebuild() {
  const auto active = controller_->active();
  if (active.empty()) {
    // The spinner is only for a fetch with nothing to show; a refresh over existing cards leaves
    // them on screen.
    view_ = controller_->loading.value() ? View::loading : View::empty;
  } else {
    view_ = View::cards;
  }
  loading_->setVisible(view_ == View::loading);
  empty_->setVisible(view_ == View::empty);
  scroll_->setVisible(view_ == View::cards);

  std::map<QString, QPointer<NoticeCard>> kept;
  for (const auto& notice : active) {
    const QString id = QString::fromStdString(notice.campaignid());
    NoticeCard* card = this->card(id);
    if (!card) {
      card = new NoticeCard(scroll_->widget());
      // The handlers capture the id, not the notice: active is a local list that is gone by the
      // time of a tap.
      card->onTap = [this, id] { cardTapped(id); };
      card->onDetails = [this, id] {
        controller_->markRead({id});
        // The notice is looked up afresh, so if it has left the active list since the card was
        // filled, nothing opens.
        for (const auto& candidate : controller_->active()) {
          if (QString::fromStdString(candidate.campaignid()) == id) {
            auto opening = openDetails(candidate, this);
            break;
          }
        }
      };
    }
    card->setNotice(notice, controller_->isUnread(notice), isExpanded(id));
    kept.emplace(id, card);
  }
  for (auto& [id, card] : cards_) {
    if (card && !kept.contains(id)) {
      cardColumn_->removeWidget(card);
      card->hide();
      // rebuild can run from inside a card's own tap handler, so the card must outlive this call.
      // Deletion waits for the event loop, and hide takes the card off the screen until then.
      card->deleteLater();
    }
  }
  // The old map is replaced only now, because the passes above compare against it.
  cards_ = std::move(kept);
  // Newest first, then the stretch.
  int position = 0;
  for (const auto& notice : active) {
    NoticeCard* card = this->card(QString::fromStdString(notice.campaignid()));
    // Taking each card out and inserting it at its index works for new and moved cards alike:
    // three cards land at 0, 1 and 2, and the stretch ends up at 3.
    cardColumn_->removeWidget(card);
    cardColumn_->insertWidget(position++, card);
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    card->show();
  }
  // Asks for a frame, through which eventFilter gets a chance to scroll to the focused card.
  if (view_ == View::cards) scroll_->viewport()->update();
}

// Flips the expansion first, so that the rebuild set off by markRead already sees the new state.
void CommonEventNoticeWidget::cardTapped(const QString& campaignId) {
  const QString key = controller_->managerKey() + u':' + campaignId;
  if (expandedKeys_.contains(key)) {
    expandedKeys_.remove(key);
  } else {
    expandedKeys_.insert(key);
  }
  // Has to be asked before markRead, after which the notice would count as read and the answer
  // would be lost. The lambda returns a copy because the list from active() ends with the loop; a
  // notice that is no longer active is replaced by a blank one.
  const bool changed = controller_->isUnread([&] {
    for (const auto& notice : controller_->active()) {
      if (QString::fromStdString(notice.campaignid()) == campaignId) return notice;
    }
    return CommonEventNoticeController::Notice();
  }());
  controller_->markRead({campaignId});
  // markRead rebuilds through the revision; an expansion alone needs its own.
  if (!changed) rebuild();
}

bool CommonEventNoticeWidget::eventFilter(QObject* watched, QEvent* event) {
  // The list (not the viewport, which it covers) paints every frame that shows cards.
  if (watched == scroll_->widget() && event->type() == QEvent::Paint && view_ == View::cards) {
    const bool result = QWidget::eventFilter(watched, event);
    maybeScrollToFocus();
    return result;
  }
  return QWidget::eventFilter(watched, event);
}

void CommonEventNoticeWidget::maybeScrollToFocus() {
  // The scroll happens once per page, so later repaints don't pull the user back to the card.
  if (scrolledToFocus_ || !focusCampaignId_) return;
  NoticeCard* target = card(*focusCampaignId_);
  // A card that hasn't arrived yet leaves the flag unset, and a later paint tries again.
  if (!target || !target->isVisible()) return;
  // Set before the bar moves, since scrolling causes more paints that come back here.
  scrolledToFocus_ = true;
  const int viewport = scroll_->viewport()->height();
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Leaves a tenth of the viewport above the card. At y 900 in a viewport of 600 the target is
  // 840, or 700 if the bar ends there; at y 12 it would be -48 and becomes the bar's minimum.
  bar->setValue(std::clamp(target->y() - viewport / 10, bar->minimum(), bar->maximum()));
}

}  // namespace app
