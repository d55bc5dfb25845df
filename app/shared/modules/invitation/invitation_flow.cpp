/*
 * Runs an invitation code from preview to outcome as a chain of coroutines. start() admits one
 * flow at a time and hands over to loop(), which previews the code, may redeem it, shows the
 * dialog and acts on the answer, going round again after a retry or an e-mail binding. Everything
 * that touches the user or the account goes through hooks, whose defaults are set in the
 * constructor. supersede() sets a flag that loop() checks between steps and, if a dialog is open,
 * calls the closer_ shared with it.
 */
#include "app/shared/modules/invitation/invitation_flow.h"

#include "app/kit/locator.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/account_setting/common_account_setting_dialog.h"
#include "app/shared/modules/invitation/invitation_dialog.h"
#include "app/shared/modules/invitation/repository_invitation_api.h"
#include "app/shared/net/logout/base_logout_handler.h"

namespace app {

namespace {

const QString kToastId = QStringLiteral("invitation.toast");

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Created on first use and never deleted, so it stays valid for coroutines and callers that are
// still active while the program shuts down.
InvitationFlow& InvitationFlow::instance() {
  static auto* flow = new InvitationFlow();
  return *flow;
}

InvitationFlow::InvitationFlow() {
  // Without a navigator the dialog answers none: dismissed.
  hooks.showDialog = [](InvitationDialogRequest request) { return InvitationDialog::show(std::move(request)); };
  hooks.showMessage = [](QString message) { appui::showFeedbackNormalToast(message, kToastId); };
  hooks.showError = [](QString message) { appui::showFeedbackErrorToast(message, kToastId); };
  hooks.isLoggedIn = [] { return !UserLoginStorage::getAccessToken().isEmpty(); };
  // Without a user model both texts are empty. preview() then counts the e-mail as not bound, and
  // a wrong_account answer becomes unboundEmail.
  hooks.currentAccount = []() -> std::pair<QString, QString> {
    auto model = kit::Locator::instance().find<UserModel>();
    if (!model) return {};
    return {model->emailText.value(), model->userName.value()};
  };
  hooks.bindEmail = [](QString) -> kit::Task<void> {
    // With no navigator there is nowhere to show the dialog. Returning at once sends loop()
    // straight to its next preview.
    if (appui::rootNavigator() == nullptr) co_return;
    auto binding = CommonAccountSettingDialog::show(nullptr, CommonAccountSettingDialogType::bindEmail);
    co_await binding;
  };
  hooks.logout = []() -> kit::Task<void> {
    auto out = BaseLogoutHandler::logout();
    co_await out;
  };
}

kit::Task<InvitationFlowResult> InvitationFlow::start(QString code, bool autoJoin) {
  code = code.trimmed();
  // Checked before any flag is touched, so an empty code does not disturb a flow that is already
  // running.
  if (code.isEmpty()) co_return InvitationFlowResult{InvitationFlowExit::closed, {}};
  if (isFlowRunning_) co_return InvitationFlowResult{InvitationFlowExit::busy, {}};
  // Set before the first wait, so a second start() during any later suspension gets busy. The
  // superseded flag is cleared with it, or a request from an earlier flow would end this one.
  isFlowRunning_ = true;
  isSuperseded_ = false;
  std::optional<InvitationFlowResult> result;
  try {
    auto running = loop(std::move(code), autoJoin);
    result = co_await running;
  } catch (...) {
  }
  // Reached after success and after an exception alike, since the catch above swallows it; without
  // that the flow would stay busy for good.
  isFlowRunning_ = false;
  closer_.reset();
  // Only an exception leaves result empty. A failed preview returns a result of its own and has
  // already shown its message, so the user does not see two.
  if (!result) {
    hooks.showError(i18n::tr(QStringLiteral("invitationJoinFailed")));
    co_return InvitationFlowResult{InvitationFlowExit::failed, {}};
  }
  co_return *result;
}

void InvitationFlow::supersede() {
  if (!isFlowRunning_) return;
  isSuperseded_ = true;
  // closer_ is set only while a dialog is being shown, and the function inside only while the card
  // exists, hence both checks. At other times the flag alone does the work at the next check in
  // loop().
  if (closer_ && *closer_) (*closer_)();
}

kit::Task<InvitationFlowResult> InvitationFlow::loop(QString code, bool autoJoin) {
  while (!isSuperseded_) {
    auto previewing = preview(code);
    const std::optional<Step> step = co_await previewing;
    // supersede() may have been called during the preview. Asking this before looking at step
    // makes superseded win over failed.
    if (isSuperseded_) break;
    if (!step) co_return InvitationFlowResult{InvitationFlowExit::failed, {}};

    std::optional<InvitationDialogResult> result;
    if (autoJoin && step->kind == InvitationDialogKind::eligible) {
      auto redeeming = redeem(code);
      result = co_await redeeming;
    }
    // Also reached when an automatic join failed with a message: the user then gets the eligible
    // dialog and can try by hand.
    if (!result) {
      InvitationDialogRequest request{step->kind, step->spaceName, step->inviteeEmail, step->expiresText,
                                      step->currentAccount, {}, std::make_shared<std::function<void()>>()};
      // The lambda copies the code, because the loop needs its own for the next preview.
      if (step->kind == InvitationDialogKind::eligible) request.join = [this, code] { return redeem(code); };
      closer_ = request.closer;
      auto showing = hooks.showDialog(std::move(request));
      result = co_await showing;
      // The dialog is finished, so a later supersede() must not call into it.
      closer_.reset();
      // The default action is dismissed, so a dialog without an answer ends the flow as closed.
      if (!result) result = InvitationDialogResult{};
    }

    switch (result->action) {
      case InvitationDialogAction::dismissed:
        co_return InvitationFlowResult{InvitationFlowExit::closed, {}};
      case InvitationDialogAction::login:
        co_return InvitationFlowResult{InvitationFlowExit::loginRequested, {}};
      case InvitationDialogAction::joined: {
        // An unset or empty name from the join falls back to the previewed one, so the message
        // still names the space if the preview had it.
        const QString name = result->spaceName.value_or(QString()).isEmpty() ? step->spaceName : *result->spaceName;
        hooks.showMessage(i18n::tr(QStringLiteral("invitationJoined"), {{QStringLiteral("name"), name}}));
        co_return InvitationFlowResult{InvitationFlowExit::joined, result->spaceId.value_or(QString())};
      }
      case InvitationDialogAction::retry:
        break;
      // After binding, the next pass previews again, since the new e-mail can change which kind
      // applies.
      case InvitationDialogAction::bindEmail: {
        auto binding = hooks.bindEmail(step->inviteeEmail);
        co_await binding;
        break;
      }
      case InvitationDialogAction::logout: {
        auto leaving = hooks.logout();
        co_await leaving;
        co_return InvitationFlowResult{InvitationFlowExit::loggedOut, {}};
      }
      case InvitationDialogAction::enterSpace:
        co_return InvitationFlowResult{InvitationFlowExit::enteredSpace, step->spaceId};
      case InvitationDialogAction::superseded:
        co_return InvitationFlowResult{InvitationFlowExit::superseded, {}};
    }
    // Only the first pass may join without asking.
    autoJoin = false;
  }
  co_return InvitationFlowResult{InvitationFlowExit::superseded, {}};
}

// None means the failure has already been shown. Otherwise the step holds a kind and, after a
// successful answer, the details of the space.
kit::Task<std::optional<InvitationFlow::Step>> InvitationFlow::preview(QString code) {
  const bool signedIn = hooks.isLoggedIn();
  QString email, accountName;
  if (signedIn) std::tie(email, accountName) = hooks.currentAccount();
  auto calling = RepositoryInvitationApi::preview(std::move(code));
  const auto answer = co_await calling;
  Step step;
  if (!answer.isSuccess || !answer.data) {
    // A known error code is a situation to show, not a failure. The step then carries the kind
    // without space details.
    const auto kind = InvitationOutcome::fromErrorCode(answer.errorCode.value_or(QString()), email);
    if (!kind) {
      showFailure(answer.errorCode, answer.message);
      co_return std::nullopt;
    }
    step.kind = *kind;
  } else {
    // Without a login the outcome word is not used at all; the user is invited to log in first.
    step.kind = signedIn ? InvitationOutcome::fromPreviewOutcome(text(answer.data->outcome()), email)
                         : InvitationDialogKind::invite;
    step.spaceId = text(answer.data->spaceid());
    step.spaceName = text(answer.data->spacename());
    step.inviteeEmail = text(answer.data->inviteeemail());
    step.expiresText = InvitationOutcome::formatExpiresAt(text(answer.data->expiresat()));
  }
  if (signedIn && step.kind == InvitationDialogKind::unboundEmail) {
    // The e-mail is left out on purpose of the kind: it is not bound, so only the account name can
    // identify the user.
    step.currentAccount = InvitationOutcome::currentAccountLabel(QString(), accountName);
  } else if (signedIn && step.kind == InvitationDialogKind::wrongAccount) {
    step.currentAccount = InvitationOutcome::currentAccountLabel(email, accountName);
  }
  co_return step;
}

// Answers joined, retry or none. None keeps an open dialog in place, as the message has already
// been shown.
kit::Task<std::optional<InvitationDialogResult>> InvitationFlow::redeem(QString code) {
  auto calling = RepositoryInvitationApi::redeem(std::move(code));
  const auto answer = co_await calling;
  if (answer.isSuccess && answer.data) {
    co_return InvitationDialogResult{InvitationDialogAction::joined, text(answer.data->spaceid()),
                                     text(answer.data->spacename())};
  }
  // Only whether the code is known matters, so no e-mail is passed. Retry makes the loop preview
  // again and show the dialog that now fits.
  if (InvitationOutcome::fromErrorCode(answer.errorCode.value_or(QString()), QString())) {
    co_return InvitationDialogResult{InvitationDialogAction::retry, std::nullopt, std::nullopt};
  }
  showFailure(answer.errorCode, answer.message);
  co_return std::nullopt;
}

void InvitationFlow::showFailure(const std::optional<QString>& errorCode, const std::optional<QString>& message) {
  // The server's message is shown only if its code is a known one and the text is not empty;
  // anything else gets the general message.
  if (errorCode && errors::ErrorCodeMessages::hasCode(*errorCode) && message && !message->isEmpty()) {
    hooks.showError(*message);
  } else {
    hooks.showError(i18n::tr(QStringLiteral("invitationJoinFailed")));
  }
}

}  // namespace app
