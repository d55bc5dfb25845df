// The desktop's steps of the logout sequence: before the manager is told, the
// tunnel and the control stream go down and the selection is forgotten; after,
// the tunnel is stopped again, the stored session and the models are cleared and
// the tray signs out; then the user is told why and the fixed-size login page
// replaces every page. Each step fails on its own and the next one still runs.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/shared/common/logging/log_level.h"
#include "app/shared/net/logout/base_logout_handler.h"

namespace kit {
class Navigator;
}
namespace connection {
class VpnConnectionController;
class VpnService;
}  // namespace connection

namespace yarv {

class TunnelPluginChannel;
class TrayController;

// Where each step reaches the rest of the application; an unset member is found
// in the locator or is the process's instance (see the defaults in each comment).
struct YarvLogoutDeps {
  std::function<std::shared_ptr<connection::VpnConnectionController>()> controller;  // locator
  std::function<std::shared_ptr<connection::VpnService>()> vpnService;               // locator
  std::function<kit::Task<void>()> disposeStream;         // the registered GrpcStreamClient's
  std::function<kit::Task<void>()> removeStreamListener;  // GrpcStreamChannelDesktop's
  TunnelPluginChannel* plugin = nullptr;                  // TunnelPlugin::instance()
  std::function<void()> clearNodeCache;                   // the registered NetworkNodeMemoryCache
  std::function<void()> clearConnectionSnapshot;          // none: nothing stored to clear
  std::function<kit::Task<bool>()> removeLoginData;       // UserLoginStorage::removeAll
  std::function<void()> resetUserModel;                   // UserModel::instance()
  std::function<void()> resetVirtualNetwork;              // the registered VirtualNetwork
  std::function<std::shared_ptr<TrayController>()> tray;  // locator
  std::function<kit::Navigator*()> navigator;             // the root navigator
  std::function<void(app::LogLevel level, const QString& line)> log;  // the application log
};

class YarvLogoutService : public app::BaseLogoutHandler {
 public:
  static constexpr double kLoginWidth = 384;
  static constexpr double kLoginHeight = 728;

  explicit YarvLogoutService(YarvLogoutDeps deps = {}, app::LogoutServices services = {});

  // The one the start-up registered; null before that.
  static std::shared_ptr<YarvLogoutService> instance();

  QString typeName() const override { return QStringLiteral("YarvLogoutService"); }

  // The translation key shown for a reason; none for the reasons that show nothing.
  static std::optional<QString> messageKeyFor(std::optional<app::LogoutReason> reason);

 protected:
  kit::Task<app::LogoutStepResult> performPreLogoutCleanup() override;
  kit::Task<app::LogoutStepResult> performPostLogoutCleanup() override;
  kit::Task<app::LogoutStepResult> showLogoutMessage(std::optional<app::LogoutReason> reason, bool success) override;
  kit::Task<app::LogoutStepResult> navigateToLogin() override;

 private:
  void info(const QString& line) const { write(app::LogLevel::info, line); }
  void error(const QString& line) const { write(app::LogLevel::error, line); }
  void write(app::LogLevel level, const QString& line) const;

  kit::Task<void> safeDisconnectVpn(std::shared_ptr<connection::VpnConnectionController> controller);
  kit::Task<void> disposeStream();
  kit::Task<void> safeStopVpn();
  kit::Task<void> safeCleanUserData();
  void safeResetStates();
  TunnelPluginChannel& plugin() const;

  YarvLogoutDeps deps_;
};

}  // namespace yarv
