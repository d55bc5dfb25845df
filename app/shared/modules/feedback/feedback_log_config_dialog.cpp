/*
 * Asks for a log range and an expiry with two rows of chips, then runs the caller's upload before
 * closing. show() places the same content in a modal card or a bottom sheet and awaits its result.
 * confirm() starts the callback with the chosen days, while cancel() closes with false. The chips
 * are rebuilt from range_ and expire_, the footer from submitting_, so what is shown follows those
 * fields. A refused upload leaves the dialog open for another try.
 */
#include "app/shared/modules/feedback/feedback_log_config_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/bottom_sheet.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/feedback/window_sized_card.h"
#include "app/shared/modules/feedback/wrap_row.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

namespace {
// Days on offer, in chip order. An initial value outside these lists leaves its row without a
// ticked chip, yet confirm() still passes it on until another is chosen.
constexpr int kRanges[] = {1, 3, 7};
constexpr int kExpiries[] = {7, 30};
constexpr double kRadius = 8;

QLabel* textLabel(const QString& text, int pixelSize, int weight, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  // Wrapping makes a label's height depend on its width, which heightForWidth() below relies on.
  label->setWordWrap(true);
  return label;
}
}  // namespace

QString feedbackDayPhrase(int n) {
  const QString days = appui::translate(QStringLiteral("days"));
  // When the lookup returns the word days itself, the English phrase is built below, where 1 can
  // take the singular. Any other word is joined to the number as it is, with no plural forms.
  if (days != QLatin1String("days")) {
    return QString::number(n) + QLatin1Char(' ') + days;
  }
  return n == 1 ? QStringLiteral("1 day") : QString::number(n) + QStringLiteral(" days");
}

// The tick, the font weight and the colours follow selected_, which does not change after
// construction. A new choice is therefore shown by making new chips.
ChoiceOption::ChoiceOption(QString label, bool dialogLayout, bool selected, std::function<void()> onTap,
                           QWidget* parent)
    : QWidget(parent), label_(std::move(label)), dialogLayout_(dialogLayout), selected_(selected),
      onTap_(std::move(onTap)) {
  // One option of a list, ticked while it is the chosen one.
  tolm::setAccessibleKind(this, tolm::AccessibleKind::menuItem);
  tolm::setAccessibleChecked(this, selected_);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(label_);
  QFont f = font();
  f.setPixelSize(14);
  f.setWeight(selected_ ? QFont::Medium : QFont::Normal);
  setFont(f);
  new tolm::FocusRing(this, this, kRadius);
}

QSize ChoiceOption::sizeHint() const {
  const int text = fontMetrics().horizontalAdvance(label_);
  // The 34 covers the 16 of padding that paintEvent() leaves on each side, with 2 to spare. A text
  // 30 wide would ask for 64 and gets the minimum of 76.
  return {std::max(76, text + 34), fontMetrics().height() + 16};
}

void ChoiceOption::tap() {
  if (onTap_) onTap_();
}

void ChoiceOption::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor border = selected_ ? tolm::TolmTheme::colorFg.brand() : tolm::TolmTheme::colorBorder.defaultValue();
  painter.setPen(QPen(border, 1));
  painter.setBrush(Qt::NoBrush);
  // A pen 1 wide is centred on its path, so an inset of half a pixel keeps the whole border inside
  // the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  QColor text = selected_ ? tolm::TolmTheme::colorFg.brand()
                          : (dialogLayout_ ? tolm::TolmTheme::colorFg.auxiliary() : tolm::TolmTheme::colorFg.defaultValue());
  painter.setPen(text);
  const QRect inner = rect().adjusted(16, 0, -16, 0);
  // A chip narrower than its text shows an ellipsis; the accessible name keeps the full label.
  painter.drawText(inner, Qt::AlignCenter, fontMetrics().elidedText(label_, Qt::ElideRight, inner.width()));
}

void ChoiceOption::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the chip abandons the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void ChoiceOption::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

LogConfigContent::LogConfigContent(int initialRange, int initialExpire, bool dialogLayout, LogConfigConfirm onConfirm,
                                   QWidget* parent)
    : QWidget(parent), range_(initialRange), expire_(initialExpire), dialogLayout_(dialogLayout),
      onConfirm_(std::move(onConfirm)) {
  setObjectName(QStringLiteral("feedback.upload.log.dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QColor fg = tolm::TolmTheme::colorFg.defaultValue();
  QLabel* title = textLabel(appui::translate(QStringLiteral("feedbackLogConfig")), dialogLayout_ ? 20 : 16, 500, fg, this);
  title->setAlignment(dialogLayout_ ? Qt::AlignLeft : Qt::AlignHCenter);
  column->addWidget(title);
  title_ = title;
  // The gaps in this column are written out again in heightForWidth(), so both must change
  // together.
  column->addSpacing(8);
  rangeLabel_ = textLabel(rangeLabel(), 14, 400, fg, this);
  column->addWidget(rangeLabel_);
  column->addSpacing(8);
  rangeWrap_ = new WrapRow(8, this);
  column->addWidget(rangeWrap_);
  column->addSpacing(16);
  expireLabel_ = textLabel(expireLabel(), 14, 400, fg, this);
  column->addWidget(expireLabel_);
  column->addSpacing(8);
  expireWrap_ = new WrapRow(8, this);
  column->addWidget(expireWrap_);
  column->addSpacing(dialogLayout_ ? 24 : 16);
  footerSlot_ = new appui::PartSlot(this);
  column->addWidget(footerSlot_);
  // Both rebuilds come last because they fill the rows and the slot made above.
  rebuildOptions();
  rebuildFooter();
}

// Two known wordings are shortened by a match on the whole text: Log Range becomes Range. Any
// other translation is shown in full.
QString LogConfigContent::rangeLabel() const {
  const QString text = appui::translate(QStringLiteral("feedbackLogRange"));
  if (text == QStringLiteral("上传日志范围")) return QStringLiteral("范围");
  if (text == QLatin1String("Log Range")) return QStringLiteral("Range");
  return text;
}

// Shortened by the same whole-text match: Log Expiration becomes Expiration.
QString LogConfigContent::expireLabel() const {
  const QString text = appui::translate(QStringLiteral("feedbackLogExpire"));
  if (text == QStringLiteral("日志过期时间")) return QStringLiteral("过期时间");
  if (text == QLatin1String("Log Expiration")) return QStringLiteral("Expiration");
  return text;
}

QWidget* LogConfigContent::footer() const { return footerSlot_->part(); }

int LogConfigContent::heightForWidth(int width) const {
  QWidget* buttons = footer();
  // Takes the largest of the footer's three measures, so the buttons are not squeezed. A footer
  // whose height does not depend on width counts 0 for the first.
  const int footerHeight =
      buttons == nullptr ? 0
                         : std::max({buttons->hasHeightForWidth() ? buttons->heightForWidth(width) : 0,
                                     buttons->sizeHint().height(), buttons->minimumSizeHint().height()});
  // The fixed gaps come to 8 + 8 + 16 + 8 = 40, plus the one above the footer: 64 in the dialog
  // layout, 56 in the sheet.
  return title_->heightForWidth(width) + 8 + rangeLabel_->heightForWidth(width) + 8 +
         rangeWrap_->heightForWidth(width) + 16 + expireLabel_->heightForWidth(width) + 8 +
         expireWrap_->heightForWidth(width) + (dialogLayout_ ? 24 : 16) + footerHeight;
}

void LogConfigContent::rebuildOptions() {
  // Keep the keyboard on the chip the user just chose.
  QWidget* focused = focusWidget();
  // Positions are kept instead of pointers because the chips are replaced below. A value of -1
  // means the focus was not in that row.
  int focusedRange = -1, focusedExpire = -1;
  for (size_t i = 0; i < rangeOptions_.size(); ++i)
    if (rangeOptions_[i] == focused) focusedRange = static_cast<int>(i);
  for (size_t i = 0; i < expireOptions_.size(); ++i)
    if (expireOptions_[i] == focused) focusedExpire = static_cast<int>(i);

  // The members are plain QWidget pointers, but the constructor fills both with a WrapRow, which
  // is what these casts depend on.
  auto* ranges = static_cast<WrapRow*>(rangeWrap_);
  auto* expiries = static_cast<WrapRow*>(expireWrap_);
  ranges->clear();
  expiries->clear();
  // Emptied together with the rows, or the lists would keep pointers to chips that the rows have
  // given up.
  rangeOptions_.clear();
  expireOptions_.clear();
  // The translated word for days decides the prefix: 近 3 天 in Chinese, Past 3 days in English.
  const bool chinese = appui::translate(QStringLiteral("days")) == QStringLiteral("天");
  for (int n : kRanges) {
    const QString label = (chinese ? QStringLiteral("近 ") : QStringLiteral("Past ")) + feedbackDayPhrase(n);
    // A tap changes only the number; the rebuild then ticks the chip that equals it.
    auto* chip = new ChoiceOption(label, dialogLayout_, n == range_, [this, n] {
      range_ = n;
      rebuildOptions();
    });
    ranges->add(chip);
    rangeOptions_.push_back(chip);
  }
  for (int n : kExpiries) {
    auto* chip = new ChoiceOption(feedbackDayPhrase(n), dialogLayout_, n == expire_, [this, n] {
      expire_ = n;
      rebuildOptions();
    });
    expiries->add(chip);
    expireOptions_.push_back(chip);
  }
  // The old positions still fit, since the rows are refilled from the same fixed arrays.
  if (focusedRange >= 0) rangeOptions_[focusedRange]->setFocus(Qt::TabFocusReason);
  if (focusedExpire >= 0) expireOptions_[focusedExpire]->setFocus(Qt::TabFocusReason);
}

void LogConfigContent::rebuildFooter() {
  // The callback below tells the buttons apart by position, 0 being cancel, so their order
  // matters.
  std::vector<appui::DialogButton> buttons{
      {std::nullopt, appui::translate(QStringLiteral("cancel")), tolm::MButtonStatus::normal},
      {QStringLiteral("feedback.upload.log.confirm"), appui::translate(QStringLiteral("confirm")),
       submitting_ ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal},
  };
  footerSlot_->setPart(appui::dialogButtonSet("pair-fill", buttons, [this](int index) {
    if (index == 0) {
      cancel();
    } else {
      confirm();
    }
  }));
}

// The false result makes show() run onCancel. submitting_ is not consulted, so the dialog can be
// closed during an upload; runConfirm() then finds it closed.
void LogConfigContent::cancel() { appui::closeEnclosingDialog(this, QVariant(false)); }

void LogConfigContent::confirm() {
  // Blocks a second upload until the first has answered. Without a callback the dialog simply
  // stays open.
  if (submitting_ || !onConfirm_) {
    return;
  }
  submitting_ = true;
  // The flag is set first because the footer reads it to put the confirm button into its loading
  // state.
  rebuildFooter();
  auto running = runConfirm(QPointer<LogConfigContent>(this), onConfirm_, range_, expire_);
}

// Static, with its arguments taken by value, because it can outlive the content. The widget is
// reached only through the guarded pointer, and days changed during the upload do not affect it.
kit::Task<void> LogConfigContent::runConfirm(QPointer<LogConfigContent> self, LogConfigConfirm onConfirm, int range,
                                             int expire) {
  auto answer = onConfirm(range, expire);
  const bool ok = co_await answer;
  if (!self) {
    co_return;
  }
  // A dialog that was cancelled meanwhile ignores the late answer.
  auto* host = dynamic_cast<appui::MModalDialog*>(self->parentWidget());
  // Climbs to the nearest enclosing modal dialog. If there is none, host stays null and the test
  // for a closed dialog is skipped.
  for (QWidget* w = self->parentWidget(); w != nullptr && host == nullptr; w = w->parentWidget()) {
    host = dynamic_cast<appui::MModalDialog*>(w);
  }
  if (host != nullptr && host->isClosed()) {
    co_return;
  }
  if (ok) {
    appui::closeEnclosingDialog(self.data(), QVariant(true));
    co_return;
  }
  // The upload was refused. Clearing the flag before the rebuild brings the confirm button back to
  // normal and lets confirm() run again.
  self->submitting_ = false;
  self->rebuildFooter();
}

// Shows the content in one of two hosts and waits for it to end. onCancel runs after that but
// before the caller gets its answer.
kit::Task<bool> FeedbackLogConfigDialog::show(QWidget* context, bool dialogLayout, int initialRange,
                                              int initialExpire, LogConfigConfirm onConfirm,
                                              std::function<void()> onCancel) {
  QVariant result;
  if (dialogLayout) {
    auto route = appui::showMModal(
        [=](QWidget*) -> QWidget* {
          tolm::MModalProps card;
          card.variant = tolm::mmodal::getTolmVariant("large-modal");
          card.theme = &tolm::tolmTheme();
          card.bodyIsText = false;
          card.bodyWidget = new LogConfigContent(initialRange, initialExpire, true, onConfirm);
          card.width = appui::DialogWidthUtil::resolveStandardDialogWidth(nullptr);
          return new WindowSizedCard(new tolm::MModal(std::move(card)));
        },
        context, {.barrierDismissible = false, .semanticIdentifier = QStringLiteral("feedback.upload.log.dialog")});
    result = co_await route;
  } else {
    // The sheet uses the content's other layout: a centred title of size 16 instead of a
    // left-aligned one of 20, and less space above the buttons.
    auto* content = new LogConfigContent(initialRange, initialExpire, false, onConfirm);
    auto sheet = appui::AppBottomSheet::show(content, QMargins(20, 24, 20, 24), context, kRadius);
    result = co_await sheet;
  }
  // Only a result of true counts. The false from cancel() and a close without a result both take
  // the onCancel path.
  const bool confirmed = appui::isExactlyTrue(result);
  if (!confirmed && onCancel) {
    onCancel();
  }
  co_return confirmed;
}

}  // namespace app
