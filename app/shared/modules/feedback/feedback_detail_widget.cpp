/*
 * Draws one feedback thread from the controller's observables. Changes of loadState or feedback go
 * through rebuildBody(), which puts the loading, detail or error face into bodySlot_, while
 * folding the replies replaces only the part in repliesSlot_. Clicks go back to the controller,
 * which changes the observables or emits UI actions, and so the view is drawn again. Callbacks
 * that can run later hold a QPointer to the view and test it, because a dialog or a request may
 * outlast the widget.
 */
#include "app/shared/modules/feedback/feedback_detail_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/clock.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_widget.h"
#include "app/shared/common/ui/feedback/network_error_view.h"
#include "app/shared/common/utils/date_util.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_image_preview_dialog.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

namespace pb = manager::v25::client;

namespace {

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

// The label has no parent yet; the layout it is added to gives it one. wrap also decides whether
// the text can be selected with the mouse, so one-line titles and times stay plain.
QLabel* text(const QString& value, int pixelSize, int weight, const QColor& color, bool wrap = true) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);  // manager texts are never markup
  label->setText(value);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setWordWrap(wrap);
  if (wrap) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* sectionTitle(const QString& value) {
  QLabel* label = text(value, 16, 500, tolm::TolmTheme::colorFg.defaultValue(), false);
  label->setMinimumWidth(0);
  // The Ignored policy lets a long title shrink below its text width, so in the info card it gives
  // way to the time beside it instead of widening the column.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// A clickable text in the brand colour; Space and Enter click it too.
class ClickText final : public QLabel {
 public:
  ClickText(const QString& value, int pixelSize, std::function<void()> onClick)
      : onClick_(std::move(onClick)) {
    tolm::setAccessibleKind(this, tolm::AccessibleKind::link);
    setTextFormat(Qt::PlainText);
    setText(value);
    QFont font = this->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Medium);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, tolm::TolmTheme::colorBg.brand());
    setPalette(palette);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    new tolm::FocusRing(this, this, 4);
  }
  // Mouse and keyboard both end here, so they cannot differ in what they trigger.
  void click() {
    if (onClick_) onClick_();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) click();
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Return is the main key and Enter the one on the number pad. A handled key is not passed on
    // to QLabel, and other keys keep their normal handling.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QLabel::keyPressEvent(event);
  }

 private:
  std::function<void()> onClick_;
};

// Gives an empty card whose layout is a QVBoxLayout; callers cast frame->layout() to that type, so
// another layout here would break them. The dots of the object name are escaped in the selector,
// since a style sheet would read them as class selectors. Selecting by name also keeps the border
// off frames nested in the card, such as the dividers.
QFrame* card() {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("feedback.detail.card"));
  frame->setStyleSheet(QStringLiteral("QFrame#feedback\\.detail\\.card { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(tolm::TolmTheme::colorBg.bgDefault().name(QColor::HexArgb),
                                tolm::TolmTheme::colorBorder.assist().name(QColor::HexArgb)));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  return frame;
}

}  // namespace

QString feedbackTypeLabel(int64_t wire) {
  switch (feedbackTypeFromWire(wire)) {
    case FeedbackType::fault: return keyText("feedbackTypeFault");
    case FeedbackType::other: return keyText("feedbackTypeOther");
    // Leaves the switch for the shared return below, so that each path gives a label.
    case FeedbackType::suggestion: break;
  }
  return keyText("feedbackTypeSuggestion");
}

// A time that cannot be formatted still shows something: "2024-05-01T10:20:30Z" would be cut to
// "2024-05-01T10:20".
QString feedbackDetailDateTime(const QString& raw) {
  const QString formatted = apputil::DateUtil::formatDateTimeStr(raw);
  return formatted.isEmpty() ? raw.left(16) : formatted;
}

// The plural is appended at the very end, so the English text has to end with its noun: "@count
// screenshot" with n = 3 becomes "3 screenshot" and then "3 screenshots".
QString feedbackAttachmentCountText(int n, bool english) {
  QString value = keyText("feedbackAttachmentCount").replace(QStringLiteral("@count"), QString::number(n));
  if (n > 1 && english) value += QLatin1Char('s');
  return value;
}

CommonFeedbackDetailWidget::CommonFeedbackDetailWidget(QString feedbackId, CommonFeedbackDetailConfig config,
                                                       std::shared_ptr<FeedbackRepository> repository, QWidget* parent)
    : BaseView(parent), feedbackId_(std::move(feedbackId)), config_(config), repository_(std::move(repository)) {}

// Ends the listeners before the members go, because they capture this and rebuild the body through
// those members.
CommonFeedbackDetailWidget::~CommonFeedbackDetailWidget() {
  watches_.clear();
  networkWatch_.cancel();
}

std::shared_ptr<CommonFeedbackDetailController> CommonFeedbackDetailWidget::createController() {
  return std::make_shared<CommonFeedbackDetailController>(feedbackId_, repository_);
}

// The running version service decides when there is one; otherwise the translator's locale does.
bool CommonFeedbackDetailWidget::isEnglishLanguage() const {
  if (auto service = AppVersionService::instance()) return !service->isChinese.value();
  return !AppVersionService::isChineseLocale(i18n::translator().locale());
}

QWidget* CommonFeedbackDetailWidget::body() const { return bodySlot_ != nullptr ? bodySlot_->part() : nullptr; }

void CommonFeedbackDetailWidget::buildContent() {
  // The layout and the listeners are set up once. A later call only redraws, because a second set
  // of listeners would rebuild the body twice for each change.
  if (built_) {
    rebuildBody();
    return;
  }
  built_ = true;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  // Takes focus away from whatever had it before a dialog opens; not in the Tab chain.
  focusHolder_ = new QWidget(this);
  focusHolder_->setFocusPolicy(Qt::ClickFocus);
  auto* holderLayout = new QVBoxLayout(focusHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  bodySlot_ = new appui::PartSlot(focusHolder_);
  holderLayout->addWidget(bodySlot_);
  root->addWidget(focusHolder_);
  CommonFeedbackDetailController* c = controller();
  watches_.push_back(c->loadState.listen([this](const LoadState&) { rebuildBody(); }));
  watches_.push_back(c->feedback.listen([this](const std::optional<pb::Feedback>&) { rebuildBody(); }));
  // Only the replies card is replaced here, so the scroll area around it, and with it the reading
  // position, survives folding. repliesSlot_ is null unless the detail face is up.
  watches_.push_back(c->repliesExpanded.listen([this](const bool&) {
    const auto& thread = controller()->feedback.value();
    if (repliesSlot_ != nullptr && thread) repliesSlot_->setPart(repliesCard(*thread));
  }));
  // Draws the state the controller already holds, without waiting for the next change.
  rebuildBody();
}

// Builds the face for the current state from scratch. It reads both observables anew, so it does
// not matter which of them called it.
void CommonFeedbackDetailWidget::rebuildBody() {
  CommonFeedbackDetailController* c = controller();
  if (c == nullptr || bodySlot_ == nullptr) return;
  // The network watch serves the error view, so it ends before that view is replaced; errorView()
  // starts it again if needed.
  networkWatch_.cancel();
  // The slot lives inside the body about to be replaced. Clearing the pointer keeps the replies
  // listener from using it until detailView() makes a new one.
  repliesSlot_ = nullptr;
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
  // Data without a thread is not drawn as an empty detail; it falls through to the error face.
  if (state == LoadState::data && c->feedback.value()) {
    face_ = Face::detail;
    bodySlot_->setPart(detailView(*c->feedback.value()));
    return;
  }
  face_ = Face::error;
  bodySlot_->setPart(errorView());
}

QWidget* CommonFeedbackDetailWidget::errorView() {
  QPointer<CommonFeedbackDetailWidget> self(this);
  appui::NetworkErrorViewOptions options;
  options.objectName = QStringLiteral("feedback.detail.error");
  options.retryIdentifier = "";
  // The retry does not wait for its task: the load reports through loadState, and the listener
  // redraws the body.
  options.onRetry = [self] {
    if (self && self->controller()) auto loading = self->controller()->load();
  };
  // networkWatch_ is handed over as the subscription for this view, which is why rebuildBody()
  // cancels it before each new face.
  return appui::networkErrorView(std::move(options), networkWatch_);
}

QWidget* CommonFeedbackDetailWidget::detailView(const pb::Feedback& thread) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The column follows the viewport width and its long texts wrap, so only vertical scrolling is
  // offered.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(infoCard(thread));
  // A slot of its own lets the replies be swapped without building the other cards again.
  repliesSlot_ = new appui::PartSlot;
  repliesSlot_->setPart(repliesCard(thread));
  layout->addWidget(repliesSlot_);
  layout->addWidget(followUpCard());
  // Takes up spare height, so that short threads keep their cards at the top.
  layout->addStretch(1);
  scroll->setWidget(column);
  return scroll;
}

QWidget* CommonFeedbackDetailWidget::infoCard(const pb::Feedback& thread) {
  const QColor aux = tolm::TolmTheme::colorFg.auxiliary();
  QFrame* frame = card();
  frame->setProperty("cardName", QStringLiteral("info"));
  // Relies on card() having installed a QVBoxLayout.
  auto* column = static_cast<QVBoxLayout*>(frame->layout());
  auto* top = new QHBoxLayout;
  top->addWidget(sectionTitle(keyText("feedbackInfo")), 1);
  QLabel* time = text(feedbackDetailDateTime(QString::fromStdString(thread.createdat())), 12, 400, aux, false);
  time->setObjectName(QStringLiteral("feedback.detail.time"));
  time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  top->addWidget(time);
  column->addLayout(top);
  column->addSpacing(8);
  QLabel* type = text(keyText("feedbackTypeShort") + QStringLiteral("：") + feedbackTypeLabel(thread.type()), 12, 400, aux);
  type->setObjectName(QStringLiteral("feedback.detail.type"));
  column->addWidget(type);
  column->addSpacing(4);
  QLabel* content = text(QString::fromStdString(thread.content()), 14, 400, tolm::TolmTheme::colorFg.defaultValue());
  content->setObjectName(QStringLiteral("feedback.detail.content"));
  column->addWidget(content);
  // The gap is added together with the optional part, so a thread without logs or files leaves no
  // empty space.
  if (thread.has_loginfo()) {
    column->addSpacing(8);
    QLabel* note = text(keyText("feedbackLogsUploadedNote"), 12, 400, aux);
    note->setObjectName(QStringLiteral("feedback.detail.log.note"));
    column->addWidget(note);
  }
  if (thread.files_size() > 0) {
    column->addSpacing(4);
    column->addWidget(attachmentRow(thread.files()));
  }
  return frame;
}

// Reads the fold state at build time, so a change of repliesExpanded needs a new card. With no
// replies it ends early with a placeholder and no toggle.
QWidget* CommonFeedbackDetailWidget::repliesCard(const pb::Feedback& thread) {
  QFrame* frame = card();
  frame->setProperty("cardName", QStringLiteral("replies"));
  auto* column = static_cast<QVBoxLayout*>(frame->layout());
  column->addWidget(sectionTitle(keyText("feedbackReplyRecords")));
  column->addSpacing(8);
  const int count = thread.replies_size();
  if (count == 0) {
    QLabel* none = text(keyText("feedbackNoReplies"), 14, 400, tolm::TolmTheme::colorFg.auxiliary());
    none->setObjectName(QStringLiteral("feedback.detail.no.replies"));
    column->addWidget(none);
    return frame;
  }
  const bool expanded = controller()->repliesExpanded.value();
  // Folding starts with the third reply: 2 replies are shown in full, while of 5 the first 2 are
  // shown until expanded is true.
  const int shown = expanded || count <= 2 ? count : 2;
  for (int i = 0; i < shown; ++i) {
    // Dividers stand between replies, so the first one gets none.
    if (i > 0) {
      column->addSpacing(8);
      auto* divider = new QFrame;
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background: %1;").arg(tolm::TolmTheme::colorBorder.assist().name(QColor::HexArgb)));
      column->addWidget(divider);
      column->addSpacing(8);
    }
    column->addWidget(replyItem(thread.replies(i)));
  }
  // Same limit as above: with one or two replies nothing is hidden and the toggle would have no
  // effect.
  if (count > 2) {
    column->addSpacing(8);
    QPointer<CommonFeedbackDetailWidget> self(this);
    auto* toggle = new ClickText(keyText(expanded ? "feedbackCollapse" : "feedbackViewMore"), 12, [self] {
      if (self && self->controller()) self->controller()->toggleReplies();
    });
    toggle->setObjectName(QStringLiteral("feedback.detail.replies.toggle"));
    column->addWidget(toggle, 0, Qt::AlignHCenter);
  }
  return frame;
}

QWidget* CommonFeedbackDetailWidget::replyItem(const pb::Feedback::Reply& reply) {
  const QColor aux = tolm::TolmTheme::colorFg.auxiliary();
  auto* item = new QWidget;
  item->setObjectName(QStringLiteral("feedback.my_feedback.reply.item"));
  auto* column = new QVBoxLayout(item);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Author and time share one line, such as "author · 2024-05-01 10:20"; fromadmin picks which
  // author text is used.
  column->addWidget(text(keyText(reply.fromadmin() ? "feedbackAuthorAdmin" : "feedbackAuthorUser") + QStringLiteral(" · ") +
                             feedbackDetailDateTime(QString::fromStdString(reply.createdat())),
                         12, 400, aux));
  column->addSpacing(8);
  QLabel* content = text(QString::fromStdString(reply.content()), 14, 400, tolm::TolmTheme::colorFg.defaultValue());
  content->setObjectName(QStringLiteral("feedback.my_feedback.reply.content"));
  content->setAccessibleName(content->text());
  column->addWidget(content);
  // Follows the same order as the info card: text, then log note, then attachments.
  if (reply.has_loginfo()) {
    column->addSpacing(8);
    column->addWidget(text(keyText("feedbackLogsUploadedNote"), 12, 400, aux));
  }
  if (reply.files_size() > 0) {
    column->addSpacing(4);
    column->addWidget(attachmentRow(reply.files()));
  }
  return item;
}

// Shows only the number of files and a link; nothing is downloaded until the link is clicked.
QWidget* CommonFeedbackDetailWidget::attachmentRow(const google::protobuf::RepeatedPtrField<pb::File::Summary>& files) {
  auto* row = new QFrame;
  row->setObjectName(QStringLiteral("feedback.detail.attachments"));
  row->setFixedHeight(24);
  row->setStyleSheet(QStringLiteral("QFrame#feedback\\.detail\\.attachments { background: %1; border-radius: 4px; }")
                         .arg(tolm::TolmTheme::colorBg.secondary().name(QColor::HexArgb)));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 0, 0, 0);
  QLabel* count = text(feedbackAttachmentCountText(files.size(), isEnglishLanguage()), 12, 400,
                       tolm::TolmTheme::colorFg.auxiliary(), false);
  count->setObjectName(QStringLiteral("feedback.detail.attachments.count"));
  layout->addWidget(count, 1);
  // Copied because the click comes later, when a refresh may already have replaced the message
  // that files belongs to.
  std::vector<pb::File::Summary> list(files.begin(), files.end());
  QPointer<CommonFeedbackDetailWidget> self(this);
  // The label captures the list by value, so each row opens its own files even when several
  // replies have attachments.
  auto* check = new ClickText(keyText("check"), 12, [self, list] {
    if (self) auto previewing = self->previewFiles(list);
  });
  check->setObjectName(QStringLiteral("feedback.detail.attachments.check"));
  check->setContentsMargins(8, 0, 8, 0);
  layout->addWidget(check);
  return row;
}

QWidget* CommonFeedbackDetailWidget::followUpCard() {
  QFrame* frame = card();
  frame->setProperty("cardName", QStringLiteral("followup"));
  auto* column = static_cast<QVBoxLayout*>(frame->layout());
  column->addWidget(sectionTitle(keyText("feedbackFollowUpEntry")));
  column->addSpacing(8);
  column->addWidget(text(keyText("feedbackFollowUpCardDesc"), 12, 400, tolm::TolmTheme::colorFg.auxiliary()));
  column->addSpacing(16);
  QPointer<CommonFeedbackDetailWidget> self(this);
  // There is a single button, so the handler ignores the index. The form itself is not opened
  // here: the controller emits a navigation action for the host.
  column->addWidget(appui::dialogButtonSet(
      "primary-fill",
      {{QStringLiteral("feedback.my_feedback.supplement"), keyText("feedbackFollowUpEntry"), tolm::MButtonStatus::normal}},
      [self](int) {
        if (self && self->controller()) self->controller()->openFollowUp();
      }));
  return frame;
}

// Takes the list by value, so it stays in the coroutine frame across the awaits. Each await may
// outlast the view, so self is tested again before the view is used.
kit::Task<void> CommonFeedbackDetailWidget::previewFiles(std::vector<pb::File::Summary> files) {
  QPointer<CommonFeedbackDetailWidget> self(this);
  auto checking = connection::networkStatus().hasRealNetwork();
  const bool network = co_await checking;
  // The toast needs nothing from the view, so this comes before the test of self.
  if (!network) {
    appui::showFeedbackNormalToast(keyText("networkConnectionErrorCheck"));
    co_return;
  }
  if (!self || !self->isMounted()) co_return;
  // Moves focus off the clicked link before the preview opens; focusHolder_ accepts it through its
  // click focus policy.
  self->focusHolder_->setFocus(Qt::OtherFocusReason);
  // Even a zero delay is an await, during which the view may be unmounted or lose its controller,
  // hence the fuller test after it.
  auto turn = kit::processClock().delay(kit::Duration::zero());
  co_await turn;
  if (!self || !self->isMounted() || !self->controller()) co_return;
  // The controller outlives nothing: the download asks the view's current controller.
  PreviewDownload download = [self](QString fileId, bool compressed) -> kit::Task<FeedbackResult<QByteArray>> {
    // The preview can ask for an image after the detail has closed. It then gets an error result
    // it can handle like a failed download.
    if (!self || !self->controller()) {
      // The inner lambda is a coroutine without captures, so no closure has to outlive the call.
      // The outer one is a plain function that only returns a task, so its captured self is not
      // read after a suspension.
      return []() -> kit::Task<FeedbackResult<QByteArray>> {
        co_return FeedbackApiException{QStringLiteral("feedback detail closed")};
      }();
    }
    return self->controller()->downloadImage(std::move(fileId), compressed);
  };
  // files is copied into the preview's source, and the task is awaited, so previewFiles() finishes
  // only when the preview has.
  auto shown = FeedbackImagePreviewDialog::open(self, FeedbackImagePreviewDialog::remote(true, download, files));
  co_await shown;
}

}  // namespace app
