/*
 * Asks for confirmation of an account deletion and, except for the error type, keeps the confirm
 * button disabled while a count runs from 10 to 0. The constructor measures the texts, records the
 * start time and schedules the first tick; each tick works out the count from the clock, replaces
 * the buttons when it changed and schedules the next. Buttons close the route with true or false,
 * which show() hands on as an optional answer.
 */
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"

namespace appui {

int deleteCountdownRemaining(kit::Duration elapsed) {
  // The cast avoids integer division, and the clamp holds the count between 10 and 0 for times
  // outside the countdown. A quarter of the way through, 10 - 2.5 = 7.5 gives 8.
  const double t = std::clamp(static_cast<double>(elapsed.count()) / DeleteAccountDialog::kCountdown.count(), 0.0, 1.0);
  return static_cast<int>(std::round(10 - 10 * t));  // std::round takes halves away from zero
}

namespace {

// 320 wide card, 24 px padding each side, title icon 24 px and its 8 px gap.
// A narrow window gives the card less: the modal layer's and the dialog frame's
// 16 px on each side.
int bodyWidth() {
  int card = DialogWidthUtil::kStandardWidth;
  if (const QWidget* window = appWindow()) {
    // The lower bound of 1 keeps the width positive in a tiny window; without a window the
    // standard width stands.
    card = std::clamp(window->width() - 4 * 16, 1, card);
  }
  // A full card of 320 leaves 320 - 48 - 32 = 240. In a window 360 wide the card is 360 - 64 =
  // 296, which leaves 216.
  return std::max(1, card - 2 * 24 - (24 + 8));
}

QLabel* textLabel(const QString& text, const QColor& color) {
  auto* label = new QLabel;
  label->setWordWrap(true);
  QFont font;
  font.setPixelSize(static_cast<int>(std::lround(tolm::TolmTheme::fontSize.bodyText())));
  font.setWeight(QFont::Normal);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setText(text);
  return label;
}

}  // namespace

int DeleteAccountDialog::leadInWeight() {
  QFont font;
  font.setPixelSize(static_cast<int>(std::lround(tolm::TolmTheme::fontSize.bodyText())));
  // The lightest upright face of the body font from 500 up; a request for 500 in a
  // font without such a face would fall back to the regular one.
  const QString family = QFontInfo(font).family();
  int lightest = 0;
  for (const QString& style : QFontDatabase::styles(family)) {
    if (QFontDatabase::italic(family, style)) continue;
    const int weight = QFontDatabase::weight(family, style);
    // Zero means none found yet. Upright faces of 400, 600 and 700 give 600.
    if (weight >= QFont::Medium && (lightest == 0 || weight < lightest)) lightest = weight;
  }
  return lightest == 0 ? QFont::Medium : lightest;
}

// Emphasises the text up to and including its first colon, ASCII or full-width: in "Warning: all
// data is lost" only "Warning:" gets the weight. Text without a colon comes back escaped and
// without emphasis.
QString DeleteAccountDialog::warningHtml(const QString& text, int leadWeight) {
  int colon = -1;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QChar(':') || text[i] == QChar(0xFF1A)) {
      colon = i;
      break;
    }
  }
  if (colon < 0) {
    return text.toHtmlEscaped();
  }
  // Both parts are escaped because the label reads the result as rich text. The three values go in
  // through one arg() call, so a %1 inside the translated text is not taken for a placeholder.
  return QStringLiteral("<span style=\"font-weight:%1\">%2</span>%3")
      .arg(QString::number(leadWeight), text.left(colon + 1).toHtmlEscaped(), text.mid(colon + 1).toHtmlEscaped());
}

DeleteAccountDialog::DeleteAccountDialog(DeleteAccountDialogProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  setObjectName(QStringLiteral("common.delete.dialog"));
  // Warning, 12 px, info. The body gets the fixed height of its texts at the card's
  // body width: the card's scrolling body would otherwise wrap them narrower.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Sums the parts actually shown: a warning of 40 and an info text of 60 make 40 + 12 + 60 = 112.
  // The gap counts only when both are there.
  int height = 0;
  const int width = bodyWidth();
  if (props_.warningInfo && !props_.warningInfo->isEmpty()) {
    warning_ = textLabel(QString(), tolm::TolmTheme::colorBg.danger());
    warning_->setObjectName(QStringLiteral("common.delete.dialog.warning"));
    warning_->setTextFormat(Qt::RichText);
    warning_->setText(warningHtml(translate(*props_.warningInfo)));
    column->addWidget(warning_);
    // Measured after the text is set, since the height depends on where the words wrap at this
    // width.
    height += warning_->heightForWidth(width);
  }
  if (props_.info && !props_.info->isEmpty()) {
    auto* info = textLabel(translate(*props_.info), tolm::TolmTheme::colorFg.defaultValue());
    info->setTextFormat(Qt::PlainText);
    info->setObjectName(QStringLiteral("common.delete.dialog.info"));
    if (warning_ != nullptr) {
      column->addSpacing(12);
      height += 12;
    }
    column->addWidget(info);
    height += info->heightForWidth(width);
  }
  body->setFixedHeight(height);

  footer_ = new PartSlot;
  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("icon-modal");
  card.theme = &tolm::tolmTheme();
  card.title = translate(props_.title).toStdString();
  if (props_.type == DeleteAccountType::error) {
    card.icon = "error";
  } else {
    card.icon = "warning";
    card.iconColor = "color.semantic.type_fg.warning";
  }
  card.bodyIsText = false;
  card.bodyWidget = body;
  card.footerWidget = footer_;
  card.width = DialogWidthUtil::resolveStandardDialogWidth(this);

  // Taken before the first tick is scheduled, as every later count and wake time is reckoned from
  // it.
  start_ = kit::processClock().now();
  remaining_ = 10;
  rebuildFooter();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* modal = new tolm::MModal(std::move(card), this);
  if (modal->bodyScrollArea() != nullptr) {
    // A visible bar would take width from the body, whose height was measured without one.
    modal->bodyScrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  card_ = modal;
  layout->addWidget(card_);
  scheduleNextTick();
}

void DeleteAccountDialog::scheduleNextTick() {
  // Ends the chain of ticks once the count has reached zero.
  if (remaining_ <= 0) {
    return;
  }
  // The count changes just after 0.5 s, 1.5 s, ... 9.5 s (a half still rounds up):
  // wake only then, on the clock's first millisecond past each half.
  const int changed = 10 - remaining_;  // changes so far
  // With 10 left this is 501 ms after the start, with 9 left 1501 ms, with 1 left 9501 ms.
  // Reckoning from start_ keeps late wake-ups from adding up.
  const kit::MonoTime next = start_ + kit::Duration(501 + changed * 1000);
  tick_ = kit::processClock().after(next - kit::processClock().now(), [this] {
    // Computed from the clock and not counted down by one, so a late tick catches up: waking 3.2 s
    // after the start gives 7 at once.
    const int now = deleteCountdownRemaining(kit::processClock().now() - start_);
    if (now != remaining_) {
      remaining_ = now;
      rebuildFooter();
    }
    scheduleNextTick();
  });
}

QString DeleteAccountDialog::confirmLabel() const {
  if (props_.type == DeleteAccountType::error) {
    return translate(QStringLiteral("know"));
  }
  const QString label = translate(QStringLiteral("confirmDeactivation"));
  // With 7 left, "7s" is appended to the label; at zero the label stands alone.
  return remaining_ > 0 ? label + QString::number(remaining_) + "s" : label;
}

bool DeleteAccountDialog::confirmEnabled() const {
  return props_.type == DeleteAccountType::error || remaining_ <= 0;
}

void DeleteAccountDialog::rebuildFooter() {
  auto confirm = [this] {
    // Copied before closing, because the dialog and its props_ may be gone by the time the
    // callback runs.
    auto onConfirm = props_.onConfirm;
    closeEnclosingDialog(this, QVariant(true));
    if (onConfirm) onConfirm();
  };
  QWidget* set = nullptr;
  if (props_.type == DeleteAccountType::error) {
    set = dialogButtonSet("primary-end", {{props_.confirmSemanticIdentifier, confirmLabel(), tolm::MButtonStatus::normal}},
                          [confirm](int) { confirm(); });
  } else {
    set = dialogButtonSet(
        "pair-end",
        {{props_.cancelSemanticIdentifier, translate(QStringLiteral("cancel")), tolm::MButtonStatus::normal},
         {props_.confirmSemanticIdentifier, confirmLabel(),
          confirmEnabled() ? tolm::MButtonStatus::normal : tolm::MButtonStatus::disabled}},
        [this, confirm](int index) {
          if (index == 0) {
            closeEnclosingDialog(this, QVariant(false));
          } else if (confirmEnabled()) {
            // Reached only if the countdown is over at the moment of the press, whatever status
            // the button was drawn with.
            confirm();
          }
        });
  }
  footer_->setPart(set);
  // The constructor fills the footer before it assigns card_, so that first call has no card to
  // lay out again.
  if (card_ != nullptr) {
    // The constructor assigns card_ from an MModal, which is what makes this cast valid.
    static_cast<tolm::MModal*>(card_)->relayout();
  }
}

namespace {
// Takes the route by value, so the coroutine holds it for as long as it waits.
kit::Task<std::optional<bool>> answer(kit::Task<QVariant> route) {
  QVariant result = co_await route;
  co_return dialogAnswer(result);
}
}  // namespace

kit::Task<std::optional<bool>> DeleteAccountDialog::show(QWidget* context, const QString& info, const QString& title,
                                                         DeleteAccountShowOptions options) {
  DeleteAccountDialogProps props;
  props.title = title;
  props.info = info;
  props.warningInfo = options.warningInfo;
  props.type = options.type;
  props.onConfirm = options.onConfirm;
  props.cancelSemanticIdentifier = options.cancelSemanticIdentifier;
  props.confirmSemanticIdentifier = options.confirmSemanticIdentifier;
  auto route = showMModal([props](QWidget*) -> QWidget* { return new DeleteAccountDialog(props); }, context,
                          {.barrierDismissible = options.barrierDismissible,
                           .onCancel = {},
                           .semanticIdentifier = options.semanticIdentifier});
  return answer(std::move(route));
}

}  // namespace appui
