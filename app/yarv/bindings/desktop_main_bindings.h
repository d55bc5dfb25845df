// Fills the service locator once at start: models, repositories, API services,
// shell controllers and the tunnel-control services, in an order where every
// constructor finds what it looks up.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "app/kit/future.h"
#include "app/shared/net/grpc_client/grpc_client_registration.h"
#include "app/shared/net/mfa_gate/forced_mfa_mode.h"
#include "app/shared/net/user_service/user_service.h"
#include "app/yarv/vpn/desktop_vpn_service.h"

namespace uiengine {
class BinaryMessenger;
}

namespace yarv {

// What differs between the running program and a test; unset members take the
// production form.
struct DesktopBindingsParts {
  // The engine's messenger: the power-event listener subscribes on it. None: no listener.
  uiengine::BinaryMessenger* engineMessenger = nullptr;
  orbelan::net::GrpcClientParts grpc;
  // The official website the version dialogs open.
  std::string websiteUrl;
  // Sign-in providers and the account hooks of the user service.
  app::UserServiceHooks userHooks;
  // The platform VPN service's seams (the stale-file sweep among them).
  DesktopVpnServiceDeps vpn;
  // The stored access token the tray reads at start. Default: the login storage.
  std::function<QString()> accessToken;
};

class DesktopMainBindings {
 public:
  explicit DesktopMainBindings(DesktopBindingsParts parts = {});
  ~DesktopMainBindings();

  // Runs once per process.
  void dependencies();

  // The language adapter installed as the texts' host (lives as long as the process).
  static void resetForTests();

 private:
  void putService();
  void putModel();
  void putRepository();
  void putApiService();
  void putUtils();
  void putController();
  void registerVpnService();

  DesktopBindingsParts parts_;
};

// The forced-MFA prompt's continue: closes an open dialog, fixes the window at the
// sign-in size and opens "/mfa" with the mode.
kit::Task<void> continueToForcedMfa(app::ForcedMfaMode mode);

}  // namespace yarv
