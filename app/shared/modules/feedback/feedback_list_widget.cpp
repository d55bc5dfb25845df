#include "app/shared/modules/feedback/feedback_list_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/feedback/loading_widget.h"
#include "app/shared/common/ui/feedback/network_error_view.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_submit_widget.h"

namespace app {

namespace {

// The kit's own state pictures: the shared assets hold no error or empty picture.
constexpr char kStatePicture[] = "";

constexpr int kPadding = 16;
constexpr int kGap = 8;
constexpr int kTopRow = 20;
constexpr int kBodyPx = 14;
constexpr int kCaptionPx = 12;
constexpr int kTagWidth = 64;

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
  QFont font = base;
  font.setPixelSize(px);
  font.setWeight(weight);
  return font;
}

QString typeLabel(int64_t wire) {
  switch (feedbackTypeFromWire(wire)) {
    case FeedbackType::fault: return keyText("feedbackTypeFault");
    case FeedbackType::other: return keyText("feedbackTypeOther");
    case FeedbackType::suggestion: break;
  }
  return keyText("feedbackTypeSuggestion");
}

int lineHeight(const QFont& font) { return QFontMetrics(font).lineSpacing(); }

}  // namespace

// --- card ---

FeedbackListCard::FeedbackListCard(const CommonFeedbackListController::Summary& summary, std::function<void()> onOpen,
                                   QWidget* parent)
    : QFrame(parent),
      type_(typeLabel(summary.type())),
      status_(keyText(summary.replied() ? "feedbackStatusReplied" : "feedbackStatusPending")),
      content_(QString::fromStdString(summary.content())),
      date_(feedbackListDate(QString::fromStdString(summary.createdat()))),
      check_(keyText("check")),
      replied_(summary.replied()),
      onOpen_(std::move(onOpen)) {
  setObjectName(QStringLiteral("feedback.my_feedback.item"));
  setAccessibleName(type_ + QLatin1Char(' ') + status_);
  setAccessibleDescription(content_);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  new tolm::FocusRing(this, this, static_cast<int>(tolm::TolmTheme::radius.medium()));
}

QStringList FeedbackListCard::contentLines(int width) const {
  if (auto held = linesByWidth_.constFind(width); held != linesByWidth_.constEnd()) return *held;
  QString text = content_;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  const QFont font = pixelFont(this->font(), kBodyPx, QFont::Normal);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (i == 1) {
      // The rest of the text on the last line, cut with an ellipsis.
      QString rest = text.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      const QString elided = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      lines << elided;
    } else {
      lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
  }
  layout.endLayout();
  if (lines.isEmpty()) lines << QString();
  if (linesByWidth_.size() > 8) linesByWidth_.clear();
  linesByWidth_.insert(width, lines);
  return lines;
}

int FeedbackListCard::heightForWidth(int width) const {
  const int inner = std::max(1, width - 2 * kPadding);
  const int contentLines = static_cast<int>(this->contentLines(inner).size());
  return kPadding + kTopRow + kGap + contentLines * lineHeight(pixelFont(font(), kBodyPx, QFont::Normal)) + kGap +
         lineHeight(pixelFont(font(), kCaptionPx, QFont::Normal)) + kPadding;
}

QSize FeedbackListCard::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 320;
  return {width, heightForWidth(width)};
}

void FeedbackListCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = tolm::TolmTheme::radius.medium();
  const double border = tolm::TolmTheme::borderWidth.light();
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setPen(QPen(tolm::TolmTheme::colorBorder.assist(), border));
  painter.setBrush(tolm::TolmTheme::colorBg.bgDefault());
  painter.drawRoundedRect(box, radius, radius);

  const int inner = width() - 2 * kPadding;
  int y = kPadding;
  // Top row: the type at the start, the status tag at the end.
  const QFont typeFont = pixelFont(font(), kBodyPx, QFont::Medium);
  painter.setFont(typeFont);
  painter.setPen(tolm::TolmTheme::colorFg.defaultValue());
  const QRect typeRect(kPadding, y, std::max(0, inner - kTagWidth - kGap), kTopRow);
  painter.drawText(typeRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(typeFont).elidedText(type_, Qt::ElideRight, typeRect.width()));
  const QRectF tag(width() - kPadding - kTagWidth, y, kTagWidth, kTopRow);
  const double small = tolm::TolmTheme::radius.small();
  painter.setPen(Qt::NoPen);
  painter.setBrush(replied_ ? tolm::TolmTheme::colorBg.success() : tolm::TolmTheme::colorBg.warning());
  painter.drawRoundedRect(tag, small, small);
  const QFont captionFont = pixelFont(font(), kCaptionPx, QFont::Normal);
  painter.setFont(captionFont);
  painter.setPen(tolm::TolmTheme::colorFg.inverse());
  painter.drawText(tag.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                   QFontMetrics(captionFont).elidedText(status_, Qt::ElideRight, kTagWidth - 8));
  y += kTopRow + kGap;

  // The content, two lines at most.
  const QFont bodyFont = pixelFont(font(), kBodyPx, QFont::Normal);
  painter.setFont(bodyFont);
  painter.setPen(tolm::TolmTheme::colorFg.defaultValue());
  const int bodyLine = lineHeight(bodyFont);
  for (const QString& line : contentLines(inner)) {
    painter.drawText(QRect(kPadding, y, inner, bodyLine), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += bodyLine;
  }
  y += kGap;

  // Footer: the date takes the free width, "check" sits at the end.
  const QFont checkFont = pixelFont(font(), kCaptionPx, QFont::Medium);
  const int checkWidth = QFontMetrics(checkFont).horizontalAdvance(check_);
  const int footerLine = lineHeight(captionFont);
  painter.setFont(captionFont);
  painter.setPen(tolm::TolmTheme::colorFg.auxiliary());
  const int dateWidth = std::max(0, inner - checkWidth - kGap);
  painter.drawText(QRect(kPadding, y, dateWidth, footerLine), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(captionFont).elidedText(date_, Qt::ElideRight, dateWidth));
  painter.setFont(checkFont);
  painter.setPen(tolm::TolmTheme::colorFg.brand());
  painter.drawText(QRect(width() - kPadding - checkWidth, y, checkWidth, footerLine), Qt::AlignRight | Qt::AlignVCenter,
                   check_);
}

void FeedbackListCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onOpen_) onOpen_();
}

void FeedbackListCard::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onOpen_) {
    onOpen_();
    return;
  }
  QFrame::keyPressEvent(event);
}

// --- list ---

CommonFeedbackListWidget::CommonFeedbackListWidget(CommonFeedbackListConfig config,
                                                   std::shared_ptr<FeedbackRepository> repository, QWidget* parent)
    : BaseView(parent), config_(config), repository_(std::move(repository)) {}

CommonFeedbackListWidget::~CommonFeedbackListWidget() {
  watches_.clear();
  networkWatch_.cancel();
}

std::shared_ptr<CommonFeedbackListController> CommonFeedbackListWidget::createController() {
  return std::make_shared<CommonFeedbackListController>(repository_);
}

QWidget* CommonFeedbackListWidget::body() const { return bodySlot_ != nullptr ? bodySlot_->part() : nullptr; }

std::vector<FeedbackListCard*> CommonFeedbackListWidget::cards() const {
  std::vector<FeedbackListCard*> found;
  if (face_ != Face::list || scroll_ == nullptr || scroll_->widget() == nullptr) return found;
  for (QObject* child : scroll_->widget()->children())
    if (auto* card = dynamic_cast<FeedbackListCard*>(child)) found.push_back(card);
  return found;
}

void CommonFeedbackListWidget::buildContent() {
  if (built_) {
    rebuildBody();
    return;
  }
  built_ = true;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(static_cast<int>(tolm::TolmTheme::spacing.m()));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(tolm::TolmTheme::spacing.s()));
  const std::pair<FeedbackFilter, const char*> filters[] = {
      {FeedbackFilter::all, "feedbackFilterAll"},
      {FeedbackFilter::pending, "feedbackStatusPending"},
      {FeedbackFilter::replied, "feedbackStatusReplied"}};
  const char* names[] = {"feedback.my_feedback.tab.all", "feedback.my_feedback.tab.pending",
                         "feedback.my_feedback.tab.replied"};
  CommonFeedbackListController* c = controller();
  for (int i = 0; i < 3; ++i) {
    const FeedbackFilter filter = filters[i].first;
    QPointer<CommonFeedbackListWidget> self(this);
    auto* pill = new FeedbackTypePill(keyText(filters[i].second), c->filter.value() == filter, [self, filter] {
      if (self && self->controller()) self->controller()->onFilterChanged(filter);
    });
    pill->setObjectName(QString::fromLatin1(names[i]));
    pills_.push_back(pill);
    row->addWidget(pill, 1);
  }
  root->addLayout(row);
  bodySlot_ = new appui::PartSlot;
  bodySlot_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  root->addWidget(bodySlot_, 1);
  watches_.push_back(c->filter.listen([this](const FeedbackFilter& filter) {
    const FeedbackFilter order[] = {FeedbackFilter::all, FeedbackFilter::pending, FeedbackFilter::replied};
    for (std::size_t i = 0; i < pills_.size(); ++i) pills_[i]->setSelected(order[i] == filter);
    rebuildBody();
  }));
  watches_.push_back(c->loadState.listen([this](const LoadState&) { rebuildBody(); }));
  watches_.push_back(
      c->items.listen([this](const std::vector<CommonFeedbackListController::Summary>&) { rebuildBody(); }));
  rebuildBody();
}

void CommonFeedbackListWidget::rebuildBody() {
  CommonFeedbackListController* c = controller();
  if (c == nullptr || bodySlot_ == nullptr) return;
  networkWatch_.cancel();
  scroll_ = nullptr;
  column_ = nullptr;
  const LoadState state = c->loadState.value();
  if (state == LoadState::loading) {
    face_ = Face::loading;
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(new appui::LoadingWidget(24, 100), 0, Qt::AlignCenter);
    layout->addStretch(1);
    bodySlot_->setPart(box);
    return;
  }
  if (state == LoadState::error) {
    face_ = Face::error;
    bodySlot_->setPart(errorView());
    return;
  }
  shown_ = c->visible();
  if (shown_.empty()) {
    face_ = Face::empty;
    bodySlot_->setPart(emptyView());
    return;
  }
  face_ = Face::list;
  bodySlot_->setPart(listView());
}

QWidget* CommonFeedbackListWidget::errorView() {
  QPointer<CommonFeedbackListWidget> self(this);
  appui::NetworkErrorViewOptions options;
  options.objectName = QStringLiteral("feedback.my_feedback.error");
  options.retryIdentifier = "feedback.my_feedback.retry";
  options.onRetry = [self] {
    if (self && self->controller()) auto loading = self->controller()->load();
  };
  return appui::networkErrorView(std::move(options), networkWatch_);
}

QWidget* CommonFeedbackListWidget::emptyView() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->addStretch(1);
  tolm::MStateViewProps props;
  props.status = "empty";
  props.emptyDescription = keyText("feedbackEmptyTitle").toStdString();
  props.emptyImage = kStatePicture;
  auto* view = new tolm::MStateView(std::move(props));
  view->setObjectName(QStringLiteral("feedback.my_feedback.empty"));
  layout->addWidget(view, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return box;
}

QWidget* CommonFeedbackListWidget::listView() {
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget;
  column_ = new QVBoxLayout(column);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(16);
  column_->addStretch(1);
  scroll_->setWidget(column);
  made_ = 0;
  appendBatch();
  // More cards when the end comes near, or when the first ones do not fill the view.
  QPointer<CommonFeedbackListWidget> self(this);
  QScrollArea* area = scroll_;
  auto more = [self, area] {
    if (!self || self->scroll_ != area) return;
    QScrollBar* bar = area->verticalScrollBar();
    if (bar->maximum() - bar->value() < area->viewport()->height()) self->appendBatch();
  };
  QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, scroll_, more);
  QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, scroll_, more);
  return scroll_;
}

void CommonFeedbackListWidget::appendBatch() {
  if (column_ == nullptr || made_ >= shown_.size()) return;
  const std::size_t end = std::min(shown_.size(), made_ + kBatch);
  QWidget* column = scroll_->widget();
  for (; made_ < end; ++made_) {
    const QString id = QString::fromStdString(shown_[made_].id());
    QPointer<CommonFeedbackListWidget> self(this);
    auto* card = new FeedbackListCard(shown_[made_], [self, id] {
      if (self && self->controller()) self->controller()->openDetail(id);
    }, column);
    // Before the closing stretch.
    column_->insertWidget(column_->count() - 1, card);
  }
}

}  // namespace app
