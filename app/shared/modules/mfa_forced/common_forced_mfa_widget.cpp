/*
 * Drives a sign-in flow through its MFA steps until it ends in a session or a logout. The
 * constructor shows a spinner and starts resumeFlow, whose answer goes to applyFlowResult; the
 * embedded verify and setup screens send their results to the same method, so a flow may pass
 * through several steps. An authenticated result goes on to completeAuthenticated, while a
 * cancellation or a failed resume ends in a logout. What is on screen follows from loading_,
 * flowResult_ and mode_, so these must be set before rebuild runs.
 */
#include "app/shared/modules/mfa_forced/common_forced_mfa_widget.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/kit/locator.h"
#include "app/kit/loop.h"
#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/login/invitation_handover.h"
#include "app/shared/modules/mfa_setup/common_mfa_setup_widget.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_widget.h"
#include "app/shared/net/closed_enum.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/shared/net/user_service/user_service.h"

namespace app {

namespace pb = manager::v25::client;

namespace {

// The locator is asked on every call, so a service registered later takes over from the fallback.
// The fallback is built on the first miss and kept for later ones.
LoginService& loginService() {
  static std::shared_ptr<LoginService> fallback;
  if (auto located = kit::Locator::instance().find<LoginService>()) return *located;
  if (!fallback) fallback = LoginService::fromLocator({});
  return *fallback;
}

bool hasLocalMfaMethod(const UserModel& user) {
  const MfaMethods& methods = user.mfaMethods.value();
  return methods.totp || !methods.email.isEmpty() || !methods.phone.isEmpty();
}

// Entries that read as unspecified do not count, so a list holding only those gives the same
// answer as an empty one.
bool hasFlowVerifyMethod(const pb::Auth::FlowResult& result) {
  for (const auto& info : result.availablemfamethods()) {
    if (net::readEnum(info.method()) != pb::Auth::MFA_METHOD_UNSPECIFIED) return true;
  }
  return false;
}

}  // namespace

// The local user record can turn a verify state into setup, but never a setup state into verify.
// For example, a verify state that lists TOTP still gives setup when the loaded user has no method
// of its own; with a null user the same result gives verify.
std::optional<ForcedMfaMode> CommonForcedMfaWidget::modeFromFlowResult(const FlowResult& result, const UserModel* user) {
  const auto state = net::readEnum(result.state());
  if (state == pb::Auth::LOGIN_FLOW_MFA_SETUP) return ForcedMfaMode::setup;
  if (state != pb::Auth::LOGIN_FLOW_MFA_VERIFY) return std::nullopt;
  // A model without an account id counts as not loaded. Its blank method fields would otherwise
  // read as "no method" and force setup.
  const bool loaded = user != nullptr && !user->accountId.isEmpty();
  if (loaded && !hasLocalMfaMethod(*user)) return ForcedMfaMode::setup;
  return hasFlowVerifyMethod(result) ? ForcedMfaMode::verify : ForcedMfaMode::setup;
}

// mode_ is read from props_ after the move, which works because props_ is declared first in the
// class. It serves as the mode until a flow result names another.
CommonForcedMfaWidget::CommonForcedMfaWidget(CommonForcedMfaWidgetProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)), mode_(props_.mode) {
  appui::setSemanticsIdentifier(this, QStringLiteral("mfa.forced.module"));
  setFocusPolicy(Qt::StrongFocus);
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(24, 24, 24, 24);
  // Invitations wait while MFA is pending.
  if (auto invitations = kit::Locator::instance().find<InvitationHandoverCoordinator>()) {
    invitations->setStage(InvitationHandoverStage::waiting);
  } else {
    InvitationHandoverCoordinator::instance().setStage(InvitationHandoverStage::waiting);
  }
  rebuild();
  auto started = resumeFlow();
}

// Drops the only owning pointer, so the weak copies held by suspended coroutines and posted calls
// read as expired.
CommonForcedMfaWidget::~CommonForcedMfaWidget() { alive_.reset(); }

kit::Task<void> CommonForcedMfaWidget::resumeFlow() {
  // Taken before the await, because afterwards the widget may be gone and alive_ with it. The
  // local copy lives in the coroutine frame and can still be checked.
  std::weak_ptr<bool> alive = alive_;
  loading_ = true;
  rebuild();
  const auto answer = co_await loginService().flowResume();
  if (alive.expired()) co_return;
  if (!answer.isSuccess || !answer.data) {
    // A failure without a code becomes an empty string: abortToLogin then shows no toast but still
    // logs out.
    abortToLogin(answer.errorCode.value_or(QString()));
    co_return;
  }
  applyFlowResult(*answer.data);
}

void CommonForcedMfaWidget::applyFlowResult(const FlowResult& result) {
  // The content is left as it is on this path, so the spinner or the embedded screen stays up
  // while the session is completed.
  if (net::readEnum(result.state()) == pb::Auth::LOGIN_FLOW_AUTHENTICATED) {
    auto started = completeAuthenticated(result);
    return;
  }
  flowResult_ = result;
  // The token is replaced with every result, so the next embedded screen works with the one that
  // came with its own step.
  flowToken_ = QString::fromStdString(result.flowtoken());
  // A state that is no MFA step gives no mode, and the current one is kept.
  mode_ = modeFromFlowResult(result, UserModel::instance()).value_or(mode_);
  loading_ = false;
  // The embedded screen may be the caller; replace it once its callback returned.
  std::weak_ptr<bool> alive = alive_;
  kit::post(
      [this, alive] {
        if (!alive.expired()) rebuild();
      },
      this);
}

// The result is taken by value, so the coroutine owns its copy and does not depend on a reference
// held by the calling screen.
kit::Task<void> CommonForcedMfaWidget::completeAuthenticated(FlowResult result) {
  std::weak_ptr<bool> alive = alive_;
  const QString access = QString::fromStdString(result.token().accesstoken());
  const QString refresh = QString::fromStdString(result.token().refreshtoken());
  if (access.isEmpty() || refresh.isEmpty()) {
    // Storing an empty pair would open "/home" signed out.
    logUtil().error(QStringLiteral("Forced MFA authenticated without tokens"), QStringLiteral("mfa"));
    abortWithText(i18n::tr(QStringLiteral("systemErrorTryAgainLater")));
    co_return;
  }
  if (UserModel* user = UserModel::instance()) user->updateToken(access, refresh, true);
  if (auto users = kit::Locator::instance().find<UserService>()) {
    const bool loaded = co_await users->getUserInfo();
    (void)loaded;  // a failed check reports itself; completion goes on
  }
  // Runs before the alive check on purpose: the pending gate is cleared even if the widget was
  // destroyed during the user info request. Only onComplete needs the widget.
  co_await MfaGatekeeper::instance().clearPending();
  if (alive.expired()) co_return;
  if (props_.onComplete) props_.onComplete();
}

// An absent code, as on a plain cancel, and an empty one both skip the toast. The gate is cleared
// and the logout started in each case.
void CommonForcedMfaWidget::abortToLogin(std::optional<QString> code) {
  if (code && !code->isEmpty()) {
    appui::showFeedbackErrorToast(errors::AuthErrorMessage::flowFatalMessage(*code));
  }
  auto cleared = MfaGatekeeper::instance().clearPending();
  auto loggedOut = BaseLogoutHandler::logout(LogoutReason::tokenExpired, LogoutType::autoLoginFailed);
}

void CommonForcedMfaWidget::abortWithText(const QString& text) {
  appui::showFeedbackErrorToast(text);
  auto cleared = MfaGatekeeper::instance().clearPending();
  auto loggedOut = BaseLogoutHandler::logout(LogoutReason::tokenExpired, LogoutType::autoLoginFailed);
}

void CommonForcedMfaWidget::rebuild() {
  if (content_) {
    // Deletion is deferred because the old screen may still have events or calls of its own to
    // finish; hiding it and taking it out of the layout makes room at once.
    content_->hide();
    root_->removeWidget(content_);
    content_->deleteLater();
  }
  // Both are reset first, so at most one is set afterwards and neither while the spinner shows.
  // keyPressEvent relies on this to avoid a deleted setup screen.
  verify_ = nullptr;
  setup_ = nullptr;
  if (loading_ || !flowResult_) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    tolm::MSpinnerProps spinner;
    spinner.variant = tolm::mspinner::getTolmVariant("default-spinner");
    spinner.size = 24;
    layout->addWidget(new tolm::MSpinner(spinner), 0, Qt::AlignCenter);
    content_ = box;
  } else if (mode_ == ForcedMfaMode::verify) {
    CommonMfaVerifyWidgetProps props;
    props.flowToken = flowToken_;
    props.result = *flowResult_;
    props.config.forced = true;
    props.onResult = [this](const FlowResult& r) { applyFlowResult(r); };
    props.onCancel = [this](std::optional<QString> code) { abortToLogin(std::move(code)); };
    verify_ = new CommonMfaVerifyWidget(std::move(props));
    content_ = verify_;
  } else {
    CommonMfaSetupWidgetProps props;
    props.flowToken = flowToken_;
    props.result = *flowResult_;
    props.config.forced = true;
    props.onResult = [this](const FlowResult& r) { applyFlowResult(r); };
    props.onCancel = [this](std::optional<QString> code) { abortToLogin(std::move(code)); };
    setup_ = new CommonMfaSetupWidget(std::move(props));
    content_ = setup_;
  }
  // The content was created without a parent; adding it to the layout makes it a child of this
  // widget, which then owns it.
  root_->addWidget(content_);
  content_->show();
}

void CommonForcedMfaWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // No way back from here, except from the bind-code step to the main step.
    if (setup_ != nullptr) setup_->handleBack();
    // Accepted whether or not the setup screen went back, so Escape does not travel on to a parent
    // widget.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace app
