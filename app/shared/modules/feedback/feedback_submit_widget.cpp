/*
 * Builds the feedback form's widgets once and afterwards refreshes them part by part.
 * buildContent() creates the tree and subscribes to the controller's observables; a change there
 * runs the rebuild methods that read it, so input goes to the controller first and comes back as a
 * redraw. The description field enforces its character limit itself, before its text reaches the
 * controller. Picking, previewing, log setup and submitting are coroutines that call parkFocus()
 * before they open anything or submit, and that check a QPointer to the widget before they use it
 * again after a wait.
 */
#include "app/shared/modules/feedback/feedback_submit_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/clock.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/picker/image_picker.h"
#include "app/shared/common/widgets/app_image_uploader.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/feedback/feedback_confirm_dialog.h"
#include "app/shared/modules/feedback/feedback_form_rules.h"
#include "app/shared/modules/feedback/feedback_image_preview_dialog.h"
#include "app/shared/modules/feedback/feedback_log_config_dialog.h"
#include "app/shared/net/feedback/screenshot_file.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

using appbase::UiActionType;
using common::UploadStatus;

namespace {

// Bounds for descFieldHeight() in pixels, borders and inner margins included. Text that needs more
// than the upper bound scrolls inside the field.
constexpr int kMinFieldHeight = 120;
constexpr int kMaxFieldHeight = 240;

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

// Fills one placeholder of a translated text: with name "size", each "@size" in the text becomes
// the value.
QString filled(const char* key, const QString& name, const QString& value) {
  return keyText(key).replace(QLatin1Char('@') + name, value);
}

QLabel* makeLabel(const QString& text, int pixelSize, int weight, const QColor& color, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  // Plain text keeps Qt from reading markup into translated or computed strings; its default would
  // detect rich text by itself.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setWordWrap(true);
  return label;
}

// Without a registered config the list is empty, and the rules that take it decide what that
// means.
QStringList managerExtensions() {
  const ManagerConfig* config = ManagerConfig::instance();
  return config != nullptr ? QStringList(config->supportedFileExtensions.value().begin(),
                                         config->supportedFileExtensions.value().end())
                           : QStringList();
}

// A text link in the brand colour that Space and Enter activate.
class TextLink final : public QLabel {
 public:
  TextLink(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr)
      : QLabel(parent), onTap_(std::move(onTap)) {
    tolm::setAccessibleKind(this, tolm::AccessibleKind::link);
    setTextFormat(Qt::PlainText);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // QLabel takes no focus by default. Without this policy Tab would skip the link and
    // keyPressEvent() would not be reached.
    setFocusPolicy(Qt::StrongFocus);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, tolm::TolmTheme::colorFg.brand());
    setPalette(palette);
    new tolm::FocusRing(this, this, 4);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onTap_) onTap_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        onTap_) {
      onTap_();
      return;
    }
    // Other keys go to the base class, so they can still travel on to the parent.
    QLabel::keyPressEvent(event);
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

// --- description field ---

FeedbackDescriptionField::FeedbackDescriptionField(QWidget* parent) : QPlainTextEdit(parent) {
  // Tab leaves the field instead of typing a tab character, which keeps the form usable from the
  // keyboard.
  setTabChangesFocus(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont f = font();
  f.setPixelSize(14);
  setFont(f);
  // The inner space comes from the viewport margins alone. descFieldHeight() repeats these numbers
  // as 28 across and 24 down, so change both together.
  document()->setDocumentMargin(0);
  setViewportMargins(14, 12, 14, 12);
  // Connected in the constructor and so ahead of the form's own textChanged handler. Qt calls
  // slots in connection order, so text that is too long is cut before the form passes it to the
  // controller.
  connect(this, &QPlainTextEdit::textChanged, this, [this] { enforceLimit(); });
  restyle();
}

void FeedbackDescriptionField::setError(bool error) {
  // Setting a style sheet makes Qt style the widget again, so an unchanged state skips it;
  // rebuildField() calls this on each refresh.
  if (error_ == error) return;
  error_ = error;
  restyle();
}

void FeedbackDescriptionField::restyle() {
  // An error outranks focus: a focused field with an error keeps the danger border.
  const QColor border = error_     ? tolm::TolmTheme::colorFg.danger()
                        : hasFocus() ? tolm::TolmTheme::colorBorder.brand()
                                     : tolm::TolmTheme::colorBorder.defaultValue();
  setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; background: %2; }")
                    .arg(border.name(QColor::HexArgb), tolm::TolmTheme::colorBg.bgDefault().name(QColor::HexArgb)));
}

void FeedbackDescriptionField::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  // The border colour depends on hasFocus(), so it is worked out again here and on focus out.
  restyle();
}

void FeedbackDescriptionField::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  restyle();
}

// Cuts a paste or drop to the room left once the selection it replaces is gone. With 500
// characters in the field and 20 of them selected, 480 remain and up to 20 are inserted. With no
// room nothing is inserted, and the selection stays as it was.
void FeedbackDescriptionField::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr || !source->hasText()) return;
  QTextCursor cursor = textCursor();
  QString rest = toPlainText();
  rest.remove(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
  const int room = std::max(0, kDescriptionLimit - descriptionLength(rest));
  const QString pasted = cutToCharacters(source->text(), room);
  if (!pasted.isEmpty()) cursor.insertText(pasted);
}

// Tries the edit on a copy of the text, with the selection replaced. In a full field, one
// character typed over one selected still gives 500 and fits; the same character without a
// selection gives 501 and does not.
bool FeedbackDescriptionField::fits(const QString& inserted) const {
  const QTextCursor cursor = textCursor();
  QString next = toPlainText();
  next.replace(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), inserted);
  return descriptionLength(next) <= kDescriptionLimit;
}

void FeedbackDescriptionField::keyPressEvent(QKeyEvent* event) {
  // A full field refuses a typed character wherever the caret is; keys that only
  // move, delete or replace a selection of the same size pass.
  const QString typed = event->text();
  // Keys such as the arrows carry no text, and Backspace carries a control character, so neither
  // counts as printable. Ctrl combinations are left out so that shortcuts still work in a full
  // field.
  const bool printable = !typed.isEmpty() && typed.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier);
  // Enter needs its own test, because its text is a carriage return, which isn't printable, while
  // the field gains a line break that counts as a character.
  const bool newline = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if ((printable || newline) && !fits(newline ? QStringLiteral("\n") : typed)) {
    // Accepting the event ends it here; an ignored key would travel on to the parent widgets.
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void FeedbackDescriptionField::inputMethodEvent(QInputMethodEvent* event) {
  // Only committed text is measured. Text still being composed isn't part of the document yet, so
  // it may run past the limit until it is committed.
  if (!event->commitString().isEmpty() && !fits(event->commitString())) {
    // The composition ends without the text that does not fit.
    QInputMethodEvent refused(QString(), {});
    QPlainTextEdit::inputMethodEvent(&refused);
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

// The setPlainText() call below emits textChanged again and comes back here. enforcing_ makes that
// inner call return at once, while other listeners already receive the shortened text.
void FeedbackDescriptionField::enforceLimit() {
  if (enforcing_) return;
  const QString text = toPlainText();
  if (descriptionLength(text) <= kDescriptionLimit) return;
  enforcing_ = true;
  // Text that came some other way (typing is refused before, paste and drop are
  // cut to fit): keep the first 500 characters, caret at their end.
  setPlainText(cutToCharacters(text, kDescriptionLimit));
  moveCursor(QTextCursor::End);
  enforcing_ = false;
}

// --- type pill ---

FeedbackTypePill::FeedbackTypePill(QString label, bool selected, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), selected_(selected), onTap_(std::move(onTap)) {
  // One of the kinds to choose from, selected while it is the chosen one.
  tolm::setAccessibleKind(this, tolm::AccessibleKind::tab);
  tolm::setAccessibleChecked(this, selected_);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(36);
  setAccessibleName(label_);
  // The horizontal size hint is ignored, so the pills share the row equally by their stretch,
  // whatever the length of their labels.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QFont f = font();
  f.setPixelSize(14);
  setFont(f);
  new tolm::FocusRing(this, this, 8);
}

void FeedbackTypePill::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  // The accessible state is kept apart from the painted one, so both have to change together.
  tolm::setAccessibleChecked(this, selected);
  update();
}

QSize FeedbackTypePill::sizeHint() const { return {fontMetrics().horizontalAdvance(label_) + 24, 36}; }

void FeedbackTypePill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Moving the box in by half a pixel puts the 1 px pen on whole pixels, which keeps the border
  // sharp and inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (selected_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(tolm::TolmTheme::colorBg.brand());
  } else {
    painter.setPen(QPen(tolm::TolmTheme::colorBorder.defaultValue(), 1));
    painter.setBrush(tolm::TolmTheme::colorBg.bgDefault());
  }
  painter.drawRoundedRect(box, 8, 8);
  painter.setPen(selected_ ? tolm::TolmTheme::colorFg.inverse() : tolm::TolmTheme::colorFg.defaultValue());
  // Leaves 6 px on each side; a label wider than what remains ends in an ellipsis.
  const QRect inner = rect().adjusted(6, 0, -6, 0);
  painter.drawText(inner, Qt::AlignCenter, fontMetrics().elidedText(label_, Qt::ElideRight, inner.width()));
}

void FeedbackTypePill::mouseReleaseEvent(QMouseEvent* event) {
  // The widget that took the press also gets the release, even outside its bounds. The position
  // test lets the user drag off the pill to cancel.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

void FeedbackTypePill::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onTap_) {
    onTap_();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- the form ---

CommonFeedbackSubmitWidget::CommonFeedbackSubmitWidget(CommonFeedbackSubmitConfig config,
                                                       FeedbackSubmitServices services, QWidget* parent)
    : BaseView(parent), config_(std::move(config)), services_(std::move(services)) {}

// The listeners capture this, so the subscriptions go first, before the members and child widgets
// they touch.
CommonFeedbackSubmitWidget::~CommonFeedbackSubmitWidget() { watches_.clear(); }

std::shared_ptr<CommonFeedbackSubmitController> CommonFeedbackSubmitWidget::createController() {
  // Passes copies, because the form still reads config_ for its mode, its dialogs and its image
  // tiles.
  return std::make_shared<CommonFeedbackSubmitController>(config_, services_);
}

QStringList CommonFeedbackSubmitWidget::allowedExts() const { return allowedImageExts(managerExtensions()); }

qint64 CommonFeedbackSubmitWidget::maxFileBytes() const {
  const ManagerConfig* config = ManagerConfig::instance();
  // A missing config is passed on as 0, and effectiveMaxFileSize() settles the limit for both the
  // caption and the filter.
  return effectiveMaxFileSize(config != nullptr ? config->maxFileSize.value() : 0);
}

bool CommonFeedbackSubmitWidget::showsEnglish() const {
  // The language service decides when there is one; the translator's locale is only the fallback.
  if (auto service = AppVersionService::instance()) return !service->isChinese.value();
  return !AppVersionService::isChineseLocale(i18n::translator().locale());
}

QWidget* CommonFeedbackSubmitWidget::logSection() const { return logSlot_ != nullptr ? logSlot_->part() : nullptr; }
QWidget* CommonFeedbackSubmitWidget::submitButtonSet() const {
  return submitSlot_ != nullptr ? submitSlot_->part() : nullptr;
}

// Measures the text in a throwaway document with the field's font and wrap width. A field 400 wide
// wraps at 400 - 28 - 2 = 370. Text 150 high gives 150 + 24 + 2 = 176; text 60 high gives 86 and
// is raised to 120; text 300 high gives 326 and is held at 240.
int CommonFeedbackSubmitWidget::descFieldHeight(int availableWidth) const {
  if (field_ == nullptr) return kMinFieldHeight;
  QTextDocument document;
  document.setDocumentMargin(0);
  document.setDefaultFont(field_->font());
  // Held at 1 or more, because a negative text width means no wrapping, and a field not yet laid
  // out can be narrower than its margins.
  document.setTextWidth(std::max(availableWidth - 28 - 2, 1));
  const QString content = controller() != nullptr ? controller()->content.value() : QString();
  // An empty field is measured by its placeholder, so that a long hint gets the height it needs.
  document.setPlainText(content.isEmpty() ? field_->placeholderText() : content);
  // 24 of inner margin and the 1 px border above and below.
  const int height = static_cast<int>(std::ceil(document.size().height())) + 24 + 2;
  return std::clamp(height, kMinFieldHeight, kMaxFieldHeight);
}

void CommonFeedbackSubmitWidget::buildContent() {
  // A later call refreshes the existing widgets instead of building a second tree. The field
  // therefore keeps its caret and focus, and no listener is added twice.
  if (built_) {
    rebuildPills();
    rebuildHeader();
    rebuildField();
    rebuildScreenshots();
    rebuildLogSection();
    rebuildSubmit();
    return;
  }
  built_ = true;
  CommonFeedbackSubmitController* c = controller();
  const bool followUp = config_.mode == FeedbackFormMode::followup;
  setObjectName(followUp ? QStringLiteral("feedback.followup.module") : QStringLiteral("feedback.submit.module"));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  scroll_ = new QScrollArea(this);
  // A frame round the form's controls, which Tab visits themselves: no stop of its own.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The column takes clicks that no control takes, which parks focus off the field.
  focusParking_ = new QWidget;
  focusParking_->setFocusPolicy(Qt::ClickFocus);
  focusParking_->setObjectName(QStringLiteral("feedback.focus.parking"));
  auto* column = new QVBoxLayout(focusParking_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll_->setWidget(focusParking_);
  root->addWidget(scroll_, 1);
  root->addSpacing(24);
  // The submit button sits outside the scroll area, so it stays in view however long the form
  // grows.
  submitSlot_ = new appui::PartSlot(this);
  root->addWidget(submitSlot_);

  const QColor fg = tolm::TolmTheme::colorFg.defaultValue();
  const QColor aux = tolm::TolmTheme::colorFg.auxiliary();

  // A follow-up has no pills, since its type is fixed; pills_ then stays empty and rebuildPills()
  // has nothing to do.
  if (!followUp) {
    column->addWidget(makeLabel(keyText("feedbackTypeLabel"), 14, 500, fg));
    column->addSpacing(8);
    auto* row = new QWidget;
    auto* pills = new QHBoxLayout(row);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(8);
    // rebuildPills() matches pills to types by position, so this order and the one there must stay
    // the same.
    const std::pair<FeedbackType, const char*> types[] = {
        {FeedbackType::suggestion, "suggestion"}, {FeedbackType::fault, "fault"}, {FeedbackType::other, "other"}};
    for (const auto& [type, name] : types) {
      const char* key = type == FeedbackType::suggestion ? "feedbackTypeSuggestion"
                        : type == FeedbackType::fault    ? "feedbackTypeFault"
                                                         : "feedbackTypeOther";
      auto* pill = new FeedbackTypePill(keyText(key), c->type.value() == type, [this, type] {
        if (controller()) controller()->onTypeChanged(type);
      });
      pill->setObjectName(QStringLiteral("feedback.type.") + QLatin1String(name));
      pills->addWidget(pill, 1);
      pills_.push_back(pill);
    }
    column->addWidget(row);
    column->addSpacing(16);
  }

  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel;
  label->setTextFormat(Qt::RichText);
  // The label is rich text for the sake of the coloured asterisk, so the translated title has to
  // be escaped.
  label->setText(keyText("feedbackDescriptionLabel").toHtmlEscaped() +
                 QStringLiteral("<span style=\"color:%1\"> *</span>").arg(tolm::TolmTheme::colorFg.danger().name()));
  QFont labelFont = label->font();
  labelFont.setPixelSize(14);
  labelFont.setWeight(QFont::Medium);
  label->setFont(labelFont);
  headerRow->addWidget(label, 1);
  counter_ = makeLabel(QString(), 12, 400, aux);
  counter_->setWordWrap(false);
  counter_->setObjectName(QStringLiteral("feedback.description.counter"));
  headerRow->addWidget(counter_, 0, Qt::AlignRight);
  column->addWidget(header);
  column->addSpacing(8);

  field_ = new FeedbackDescriptionField;
  field_->setObjectName(followUp ? QStringLiteral("feedback.my_feedback.supplement.input")
                                 : QStringLiteral("feedback.description.input"));
  // A screen reader names the field by the title above it.
  field_->setAccessibleName(keyText("feedbackDescriptionLabel"));
  // Filled before the connection below is made, so the first text isn't reported back as an edit.
  field_->setPlainText(c->content.value());
  // Skipping equal text ends the round trip: when the content listener writes to the field, the
  // resulting signal finds the controller already holding that text.
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    if (controller() && controller()->content.value() != field_->toPlainText()) {
      controller()->onContentChanged(field_->toPlainText());
    }
  });
  column->addWidget(field_);
  // Lets eventFilter() see when the layout gives the field a new width.
  field_->installEventFilter(this);
  error_ = makeLabel(QString(), 12, 400, tolm::TolmTheme::colorFg.danger());
  error_->setObjectName(QStringLiteral("feedback.description.error"));
  column->addWidget(error_);
  column->addSpacing(16);

  auto* shots = new QWidget;
  shots->setObjectName(QStringLiteral("feedback.upload.screenshot.section"));
  auto* shotsColumn = new QVBoxLayout(shots);
  shotsColumn->setContentsMargins(0, 0, 0, 0);
  shotsColumn->setSpacing(8);
  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(makeLabel(keyText("feedbackScreenshotTitle"), 14, 500, fg), 1);
  screenshotCount_ = makeLabel(QString(), 12, 400, aux);
  screenshotCount_->setWordWrap(false);
  screenshotCount_->setObjectName(QStringLiteral("feedback.upload.screenshot.count"));
  titleRow->addWidget(screenshotCount_, 0, Qt::AlignRight);
  shotsColumn->addLayout(titleRow);
  caption_ = makeLabel(QString(), 12, 400, aux);
  shotsColumn->addWidget(caption_);
  // Only the fixed props are set here; rebuildScreenshots() adds the items. The indexes handed to
  // the callbacks are positions in that list.
  common::AppImageUploaderProps props;
  props.maximumCount = CommonFeedbackSubmitController::kMaxImages;
  props.columns = 3;
  props.tileSize = static_cast<int>(config_.imageTileSize);
  props.runSpacing = static_cast<int>(config_.imageSpacing);
  props.lookup = [](const QString& key) { return appui::translate(key); };
  props.onAdd = [this] { auto running = pickImages(); };
  props.onRemove = [this](int index) {
    if (controller()) controller()->removeImage(index);
  };
  props.onRetry = [this](int index) {
    if (controller()) auto running = controller()->retryImage(index);
  };
  props.onPreview = [this](int index) { auto running = previewLocalImages(index); };
  uploader_ = new common::AppImageUploader(std::move(props));
  shotsColumn->addWidget(uploader_);
  column->addWidget(shots);
  column->addSpacing(16);

  logSlot_ = new appui::PartSlot;
  column->addWidget(logSlot_);
  column->addStretch(1);

  // Each part follows the observables it reads.
  watches_.push_back(c->type.listen([this](const FeedbackType&) {
    // The type decides the selected pill, the placeholder and whether the log section shows. A new
    // placeholder can also change the height of an empty field.
    rebuildPills();
    rebuildField();
    rebuildLogSection();
  }));
  // Typed text comes back equal to what the field holds and is left alone. Setting it again would
  // move the caret to the start.
  watches_.push_back(c->content.listen([this](const QString& text) {
    // Content changed elsewhere (a reset): the field shows it.
    if (field_ != nullptr && field_->toPlainText() != text) field_->setPlainText(text);
    rebuildHeader();
    rebuildField();
  }));
  watches_.push_back(c->contentError.listen([this](const QString&) { rebuildField(); }));
  watches_.push_back(c->images.listen([this](const std::vector<PickedScreenshot>&) { rebuildScreenshots(); }));
  // logEnabled moves the switch and the readout, and submitting puts the button into its loading
  // state; one listener serves both flags.
  for (kit::Observable<bool>* flag : {&c->logEnabled, &c->submitting}) {
    watches_.push_back(flag->listen([this](const bool&) {
      rebuildLogSection();
      rebuildSubmit();
    }));
  }
  watches_.push_back(c->logRangeDays.listen([this](const int&) { rebuildLogSection(); }));
  watches_.push_back(c->logExpireDays.listen([this](const int&) { rebuildLogSection(); }));
  // Turning zero-log on or off hides or shows the log section while the form is open.
  if (UserModel* user = UserModel::instance()) {
    watches_.push_back(user->zeroLogEnabled.listen([this](const bool&) { rebuildLogSection(); }));
  }
  // The caption under the screenshot title names the allowed formats and the size limit, so it
  // follows both settings.
  if (ManagerConfig* manager = ManagerConfig::instance()) {
    watches_.push_back(manager->supportedFileExtensions.listen([this](const std::vector<QString>&) { rebuildScreenshots(); }));
    watches_.push_back(manager->maxFileSize.listen([this](const int&) { rebuildScreenshots(); }));
  }

  // Several widgets above were made without text; this first pass fills them from the controller's
  // present state.
  rebuildHeader();
  rebuildField();
  rebuildScreenshots();
  rebuildLogSection();
  rebuildSubmit();
}

void CommonFeedbackSubmitWidget::rebuildPills() {
  if (!controller()) return;
  const FeedbackType types[] = {FeedbackType::suggestion, FeedbackType::fault, FeedbackType::other};
  for (size_t i = 0; i < pills_.size(); ++i) pills_[i]->setSelected(controller()->type.value() == types[i]);
}

void CommonFeedbackSubmitWidget::rebuildHeader() {
  if (!controller() || counter_ == nullptr) return;
  // Counts the text as typed, spaces at the ends included, although the draft later sends it
  // trimmed.
  counter_->setText(QStringLiteral("%1/%2").arg(descriptionLength(controller()->content.value())).arg(kDescriptionLimit));
}

void CommonFeedbackSubmitWidget::rebuildField() {
  // A resize can arrive before buildContent() has created the field, which is why the pointer is
  // tested here.
  if (!controller() || field_ == nullptr) return;
  const FeedbackType type = controller()->type.value();
  field_->setPlaceholderText(keyText(type == FeedbackType::fault   ? "feedbackDescriptionHintFault"
                                : type == FeedbackType::other ? "feedbackDescriptionHintOther"
                                                              : "feedbackDescriptionHint"));
  const QString error = controller()->contentError.value();
  field_->setError(!error.isEmpty());
  error_->setText(error);
  error_->setVisible(!error.isEmpty());
  // Before the first layout the field may have no width of its own; the form's width then serves
  // as an estimate, and eventFilter() corrects it later.
  field_->setFixedHeight(descFieldHeight(field_->width() > 0 ? field_->width() : width()));
}

void CommonFeedbackSubmitWidget::rebuildScreenshots() {
  if (!controller() || uploader_ == nullptr) return;
  screenshotCount_->setText(
      QStringLiteral("%1/%2").arg(controller()->images.size()).arg(CommonFeedbackSubmitController::kMaxImages));
  const bool english = showsEnglish();
  QString caption = keyText("feedbackScreenshotDesc");
  caption.replace(QStringLiteral("@formats"), formatsLabel(allowedExts(), english));
  caption.replace(QStringLiteral("@size"), maxSizeLabel(maxFileBytes(), english));
  caption_->setText(caption);
  // Starts from the uploader's present props, so the callbacks and sizes set in buildContent()
  // survive and only the items change.
  common::AppImageUploaderProps props = uploader_->props();
  props.items = controller()->uploadItems();
  uploader_->setProps(std::move(props));
}

// The section is built anew on each call, so nothing may keep a pointer to its switch or readout
// between calls. While it is hidden, the slot holds no part.
void CommonFeedbackSubmitWidget::rebuildLogSection() {
  if (!controller() || logSlot_ == nullptr) return;
  CommonFeedbackSubmitController* c = controller();
  if (!c->showLogSection()) {
    logSlot_->setPart(nullptr);
    return;
  }
  const QColor fg = tolm::TolmTheme::colorFg.defaultValue();
  const QColor aux = tolm::TolmTheme::colorFg.auxiliary();
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("feedback.upload.log.section"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(makeLabel(keyText("feedbackLog"), 14, 500, fg));

  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("feedback.upload.log.box"));
  // The object name contains dots, which a style sheet would read as class selectors, so they are
  // escaped. Selecting by name also keeps the border off the labels inside, because QLabel is
  // itself a QFrame.
  box->setStyleSheet(QStringLiteral("QFrame#feedback\\.upload\\.log\\.box { border: 1px solid %1; border-radius: 8px; }")
                         .arg(tolm::TolmTheme::colorBorder.defaultValue().name(QColor::HexArgb)));
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(12, 10, 12, 10);
  boxColumn->setSpacing(8);
  auto* switchRow = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(makeLabel(keyText("feedbackLog"), 14, 400, fg));
  texts->addWidget(makeLabel(keyText("feedbackUploadLogSubtitle"), 12, 400, aux));
  switchRow->addLayout(texts, 1);
  tolm::MSwitchProps switchProps;
  switchProps.isOpen = c->logEnabled.value();
  switchProps.semanticIdentifier = QStringLiteral("feedback.upload.log.button");
  switchProps.label = keyText("feedbackLog");
  // Switching on only opens the dialog; logEnabled turns true once an upload has succeeded.
  // Switching off acts at once and drops the uploaded ids.
  switchProps.onChanged = [this](bool on) {
    if (!controller()) return;
    if (on) {
      auto running = openLogConfig();
    } else {
      controller()->closeLog();
    }
  };
  auto* toggle = new tolm::MSwitch(std::move(switchProps));
  toggle->setAccessibleName(keyText("feedbackLog"));
  switchRow->addWidget(toggle, 0, Qt::AlignVCenter);
  boxColumn->addLayout(switchRow);
  // The readout needs a finished upload: only then do the range and expiry describe logs that are
  // attached. With the values 1 and 7, "@range" becomes the phrase for 1 day and "@expire" the one
  // for 7.
  if (c->logEnabled.value()) {
    auto* readoutRow = new QHBoxLayout;
    QString readout = keyText("feedbackLogReadout");
    readout.replace(QStringLiteral("@range"), feedbackDayPhrase(c->logRangeDays.value()));
    readout.replace(QStringLiteral("@expire"), feedbackDayPhrase(c->logExpireDays.value()));
    auto* readoutLabel = makeLabel(readout, 12, 400, aux);
    readoutLabel->setObjectName(QStringLiteral("feedback.upload.log.readout"));
    readoutRow->addWidget(readoutLabel, 1);
    auto* edit = new TextLink(keyText("feedbackEdit"), [this] { auto running = openLogConfig(); });
    edit->setObjectName(QStringLiteral("feedback.upload.log.edit"));
    readoutRow->addWidget(edit, 0, Qt::AlignVCenter);
    boxColumn->addLayout(readoutRow);
  }
  column->addWidget(box);
  logSlot_->setPart(section);
}

void CommonFeedbackSubmitWidget::rebuildSubmit() {
  if (!controller() || submitSlot_ == nullptr) return;
  const bool followUp = config_.mode == FeedbackFormMode::followup;
  std::vector<appui::DialogButton> buttons{
      {followUp ? QStringLiteral("feedback.my_feedback.supplement.submit") : QStringLiteral("feedback.submit.button"),
       keyText("feedbackSubmitButton"),
       controller()->submitting.value() ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal}};
  // There is a single button, so the callback has no use for its index.
  submitSlot_->setPart(appui::dialogButtonSet("primary-fill", buttons, [this](int) { auto running = onSubmitPressed(); }));
}

void CommonFeedbackSubmitWidget::resizeEvent(QResizeEvent* event) {
  BaseView::resizeEvent(event);
  // A new width wraps the text differently, so the field's height is worked out again.
  rebuildField();
}

bool CommonFeedbackSubmitWidget::eventFilter(QObject* watched, QEvent* event) {
  // The height follows the width the layout gives the field.
  if (watched == field_ && event->type() == QEvent::Resize) {
    const int height = descFieldHeight(field_->width());
    // Setting the height causes another resize event. The width is then unchanged, the same height
    // comes out, and the comparison ends the cycle.
    if (height != field_->height()) field_->setFixedHeight(height);
  }
  return BaseView::eventFilter(watched, event);
}

// Moves focus from the control that has it to the column, then waits one turn of the clock. The
// answer tells the caller whether the form is still there and mounted; on false the caller must
// stop without touching a member.
kit::Task<bool> CommonFeedbackSubmitWidget::parkFocus() {
  QPointer<CommonFeedbackSubmitWidget> self(this);
  if (focusParking_ != nullptr) focusParking_->setFocus(Qt::OtherFocusReason);
  auto turn = kit::processClock().delay(kit::Duration::zero());
  co_await turn;
  // The null test comes first, since isMounted() may only be called on a living widget.
  co_return !self.isNull() && self->isMounted();
}

kit::Task<void> CommonFeedbackSubmitWidget::pickImages() {
  QPointer<CommonFeedbackSubmitWidget> self(this);
  if (!controller()) co_return;
  const int room = CommonFeedbackSubmitController::kMaxImages - static_cast<int>(controller()->images.size());
  if (room <= 0) {
    appui::showFeedbackNormalToast(keyText("feedbackScreenshotLimit"), QStringLiteral("feedback.upload.screenshot.limit.error"));
    co_return;
  }
  auto parked = parkFocus();
  if (!co_await parked) co_return;
  // The picker gets a limit only from 2 up. With 3 images held, room is 2 and so is the limit;
  // with 4 held, none is passed and the user may choose several, so the result is cut to room
  // further down.
  auto picking = appui::imagePicker().pickMultiImage(this, room >= 2 ? std::optional<int>(room) : std::nullopt);
  const QStringList picked = co_await picking;
  if (!self || !self->isMounted() || picked.isEmpty()) co_return;
  // Unsupported and oversized files are left out and reported separately, so one pick can show
  // both messages while the files that pass are still added.
  const PickFilterResult filtered = filterPickedImages(picked, self->allowedExts(), self->maxFileBytes());
  const bool english = self->showsEnglish();
  if (filtered.hadUnsupported) {
    appui::showFeedbackErrorToast(
        filled("feedbackScreenshotFormatUnsupported", "formats", formatsLabel(self->allowedExts(), english)));
  }
  if (filtered.hadTooLarge) {
    appui::showFeedbackErrorToast(filled("feedbackFileSizeLimit", "size", maxSizeLabel(self->maxFileBytes(), english)));
  }
  if (filtered.kept.isEmpty()) co_return;
  if (filtered.kept.size() > room) {
    appui::showFeedbackNormalToast(keyText("feedbackScreenshotLimit"), QStringLiteral("feedback.upload.screenshot.limit.error"));
  }
  // room dates from before the picker opened. onImagesPicked() works it out again from the current
  // list, so the maximum holds even if images were added meanwhile.
  auto adding = self->controller()->onImagesPicked(filtered.kept.mid(0, room));
  co_await adding;
}

// Shows only the idle and uploaded items, so the tapped index has to be translated. With success,
// failed, success and a tap on index 2, the paths are those of items 0 and 2, and start becomes 1.
// A tap on an item that is left out starts at 0.
kit::Task<void> CommonFeedbackSubmitWidget::previewLocalImages(int index) {
  QPointer<CommonFeedbackSubmitWidget> self(this);
  auto parked = parkFocus();
  if (!co_await parked || !self->controller()) co_return;
  // Read after the wait, so the paths match the list as it is now.
  const std::vector<common::UploadItem> items = self->controller()->uploadItems();
  QStringList paths;
  int start = 0;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const UploadStatus status = items[static_cast<size_t>(i)].status;
    if (status != UploadStatus::idle && status != UploadStatus::success) continue;
    if (i == index) start = static_cast<int>(paths.size());
    paths << items[static_cast<size_t>(i)].localPath;
  }
  if (paths.isEmpty()) co_return;
  auto shown = FeedbackImagePreviewDialog::open(self, FeedbackImagePreviewDialog::local(config_.dialogLayout, start, paths));
  co_await shown;
}

// Zero-log and a manager that takes no log files each end the flow with a message before the
// dialog opens. The same dialog serves the first upload and a later edit, beginning with the range
// and expiry last stored.
kit::Task<void> CommonFeedbackSubmitWidget::openLogConfig() {
  QPointer<CommonFeedbackSubmitWidget> self(this);
  if (!controller()) co_return;
  if (controller()->zeroLogEnabled()) {
    appui::showFeedbackErrorToast(keyText("feedbackZeroLogBlocked"));
    co_return;
  }
  if (!managerTakesLogFiles(managerExtensions())) {
    appui::showFeedbackErrorToast(keyText("feedbackLogTxtUnsupported"));
    co_return;
  }
  auto parked = parkFocus();
  if (!co_await parked || !self->controller()) co_return;
  CommonFeedbackSubmitController* c = self->controller();
  auto dialog = FeedbackLogConfigDialog::show(
      self, config_.dialogLayout, c->logRangeDays.value(), c->logExpireDays.value(),
      [self](int range, int expire) -> kit::Task<bool> {
        // The dialog can still call back after the form has gone, so it gets a finished refusal
        // then. That inner lambda captures nothing, because its closure is destroyed right after
        // the call, while the coroutine may live on.
        if (!self || !self->controller()) {
          return []() -> kit::Task<bool> { co_return false; }();
        }
        return self->controller()->uploadLogFiles(range, expire);
      },
      [self] {
        // Drops the reply of an upload still in progress, so a cancelled dialog can't switch the
        // log on afterwards. Logs attached earlier stay.
        if (self && self->controller()) self->controller()->cancelLogUpload();
      });
  co_await dialog;
  // The switch and the readout follow the controller, whatever the dialog answered.
  if (self) self->rebuildLogSection();
}

kit::Task<void> CommonFeedbackSubmitWidget::onSubmitPressed() {
  QPointer<CommonFeedbackSubmitWidget> self(this);
  auto parked = parkFocus();
  // Validation waits until focus has moved, and the controller is looked up again because the form
  // may have changed during the wait.
  if (!co_await parked || !self->controller()) co_return;
  auto submitting = self->controller()->submit();
  const bool ok = co_await submitting;
  // config_ is read last, after the tests that prove the form still exists. A follow-up ends here,
  // since its controller has already shown the toast and asked to exit; on failure the form stays
  // open with its input.
  if (!ok || !self || !self->isMounted() || config_.mode == FeedbackFormMode::followup) co_return;
  auto confirm = self->showSubmittedConfirm();
  co_await confirm;
}

// Asks whether to write another feedback. Only an explicit yes resets the form; a no and a dialog
// closed without an answer both ask the host to leave.
kit::Task<void> CommonFeedbackSubmitWidget::showSubmittedConfirm() {
  QPointer<CommonFeedbackSubmitWidget> self(this);
  auto dialog = FeedbackConfirmDialog::show(this, keyText("feedbackSubmitSuccessTitle"), keyText("feedbackSubmitAnother"),
                                            keyText("cancel"), keyText("confirm"), QStringLiteral("feedback.submit.success"),
                                            FeedbackDialogIcon::success);
  const std::optional<bool> answer = co_await dialog;
  if (!self || !self->controller()) co_return;
  if (answer == true) {
    // The reset goes through the observables, so the field, pills, screenshots and log section
    // clear themselves through their listeners.
    self->controller()->resetToDefault();
  } else {
    self->controller()->emitUiAction(UiActionType::feedbackRequestExit);
  }
}

}  // namespace app
