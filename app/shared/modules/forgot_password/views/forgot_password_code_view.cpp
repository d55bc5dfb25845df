/*
 * Shows the code step: where the code goes, the six-digit input and the controls that send or
 * resend it. The look depends on two flags, the login layout and whether the user may choose a
 * channel, and build() lays out each of the four combinations. Sending, switching and submitting
 * go to the controller; its observables then change and the base rebuilds the content. The typed
 * digits live in codeController_, outside that content, so they survive the rebuild that a
 * countdown tick causes.
 */
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/code_input/resend_code_text_button.h"
#include "app/shared/modules/forgot_password/views/forgot_password_views.h"

namespace app {

namespace {

tolm::MButtonSetDataItem item(const std::optional<QString>& id, const QString& text,
                              tolm::MButtonStatus status = tolm::MButtonStatus::normal) {
  tolm::MButtonSetDataItem out;
  if (id) out.semanticIdentifier = id->toStdString();
  out.text = text.toStdString();
  out.status = status;
  return out;
}

}  // namespace

ForgotPasswordCodeView::ForgotPasswordCodeView(CommonForgotPasswordController& controller,
                                               const CommonForgotPasswordConfig& config)
    : ForgotStepView(controller, config), codeController_(std::make_unique<tolm::TextController>()) {
  watch(c_.channelIndex);
  watch(c_.requesting);
  watch(c_.methods);
  watchErrors({QStringLiteral("code")});
  // Subscriptions are made once, here, while the channel can change later, so both countdowns are
  // watched and not just the current one.
  for (std::int64_t method : {kPasswordFlowEmail, kPasswordFlowPhone}) {
    CountDownTimerManager& countdown = c_.countdownFor(method);
    watch(countdown.isCounting);
    watch(countdown.remainingSeconds);
    watch(countdown.hasStarted);
  }
  rebuildNow();
}

// The input holds a raw pointer to codeController_, a member destroyed before the base class
// deletes its children. The content therefore has to go first.
ForgotPasswordCodeView::~ForgotPasswordCodeView() { releaseContent(); }

// A phone with country code 86 and masked target ***1234 reads "+86 ***1234". Without a country
// code, or for e-mail, the masked target stands alone; without a channel the text is empty.
QString ForgotPasswordCodeView::displayTarget() const {
  const auto channel = c_.currentChannel();
  if (!channel) return {};
  const QString masked = QString::fromStdString(channel->maskedtarget());
  if (channel->method() == kPasswordFlowPhone && !channel->countrycode().empty()) {
    return u'+' + QString::fromStdString(channel->countrycode()) + u' ' + masked;
  }
  return masked;
}

void ForgotPasswordCodeView::onCodeChanged(const QString& text) {
  if (!text.isEmpty() && !c_.codeSent()) {
    // The text is cleared before the error is set: should clearing report back here with empty
    // text, that call would remove an error set earlier.
    codeController_->setText(QString());
    c_.errors.setError(QStringLiteral("code"), i18n::Languages::bilingual(QStringLiteral("sendCodeBeforeVerify")));
    return;
  }
  // The check leaves the watched error untouched during ordinary typing, when there is nothing to
  // clear.
  if (!c_.errors.textOf(QStringLiteral("code")).isEmpty()) c_.errors.clearError(QStringLiteral("code"));
}

void ForgotPasswordCodeView::build(QVBoxLayout* layout) {
  const bool login = config_.loginLayout;
  const bool choose = c_.chooseChannel;
  const bool small = config_.small();
  const bool phone = c_.currentChannelIsPhone();
  const QString target = displayTarget();
  // Belongs to the current channel, so after a switch the send control shows the other channel's
  // own time.
  CountDownTimerManager& countdown = c_.countdown();

  const int titleSize = login ? (small ? 20 : 24) : 24;
  // In the login layout with a fixed channel the header itself carries the message and the target.
  // The other layouts leave the hints empty and put that text in the section below.
  QWidget* header = (login && !choose)
                        ? buildForgotHeaderBlock(i18n::tr("retrievePassword"), titleSize,
                                                 i18n::tr(phone ? "codeBeenSentPhone" : "codeBeenSentEmail"), target)
                        : buildForgotHeaderBlock(i18n::tr("retrievePassword"), titleSize, {}, {}, !login);
  // Stays null in the login layout without a choice, and the composed block is then the header
  // alone.
  QWidget* section = nullptr;
  if (choose) {
    tolm::MTabsProps tabs;
    // Tabs follow the order of codeChannels(), so a tab's index can serve as channelIndex and be
    // passed straight to changeCodeChannel().
    for (const auto& channel : c_.codeChannels()) {
      const bool isPhone = channel.method() == kPasswordFlowPhone;
      tabs.tabs << i18n::tr(isPhone ? "phoneTab" : "email");
      tabs.tabSemanticIdentifiers.push_back(config_.idOf(isPhone ? "method.phone" : "method.email"));
    }
    tabs.selectedIndex = c_.channelIndex.value();
    tabs.onChanged = [this](int index) {
      // Digits typed for the previous channel do not belong to the new one, so they go before the
      // switch.
      codeController_->setText(QString());
      c_.changeCodeChannel(index);
    };
    auto* channelTabs = new tolm::MTabs(tabs);
    appui::setSemanticsIdentifier(channelTabs, config_.idOf("method.module"));
    QString hint = i18n::tr(phone ? "forgotCodeHintPhone" : "forgotCodeHintEmail");
    // The target is filled in after translation, so each language can place it where its grammar
    // wants. Trimming removes the space left at an end when the target is empty.
    hint.replace(QStringLiteral("@target"), target);
    section = buildForgotSectionBlock(channelTabs, {}, hint.trimmed());
  } else if (!login) {
    const bool sent = c_.codeSent();
    const QString description =
        i18n::tr(sent ? (phone ? "codeBeenSentPhone" : "codeBeenSentEmail") : (phone ? "codeWillSendPhone" : "codeWillSendEmail")) +
        u' ' + target;
    section = buildForgotSectionBlock(nullptr, i18n::tr(phone ? "phoneRetrievePassword" : "emailRetrievePassword"),
                                      description);
  }
  layout->addWidget(composeForgotHeaderAndSection(header, section));
  layout->addWidget(forgotGap(16));

  const QString codeError = c_.errors.textOf(QStringLiteral("code"));
  tolm::MCodeInputProps code;
  code.maxLength = 6;
  code.cellSize = small ? 42 : 48;
  code.autofocus = true;
  code.autofillHints = {QStringLiteral("oneTimeCode")};
  code.hasError = !codeError.isEmpty();
  code.controller = codeController_.get();
  code.onChanged = [this](const QString& text) { onCodeChanged(text); };
  // Completing the code submits it; this step has no separate submit button.
  code.onCompleted = [this](const QString& text) { c_.submitCode(text); };
  code.label = i18n::tr(QStringLiteral("code"));
  auto* input = new tolm::MCodeInput(code);
  input->setObjectName(QStringLiteral("forgot-code"));
  // The inner field gets its own name because rebuildNow() looks up the focused widget's name.
  // Without it, a rebuild during typing would lose the focus.
  input->field()->setObjectName(QStringLiteral("forgot-code-field"));
  appui::setSemanticsIdentifier(input->field(), config_.idOf("code.input"));
  layout->addWidget(input);
  if (!codeError.isEmpty()) {
    auto* error = new QLabel(codeError);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color:#F53F3F;font-size:12px;"));
    error->setObjectName(QStringLiteral("forgot-code-error"));
    appui::setSemanticsIdentifier(error, config_.idOf("code.error"));
    layout->addWidget(forgotGap(4));
    layout->addWidget(error);
  }
  layout->addWidget(forgotGap(small ? 24 : 32));

  const bool requesting = c_.requesting.value();
  // The set holds a single button, so the tapped index is ignored.
  auto send = [this](int) { c_.sendCodeForCurrentChannel(); };
  const QString sendText = countdown.resendButtonText(i18n::tr("resendShort"), i18n::tr("getCode"));
  // A running request wins over a countdown: with both true the button shows loading, not
  // disabled.
  const auto sendStatus = requesting ? tolm::MButtonStatus::loading
                                     : (countdown.isCounting.value() ? tolm::MButtonStatus::disabled
                                                                     : tolm::MButtonStatus::normal);
  // A fixed channel gets a text control for sending; a choice of channels gets a full button.
  // Outside the login layout a cancel button comes with either.
  if (!choose) {
    ResendCodeTextButton::Props resend;
    resend.counting = countdown.isCounting.value();
    resend.seconds = countdown.remainingSeconds.value();
    resend.loading = requesting;
    resend.text = login ? i18n::tr("resendCode")
                        : i18n::tr(countdown.hasStarted.value() ? "resendShort" : "getCode");
    resend.onTap = [this] { c_.sendCodeForCurrentChannel(); };
    auto* control = new ResendCodeTextButton(resend);
    control->setObjectName(QStringLiteral("forgot-resend"));
    if (!login) appui::setSemanticsIdentifier(control, config_.idOf("code.send"));
    layout->addWidget(control, 0, login ? Qt::AlignHCenter : Qt::AlignLeft);
    if (!login) {
      layout->addWidget(forgotGap(24));
      tolm::MButtonSetProps cancel;
      cancel.variant = tolm::mbutton_set::getTolmVariant("secondary-outline");
      cancel.data = {item(QStringLiteral("forgot.code.cancel"), i18n::tr("cancel"))};
      cancel.onItemTap = [this](int) {
        // onExit may be unset, and calling an empty std::function throws.
        if (c_.onExit) c_.onExit();
      };
      layout->addWidget(new tolm::MButtonSet(cancel));
    }
  } else if (login) {
    tolm::MButtonSetProps button;
    button.variant = tolm::mbutton_set::getTolmVariant(small ? "primary-fill-h36" : "primary-fill");
    button.data = {item(std::nullopt, sendText, sendStatus)};
    button.onItemTap = send;
    auto* set = new tolm::MButtonSet(button);
    set->setObjectName(QStringLiteral("forgot-send"));
    layout->addWidget(set);
  } else {
    tolm::MButtonSetProps pair;
    pair.variant = tolm::mbutton_set::getTolmVariant("pair-fill");
    pair.data = {item(QStringLiteral("forgot.code.cancel"), i18n::tr("cancel")),
                 item(config_.idOf("code.send"), sendText, sendStatus)};
    pair.onItemTap = [this](int index) {
      // The index follows the order of pair.data: 0 is cancel, 1 is send.
      if (index == 0) {
        if (c_.onExit) c_.onExit();
      } else {
        c_.sendCodeForCurrentChannel();
      }
    };
    auto* set = new tolm::MButtonSet(pair);
    set->setObjectName(QStringLiteral("forgot-send"));
    layout->addWidget(set);
  }
  // Takes the spare height, so the controls stay together at the top.
  layout->addStretch(1);
}

}  // namespace app
