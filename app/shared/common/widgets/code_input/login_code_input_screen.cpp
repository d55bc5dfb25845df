/*
 * Lays out the code-entry step as a scrollable column and keeps its resend button in step with the
 * caller's countdown and sending flag. The constructor builds the page once from the props; after
 * that the code here updates only the resend button, through one refresh that the subscriptions
 * share. A completed code and a tap on resend go to the caller's callbacks, and the screen itself
 * starts no countdown.
 */
#include "app/shared/common/widgets/code_input/login_code_input_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/focus_order.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/back_button/common_back_button.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/code_input/resend_code_text_button.h"

namespace app {
namespace {

// Makes a centred, wrapping label. The size is cut to whole pixels because QFont::setPixelSize()
// takes an int, so 14.5 would become 14.
QLabel* centred(const QString& text, double size, QFont::Weight weight, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(static_cast<int>(size));
  font.setWeight(weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

LoginCodeInputScreen::LoginCodeInputScreen(Props props, QWidget* parent)
    : QScrollArea(parent), props_(std::move(props)) {
  setObjectName(QStringLiteral("login.code.module"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Only a frame round the step: Tab goes to its controls, never to the frame.
  setFocusPolicy(Qt::NoFocus);
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* back = new CommonBackButton(props_.onBack, i18n::tr(QStringLiteral("back")), {}, page);
  back->setObjectName(QStringLiteral("login.code.back"));
  column->addWidget(back, 0, Qt::AlignLeft);
  column->addSpacing(16);
  const tolm::TolmFontSize sizes;
  const tolm::TolmColorFg fg;
  column->addWidget(centred(props_.title, sizes.specialTitle(), QFont::Medium, fg.defaultValue(), page));
  column->addWidget(centred(props_.subtitle, sizes.caption(), QFont::Normal, fg.auxiliary(), page));
  column->addWidget(centred(props_.target, sizes.bodyText(), QFont::Normal, fg.auxiliary(), page));
  column->addSpacing(16);

  tolm::MCodeInputProps cellProps;
  cellProps.maxLength = 6;
  cellProps.autofocus = true;
  cellProps.autofillHints = {QStringLiteral("oneTimeCode")};
  cellProps.cellSize = 42;
  cellProps.cellGap = QStringLiteral("8");
  cellProps.controller = props_.controller;
  // Single edits need no work here: the caller has the text through its own controller and hears
  // of completion through onCompleted.
  cellProps.onChanged = [](const QString&) {};
  cellProps.onCompleted = props_.onCompleted;
  cellProps.label = i18n::tr(QStringLiteral("code"));
  cells_ = new tolm::MCodeInput(std::move(cellProps), page);
  cells_->setObjectName(QStringLiteral("login.code.input"));
  column->addWidget(cells_, 0, Qt::AlignHCenter);
  kit::setFocusEntry(this, cells_);
  column->addSpacing(8);

  // Starts with default props; refreshResend() at the end of the constructor gives it its text and
  // state.
  resend_ = new ResendCodeTextButton({}, page);
  column->addWidget(resend_);
  column->addStretch(1);
  // Called once the page has its layout, as QScrollArea asks. It also takes ownership of the page,
  // which was made without a parent.
  setWidget(page);

  // Both sources are optional: without a countdown the button never counts, and without a sending
  // flag it never shows the spinner. The listeners capture this, so they are kept in a member of
  // the screen.
  if (props_.countdown) {
    subscriptions_.push_back(props_.countdown->isCounting.listen([this](const bool&) { refreshResend(); }));
    subscriptions_.push_back(props_.countdown->remainingSeconds.listen([this](const int&) { refreshResend(); }));
  }
  if (props_.sending) {
    subscriptions_.push_back(props_.sending->listen([this](const bool&) { refreshResend(); }));
  }
  refreshResend();
}

// Fills a whole new Props each time, because setProps() replaces all of them; a field left out
// here would fall back to its default.
void LoginCodeInputScreen::refreshResend() {
  ResendCodeTextButton::Props p;
  p.counting = props_.countdown && props_.countdown->isCounting.value();
  // Without a countdown the idle 60 is passed, but counting is false then, so no number is shown.
  p.seconds = props_.countdown ? props_.countdown->remainingSeconds.value() : CountDownTimerManager::kIdleSeconds;
  p.loading = props_.sending && props_.sending->value();
  p.onTap = props_.onResend;
  p.text = i18n::tr(QStringLiteral("resendCode"));
  // The button takes its look from these values: counting at 42 shows the text followed by (42)
  // and ignores taps, while loading shows the spinner whatever the count.
  resend_->setProps(std::move(p));
}

}  // namespace app
