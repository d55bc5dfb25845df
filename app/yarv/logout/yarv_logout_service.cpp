/*
 * Implements the logout steps as coroutines that return nullopt on success or an error text on
 * failure. Failures are handled at two levels: the helpers for the tunnel, stored data and models
 * catch and log their own, while the outer try of a cleanup step turns whatever else is thrown
 * into that step's result. Collaborators come from deps_ when set there and otherwise from the
 * locator or a process-wide instance, so a step must cope with one that is absent. Teardown of the
 * control stream goes through one shared helper, which a single logout may run twice.
 */
#include "app/yarv/logout/yarv_logout_service.h"

#include <exception>
#include <stdexcept>

#include "app/kit/locator.h"
#include "app/kit/loop.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/shared/modules/connection/network_list/network_node_memory_cache.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "app/yarv/window/window_size_util.h"

namespace yarv {

namespace {

using app::LogoutReason;
using connection::VpnDisplayState;

// Rethrows to recover the exception's type, since an exception_ptr cannot be inspected directly.
// The pointer must not be null: rethrowing a null one is undefined behaviour, so callers test it
// first or call from inside a handler.
QString describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// The separator is always added, so even an error with empty code and message gives ": ".
// safeStopVpn relies on this, because it reads an empty text as success.
QString describe(const uiengine::PlatformError& error) {
  return QString::fromStdString(error.code + ": " + error.message);
}

// Resumes on a later turn of the loop, after the frame in progress.
kit::Task<void> nextTurn() {
  kit::Completer<void> turn;
  auto later = turn.future();
  // The lambda keeps its own copy of the completer, and completing that copy resumes the coroutine
  // waiting on the future taken above.
  kit::post([turn]() mutable { turn.complete(); });
  co_await later;
}

}  // namespace

std::shared_ptr<YarvLogoutService> YarvLogoutService::instance() {
  return kit::Locator::instance().find<YarvLogoutService>();
}

YarvLogoutService::YarvLogoutService(YarvLogoutDeps deps, app::LogoutServices services)
    : BaseLogoutHandler(std::move(services)), deps_(std::move(deps)) {}

void YarvLogoutService::write(app::LogLevel level, const QString& line) const {
  if (deps_.log)
    deps_.log(level, line);
  else
    app::logUtil().log(line, level);
}

// The injected pointer is not owned here, so whoever sets it must keep the channel alive as long
// as this service may run a step.
TunnelPluginChannel& YarvLogoutService::plugin() const {
  return deps_.plugin != nullptr ? *deps_.plugin : TunnelPlugin::instance();
}

std::optional<QString> YarvLogoutService::messageKeyFor(std::optional<LogoutReason> reason) {
  // No reason at all counts as an ordinary logout, not as a silent one.
  if (!reason) return QStringLiteral("logoutSuccess");
  switch (*reason) {
    case LogoutReason::versionIncompatible:
    case LogoutReason::modifyPassword:
      return std::nullopt;
    case LogoutReason::deviceUnbind:
      return QStringLiteral("deviceUnbind");
    case LogoutReason::tokenExpired:
      return QStringLiteral("tokenExpired");
    case LogoutReason::streamLogout:
      return QStringLiteral("loggedOutFromThisDevice");
    case LogoutReason::managerUnavailable:
      return QStringLiteral("managerUnavailable");
    case LogoutReason::deleteAccount:
      return QStringLiteral("deactivateSuccess");
  }
  // Reached only by a value that none of the cases lists. The switch has no default, which lets
  // compilers warn when a new reason is added without a case.
  return QStringLiteral("logoutSuccess");
}

// Uses the injected function alone when there is one; otherwise it disposes the registered
// client's stream, and does nothing when no client is registered.
kit::Task<void> YarvLogoutService::disposeStream() {
  if (deps_.disposeStream) {
    auto disposing = deps_.disposeStream();
    co_await disposing;
    co_return;
  }
  // The shared pointer stays in scope across the await, so the client cannot be destroyed while
  // its stream is still being disposed.
  if (auto client = kit::Locator::instance().find<GrpcStreamClient>()) {
    auto disposing = client->disposeStream();
    co_await disposing;
  }
}

// Takes the stream down before asking the controller to disconnect. Errors are logged and not
// passed on, so the pre-logout cleanup carries on after a failed disconnect.
kit::Task<void> YarvLogoutService::safeDisconnectVpn(std::shared_ptr<connection::VpnConnectionController> controller) {
  const VpnDisplayState state = controller->vpnDisplayState.value();
  // Nothing to do for a tunnel that is down or already going down. This return also skips
  // disposeStream, which is why performPreLogoutCleanup calls it again itself.
  if (state == VpnDisplayState::idle || state == VpnDisplayState::disconnected ||
      state == VpnDisplayState::disconnecting)
    co_return;
  std::exception_ptr failure;
  try {
    auto disposing = disposeStream();
    co_await disposing;
    auto disconnecting = controller->userDisconnect();
    co_await disconnecting;
    info(QStringLiteral("YarvLogoutService VPN已断开连接"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) error(QStringLiteral("Logout VPN disconnect failed: ") + describe(failure));
}

// Runs the teardown in a fixed order: tunnel, stream listener, stream, traffic counter, then the
// selection and the node cache held in memory. A missing controller or VpnService is thrown to the
// outer catch, which ends the step with that text; what was done before stays done.
kit::Task<app::LogoutStepResult> YarvLogoutService::performPreLogoutCleanup() {
  info(QStringLiteral("Logout pre-cleanup started"));
  std::exception_ptr outside;
  try {
    auto controller =
        deps_.controller ? deps_.controller() : kit::Locator::instance().find<connection::VpnConnectionController>();
    if (!controller) throw std::runtime_error("VpnConnectionController is not registered");

    info(QStringLiteral("YarvLogoutService 重连已停止"));
    auto disconnecting = safeDisconnectVpn(controller);
    co_await disconnecting;

    // The listener and the stream each get their own try, so a failure in one is logged and the
    // other is still cleaned up.
    std::exception_ptr failure;
    try {
      auto removing = deps_.removeStreamListener ? deps_.removeStreamListener()
                                                 : GrpcStreamChannelDesktop::removeGrpcStreamListener();
      co_await removing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) error(QStringLiteral("Logout gRPC stream listener cleanup failed: ") + describe(failure));

    // Cleared because the variable is reused; otherwise a listener error would be logged a second
    // time as a stream error.
    failure = nullptr;
    try {
      // After a real disconnect this is the second disposal in the same logout, so disposing has
      // to tolerate a stream that is already gone.
      auto disposing = disposeStream();
      co_await disposing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) error(QStringLiteral("Logout gRPC stream cleanup failed: ") + describe(failure));

    auto vpn = deps_.vpnService ? deps_.vpnService() : kit::Locator::instance().find<connection::VpnService>();
    if (!vpn) throw std::runtime_error("VpnService is not registered");

    try {
      auto stopping = plugin().stopTrafficCounter();
      co_await stopping;
      plugin().clearPendingGrpcEvents();
    } catch (...) {
      // Nothing to do about a plug-in that is already gone.
    }

    vpn->endTrafficSession();
    // Written only when it differs, so a connection time that is already 0 is not set again.
    if (vpn->connectedAtMs().value() != 0) vpn->connectedAtMs().set(0);

    // Only in memory: the stored selection goes with the login data afterwards.
    controller->selectedNetwork.update([](std::optional<connection::NetworkInfo>& slot) { slot.reset(); });
    controller->resetSelectedNodeToAuto(false);

    if (deps_.clearNodeCache)
      deps_.clearNodeCache();
    else if (auto cache = kit::Locator::instance().find<connection::NetworkNodeMemoryCache>())
      cache->clearAllCache();

    info(QStringLiteral("YarvLogoutService 登出前清理完成"));
  } catch (...) {
    outside = std::current_exception();
  }
  if (outside) {
    const QString why = describe(outside);
    error(QStringLiteral("Logout pre-cleanup failed: ") + why);
    co_return why;
  }
  co_return std::nullopt;
}

// Stops the VPN service and then the SSH tunnel, each in its own try so that the second stop runs
// whatever the first one did. A stop can fail in two ways, by an answer carrying an error or by an
// exception, and both are folded into one text that stays empty on success.
kit::Task<void> YarvLogoutService::safeStopVpn() {
  QString failure;
  try {
    auto stopping = plugin().stopVpn();
    TunnelCall<bool> answer = co_await stopping;
    if (!answer.ok()) failure = describe(*answer.error);
  } catch (...) {
    failure = describe(std::current_exception());
  }
  if (failure.isEmpty())
    info(QStringLiteral("Logout VPN service stopped"));
  else
    error(QStringLiteral("Logout VPN service stop failed: ") + failure);

  // The same variable serves both stops, so without this a VPN failure would also be reported for
  // the SSH tunnel.
  failure.clear();
  try {
    auto stopping = plugin().sshStop("logout");
    TunnelCall<bool> answer = co_await stopping;
    if (!answer.ok()) failure = describe(*answer.error);
  } catch (...) {
    failure = describe(std::current_exception());
  }
  if (failure.isEmpty())
    info(QStringLiteral("Logout SSH tunnel stopped"));
  else
    error(QStringLiteral("Logout SSH tunnel stop failed: ") + failure);
}

kit::Task<void> YarvLogoutService::safeCleanUserData() {
  QString failure;
  try {
    if (deps_.clearConnectionSnapshot) deps_.clearConnectionSnapshot();
    auto removing = deps_.removeLoginData ? deps_.removeLoginData() : app::UserLoginStorage::removeAll();
    // Removal reports trouble by answering false as well as by throwing; false is turned into a
    // text here so both take the same error branch below.
    if (!co_await removing) failure = QStringLiteral("a token is still stored");
  } catch (...) {
    failure = describe(std::current_exception());
  }
  if (failure.isEmpty())
    info(QStringLiteral("YarvLogoutService 用户登录数据已清理"));
  else
    error(QStringLiteral("YarvLogoutService 用户数据清理失败: ") + failure);
}

// Runs without suspending. A user model or virtual network that does not exist is passed over, not
// treated as an error.
void YarvLogoutService::safeResetStates() {
  try {
    if (deps_.resetUserModel)
      deps_.resetUserModel();
    else if (app::UserModel* model = app::UserModel::instance())
      model->resetAllState();
    if (deps_.resetVirtualNetwork)
      deps_.resetVirtualNetwork();
    else if (auto network = kit::Locator::instance().find<connection::VirtualNetwork>())
      network->resetAllState();
    info(QStringLiteral("YarvLogoutService 所有状态已重置"));
  } catch (...) {
    error(QStringLiteral("YarvLogoutService 状态重置失败: ") + describe(std::current_exception()));
  }
}

// The three safe helpers log their own errors and return normally, so a failed one does not keep
// the later ones from running. The step itself reports a failure only for what else throws, such
// as looking up the tray or logging it out.
kit::Task<app::LogoutStepResult> YarvLogoutService::performPostLogoutCleanup() {
  std::exception_ptr outside;
  try {
    info(QStringLiteral("YarvLogoutService 开始执行登出后清理"));
    // The tunnel is stopped before the stored login data and the models are cleared, and each
    // await finishes before the next step starts.
    auto stopping = safeStopVpn();
    co_await stopping;
    auto cleaning = safeCleanUserData();
    co_await cleaning;
    safeResetStates();
    auto tray = deps_.tray ? deps_.tray() : kit::Locator::instance().find<TrayController>();
    if (tray) tray->logout();
    info(QStringLiteral("Logout post-cleanup finished"));
  } catch (...) {
    outside = std::current_exception();
  }
  if (outside) {
    const QString why = describe(outside);
    error(QStringLiteral("Logout post-cleanup failed: ") + why);
    co_return why;
  }
  co_return std::nullopt;
}

// Returns nullopt even when showing the toast throws: the error is logged, but a missing message
// does not count as a failed logout step.
kit::Task<app::LogoutStepResult> YarvLogoutService::showLogoutMessage(std::optional<LogoutReason> reason,
                                                                      bool success) {
  try {
    // An empty optional compares unequal to any reason, so a logout without a reason passes both
    // checks and reaches the toast.
    if (reason == LogoutReason::versionIncompatible) {
      info(QStringLiteral("YarvLogoutService 版本切换服务端退登，不显示注销提示"));
      co_return std::nullopt;
    }
    if (reason == LogoutReason::modifyPassword) {
      info(QStringLiteral("YarvLogoutService 改密退登，不重复显示注销提示"));
      co_return std::nullopt;
    }
    // The two reasons for which messageKeyFor gives no key have already returned above, so the
    // fallback only guards against a further silent reason being added there without a check here.
    const QString key = messageKeyFor(reason).value_or(QStringLiteral("logoutSuccess"));
    appui::showFeedbackToast(key, success ? appui::FeedbackToastType::normal : appui::FeedbackToastType::error,
                             QStringLiteral("common.session.toast"));
    info(QStringLiteral("YarvLogoutService 显示注销消息: %1 (成功: %2)")
             .arg(i18n::tr(key), success ? QStringLiteral("true") : QStringLiteral("false")));
  } catch (...) {
    error(QStringLiteral("YarvLogoutService 显示注销消息失败: ") + describe(std::current_exception()));
  }
  co_return std::nullopt;
}

// Sizes the window first and replaces the pages second. If sizing fails, the pages are left as
// they are and the window error becomes the step's result.
kit::Task<app::LogoutStepResult> YarvLogoutService::navigateToLogin() {
  info(QStringLiteral("BaseLogoutHandler 调用navigateToLogin 准备跳转登录"));
  if (shouldSkipLoginNavigation()) co_return std::nullopt;
  kit::Navigator* navigator = deps_.navigator ? deps_.navigator() : appui::rootNavigator();
  // With the login page already on top, it is neither replaced nor is the window resized; only the
  // attempt is recorded.
  if (navigator != nullptr && navigator->currentRoute() == QStringLiteral("/login")) {
    markLoginNavigationAttempt();
    co_return std::nullopt;
  }
  QString failure;
  // Without a window facility the sizing is skipped, not failed: failure stays empty and
  // navigation goes ahead.
  if (windowFacility() != nullptr) {
    const QSizeF login(kLoginWidth, kLoginHeight);
    // Maximum, minimum and actual size are all set to 384 x 728, which pins the window to that
    // size. Each call is made only if the one before gave no error, so failed holds the first
    // error met.
    auto maxing = WindowSizeUtil::updateMaxSize(login);
    WindowError failed = co_await maxing;
    if (!failed) {
      auto mining = WindowSizeUtil::updateMinSize(login);
      failed = co_await mining;
    }
    if (!failed) {
      auto sizing = WindowSizeUtil::setWindowSize(login);
      failed = co_await sizing;
    }
    if (failed) failure = QString::fromStdString(*failed);
  }
  if (failure.isEmpty()) {
    auto turn = nextTurn();
    co_await turn;
    // Looked up again only if there was none before the awaits, as a root navigator may have
    // appeared in the meantime.
    if (navigator == nullptr) navigator = deps_.navigator ? deps_.navigator() : appui::rootNavigator();
    if (navigator == nullptr) {
      failure = QStringLiteral("no navigator");
    } else {
      info(QStringLiteral("YarvLogoutService navigate to /login"));
      auto replaced = navigator->replaceAll(QStringLiteral("/login"));
      (void)replaced;  // answers only when the login page is popped
    }
  }
  if (!failure.isEmpty()) {
    error(QStringLiteral("Logout navigation to login failed: ") + failure);
    co_return failure;
  }
  co_return std::nullopt;
}

}  // namespace yarv
