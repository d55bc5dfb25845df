// The macOS VPN service. On macOS the packet tunnel runs in a system extension;
// this application has no such extension, so the start ends after the new key
// pair is stored and reports the failure as the macOS client would: the guide
// to switch the extension on when the system's error says it is off, else an
// error toast. Nothing registers this service.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shared/modules/connection/control/connection_facade.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/yarv/vpn_macos/macos_native_queries.h"

namespace yarv {

struct MacOSVpnServiceDeps {
  connection::VpnStateMachineDeps machine;
  std::shared_ptr<MacOSNativeQueries> native;  // null: nothing answers
  // Unset: the desktop listener of the relayed stream events.
  std::function<kit::Task<void>(TunnelPluginChannel&)> addGrpcStreamListener;
  // Unset: the key-value store's "grpcPubKey".
  std::function<void(const std::string& publicKey)> storeGrpcPubKey;
};

class MacOSVpnService : public connection::VpnServiceSessionReadyMixin {
 public:
  explicit MacOSVpnService(MacOSVpnServiceDeps deps = {});
  ~MacOSVpnService() override;

  kit::Task<bool> start(connection::VpnStartOptions options = {}) override;
  kit::Task<void> stop(connection::VpnStopOptions options = {}) override;
  // No in-place switch here: the caller restarts the connection.
  kit::Task<connection::NodeSwitchResult> switchNode(bool autoSelect, std::string networkId, std::string nodeId,
                                                     std::optional<std::string> userGroup) override;
  kit::Task<void> pushProbeInfo(uiengine::ValueList payload, std::string networkId) override;
  // Nothing to stop before a report on this platform.
  kit::Task<bool> prepareUnhealthyPortReport() override { co_return true; }

  // The guide when the last start error says the extension is off, else a toast.
  void handleConnectionError();
  // One guide at a time; without a window to show it on, a toast.
  void showExtensionGuideDialog();
  bool extensionGuideShowing() const { return guideShowing_; }

 private:
  kit::Task<bool> startInternal(bool userStart);
  kit::Task<void> prepareTunnelRequest();
  MacOSNativeQueries& native() const;
  TunnelPluginChannel& plugin() const;
  static kit::Task<void> runGuide(MacOSVpnService* self, std::shared_ptr<bool> alive, std::string guideKey);

  MacOSVpnServiceDeps deps_;
  std::shared_ptr<MacOSNativeQueries> nullNative_ = std::make_shared<MacOSNativeQueries>();
  std::optional<connection::ConnectionFacade> facade_;
  bool guideShowing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
