/*
 * Decides which screen follows the splash: sign-in, home, or the one that a logout leads to.
 * onReady starts startSplashFlow once; it handles a missing token and a stored MFA gate, then
 * passes to tryAutoLogin, which connects to the resolved address and loads the user info under a
 * time limit. An expired session ends in handleAutoLoginFailure, which stops the tunnel before it
 * logs out. canProceed is tested again after waits, and navigated_ marks that the next screen is
 * settled.
 */
#include "app/shared/modules/splash/common_splash_controller.h"

#include "app/kit/locator.h"
#include "app/kit/timeout.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/shared/net/mfa_gate/forced_mfa_mode.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/user_service/user_service.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"

namespace app {

using appbase::UiActionType;

namespace {

kit::Task<void> stopTunnelThroughPlugin() {
  try {
    auto stopping = yarv::TunnelPlugin::registerWith().stopVpn(false);
    co_await stopping;
  } catch (...) {
  }
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The call layer ends a session it finds revoked or unrefreshable by itself.
bool logoutUnderway() { return LogoutLocker::isBusy() || BaseLogoutHandler::hasRecentLogout(); }

}  // namespace

CommonSplashController::CommonSplashController(CommonSplashServices services, CommonSplashConfig config)
    : config(std::move(config)), services_(std::move(services)) {
  auto& locator = kit::Locator::instance();
  if (!services_.loginService) services_.loginService = locator.find<LoginService>();
  if (!services_.userService) services_.userService = locator.find<UserService>();
  if (!services_.yarvManager) services_.yarvManager = locator.find<YarvManager>();
  // A default is set here, so handleAutoLoginFailure can call stopTunnel without testing for an
  // empty function.
  if (!services_.stopTunnel) services_.stopTunnel = stopTunnelThroughPlugin;
  if (!services_.savedLastConnection) {
    services_.savedLastConnection = [] { return ConnectionHistoryManager().getSavedLastConnection(); };
  }
}

void CommonSplashController::onReady() {
  if (started_) return;
  started_ = true;
  auto flow = startSplashFlow();
}

void CommonSplashController::onClose() {
  closed_ = true;
  // Cancels the token that the delay in startSplashFlow was given, so the wait need not run its
  // full time on a closed screen.
  closing_.cancel();
  BaseController::onClose();
}

void CommonSplashController::navigateToLogin() {
  if (!canProceed()) return;
  navigated_ = true;
  emitUiAction(UiActionType::commonNavigate, config.loginRoute);
}

void CommonSplashController::navigateToHome() {
  if (!canProceed()) return;
  navigated_ = true;
  emitUiAction(UiActionType::commonNavigate, config.homeRoute);
}

kit::Task<void> CommonSplashController::startSplashFlow() {
  // Holds the controller while the coroutine is suspended; its members are used after the waits,
  // when the screen may have let it go.
  auto self = shared_from_this();
  if (UserLoginStorage::getAccessToken().isEmpty()) {
    auto wait = kit::processClock().delay(config.delay, closing_.token());
    co_await wait;
    if (canProceed()) navigateToLogin();
    co_return;
  }
  const QString gate = UserLoginStorage::getPendingMfaGate();
  if (!gate.isEmpty()) {
    if (forcedMfaModeFromStorage(gate)) {
      // The logout takes over from here, so the flow is marked as settled without a route of its
      // own.
      navigated_ = true;
      auto loggingOut = MfaGatekeeper::instance().logoutIfPendingOnStartup();
      co_await loggingOut;
      co_return;
    }
    // A stored gate that names no mode is no gate: drop it and sign in as usual,
    // rather than wait on the splash for a logout that never comes.
    auto clearing = UserLoginStorage::clearPendingMfaGate();
    co_await clearing;
  }
  co_await tryAutoLogin();
}

QString CommonSplashController::resolveAddress() {
  const QString saved = services_.savedLastConnection ? services_.savedLastConnection() : QString();
  if (!saved.isEmpty()) return saved;
  if (!services_.yarvManager) return {};
  const QString current = services_.yarvManager->currentAddress.value();
  // The address may hold the translated text of "pleaseSelect" and not a host; that counts as no
  // address. An empty result sends tryAutoLogin down the failure path without the expiry message.
  if (current.isEmpty() || current == i18n::tr(QStringLiteral("pleaseSelect"))) return {};
  return current;
}

kit::Task<void> CommonSplashController::tryAutoLogin() {
  auto self = shared_from_this();
  try {
    const QString address = resolveAddress();
    if (address.isEmpty()) {
      co_await handleAutoLoginFailure(false);
      co_return;
    }
    auto limited = kit::withTimeout(connectAndValidateSession(address), kValidationLimit);
    const std::optional<Validation> answer = co_await limited;
    // The answer is empty when the time limit ran out, in which case a default Validation stands
    // in.
    const Validation result = answer.value_or(Validation{});
    logUtil().info(QStringLiteral("Splash auto login validation result: ok=") + boolText(result.ok) +
                   QStringLiteral(" isTokenExpired=") + boolText(result.isTokenExpired));
    if (!canProceed()) co_return;
    // result.ok does not take part in the choice. A user info call that fails without an
    // authentication failure still opens home; an expired token or a logout already running leads
    // to the failure path.
    if (result.isTokenExpired || logoutUnderway()) {
      co_await handleAutoLoginFailure(true);
    } else {
      navigateToHome();
    }
  } catch (...) {
    if (canProceed()) navigateToHome();
  }
}

kit::Task<CommonSplashController::Validation> CommonSplashController::connectAndValidateSession(QString address) {
  auto self = shared_from_this();
  if (!services_.loginService || !services_.userService) co_return Validation{};
  auto joining = services_.loginService->initGrpcClient(address.toStdString(), false);
  const auto joined = co_await joining;
  if (joined != orbelan::net::GrpcInitErrorType::success) co_return Validation{};
  // Shared, because the time limit in tryAutoLogin may end the wait first: a late callback then
  // still has a valid flag to write to.
  auto expired = std::make_shared<bool>(false);
  UserInfoOptions options;
  options.onFailure = [expired](bool authFailure) { *expired = authFailure; };
  auto loading = services_.userService->getUserInfo(options);
  const bool ok = co_await loading;
  // The order in this braced list matters: isTokenExpired first, then ok.
  co_return Validation{*expired, ok};
}

kit::Task<void> CommonSplashController::handleAutoLoginFailure(bool shouldShowTokenExpiredMessage) {
  if (!canProceed()) co_return;
  auto self = shared_from_this();
  auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>();
  logUtil().info(QStringLiteral("Splash auto login failure: shouldShowTokenExpiredMessage=") +
                 boolText(shouldShowTokenExpiredMessage) + QStringLiteral(" accessTokenPresent=") +
                 boolText(!UserLoginStorage::getAccessToken().isEmpty()) + QStringLiteral(" refreshTokenPresent=") +
                 boolText(!UserLoginStorage::getRefreshToken().isEmpty()) + QStringLiteral(" grpcConnected=") +
                 boolText(client && client->isConnected()));
  try {
    auto stopping = services_.stopTunnel();
    co_await stopping;
  } catch (...) {
  }
  if (!canProceed()) co_return;
  // With no logout handler to lead on to sign-in, the controller clears the stored login and opens
  // that screen itself.
  if (BaseLogoutHandler::globalInstance() == nullptr) {
    co_await clearTokenAndGoLogin();
    co_return;
  }
  // Set ahead of the branches below, since each of them leaves the next screen to a logout.
  navigated_ = true;
  if (logoutUnderway()) {
    // One logout, one message: the running one leads to the sign-in screen.
    logUtil().info(QStringLiteral("Splash auto login failure: logout already under way"));
    co_return;
  }
  if (shouldShowTokenExpiredMessage) {
    auto loggingOut = BaseLogoutHandler::logout(LogoutReason::tokenExpired, LogoutType::tokenExpired);
    co_await loggingOut;
  } else {
    auto loggingOut = BaseLogoutHandler::logout(std::nullopt, LogoutType::autoLoginFailed);
    co_await loggingOut;
  }
}

kit::Task<void> CommonSplashController::clearTokenAndGoLogin() {
  if (!canProceed()) co_return;
  auto self = shared_from_this();
  auto removing = UserLoginStorage::removeAll();
  // A failed shutdown of the gRPC client must not keep the user on the splash, so the error is
  // dropped and navigation follows.
  try {
    if (auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>()) {
      auto down = client->shutdown();
      co_await down;
    }
  } catch (...) {
  }
  if (canProceed()) navigateToLogin();
}

}  // namespace app
