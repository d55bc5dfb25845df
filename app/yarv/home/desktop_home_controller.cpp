/*
 * Runs the start-up sequence behind the home page as coroutines that nothing waits for. runReady
 * starts it once; startHomeFlow then waits for the tunnel monitoring and restore steps before it
 * signs in the tray and launches the account load and the version check side by side. Each step
 * prefers a hook if one is set and otherwise looks up the registered service, skipping the step
 * when neither exists. The flow functions are static and share only the hooks and the locator, so
 * they don't depend on the controller staying alive.
 */
#include "app/yarv/home/desktop_home_controller.h"

#include <exception>

#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "app/shared/net/user_service/user_service.h"
#include "app/shared/net/version_check/check_version_compatibility.h"
#include "app/yarv/tray/tray_controller.h"

namespace yarv {

namespace {

// Rethrows the stored exception to get its type back: a std::runtime_error("timeout") yields
// "timeout", while a thrown int yields "unknown error". The pointer must not be null, as
// std::rethrow_exception requires.
QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

void warn(const QString& line) {
  if (DesktopHomeController::hooks().warn) {
    DesktopHomeController::hooks().warn(line);
    return;
  }
  app::logUtil().warning(line, QStringLiteral("DesktopHome"));
}

// Started, not awaited; a failure ends with the task.
void fire(kit::Task<void> task) {
  // The task is passed as a parameter, not captured: parameters live in the coroutine frame, while
  // captures would die with this temporary lambda.
  [](kit::Task<void> t) -> kit::Task<void> {
    try {
      co_await t;
    } catch (...) {
    }
  }(std::move(task));
}

}  // namespace

HomeFlowHooks& DesktopHomeController::hooks() {
  static HomeFlowHooks hooks;
  return hooks;
}

void DesktopHomeController::runReady() {
  if (started_) return;
  // Set before the flow starts, so a call that arrives while the flow is still running returns at
  // once.
  started_ = true;
  fire(startHomeFlow());
  app::InvitationHandoverCoordinator::instance().completeAfterHomeFirstFrame();
}

kit::Task<void> DesktopHomeController::restoreColdStartState() {
  HomeFlowHooks& h = hooks();
  auto& locator = kit::Locator::instance();
  std::exception_ptr failure;
  try {
    if (h.startStageMonitoring) {
      co_await h.startStageMonitoring();
    } else if (auto monitor = locator.find<connection::BaseVpnStageMonitor>()) {
      co_await monitor->startMonitoring();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) warn(QStringLiteral("VPN stage listener start failed: ") + errorText(failure));
  // Cleared so that a monitoring failure, already logged, isn't reported again as a restore
  // failure. Each step has its own try block, so the restore runs even when monitoring could not
  // start.
  failure = nullptr;
  try {
    if (h.startInitialRestore) {
      co_await h.startInitialRestore();
    } else if (auto controller = locator.find<connection::VpnConnectionController>()) {
      co_await controller->startInitialRestore();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) warn(QStringLiteral("Home initial restore failed: ") + errorText(failure));
}

kit::Task<void> DesktopHomeController::checkVersion() {
  HomeFlowHooks& h = hooks();
  try {
    // Stays true when there is neither a hook nor a version service, so the notices still load.
    bool allows = true;
    if (h.versionAllowsNotices) {
      allows = h.versionAllowsNotices();
    } else if (auto check = kit::Locator::instance().find<orbelan::net::CheckVersionCompatibility>()) {
      const auto result = check->checkVersionCompatibility();
      allows = result != orbelan::net::GrpcInitErrorType::forceUpdate &&
               result != orbelan::net::GrpcInitErrorType::incompatible;
    }
    if (!allows) co_return;
    if (h.prepareNotices) {
      co_await h.prepareNotices();
    } else if (auto notices = app::CommonEventNoticeController::instance()) {
      co_await notices->prepareHome();
    }
  } catch (...) {
    // The notices then stay unloaded; nothing else depends on them.
  }
}

kit::Task<void> DesktopHomeController::startHomeFlow() {
  co_await restoreColdStartState();
  HomeFlowHooks& h = hooks();
  auto& locator = kit::Locator::instance();
  if (h.signInTray) {
    h.signInTray();
  } else if (auto tray = locator.find<TrayController>()) {
    tray->login();
  }
  if (h.loadUserInfo) {
    fire(h.loadUserInfo());
  } else if (auto users = locator.find<app::UserService>()) {
    // The shared pointer is a by-value parameter, which keeps the service alive in the coroutine
    // frame until getUserInfo finishes.
    fire([](std::shared_ptr<app::UserService> keep) -> kit::Task<void> { co_await keep->getUserInfo(); }(users));
  }
  fire(checkVersion());
}

}  // namespace yarv
