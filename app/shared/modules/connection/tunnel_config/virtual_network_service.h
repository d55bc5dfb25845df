// Applies the manager's online configuration to the VirtualNetwork model, works
// out its allowed IPs, keeps the connection snapshot, and stops the runner's
// traffic obfuscation before a tunnel starts.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/shared/modules/connection/allowed_ips/calculate_allowed_ips.h"
#include "app/shared/modules/connection/tunnel_config/connection_snapshot_storage.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/codec/platform_error.h"

namespace connection {

// The network, the manager address, its cached dial address, the account and the
// snapshot store are required: without them the manager would end up inside the
// tunnel or the snapshot would never be kept.
struct VirtualNetworkServiceDeps {
  VirtualNetwork* network = nullptr;
  // Host names among the exclusions; none: such names are skipped (and logged).
  ExcludeHostResolver* resolver = nullptr;
  ConnectionLog log;
  std::function<std::string()> currentManagerAddress;  // saved, else the default manager
  // The manager channel's dial address for a host, empty when it holds none.
  std::function<std::string(const std::string& host)> cachedManagerExcludeIpFor;
  std::function<std::string()> signedInAccountId;
  ConnectionSnapshotStorage* snapshots = nullptr;
  uiengine::BinaryMessenger* runnerMessenger = nullptr;  // carries "traffic_obfuscation"
};

class VirtualNetworkService {
 public:
  explicit VirtualNetworkService(VirtualNetworkServiceDeps deps);

  // Empty on success, else why the allowed IPs could not be worked out.
  kit::Task<std::string> processOnlineConfig(ConnectionStream stream);
  void updateBasicConfig(const OnlineConfig& config);
  kit::Task<std::string> calculateAllowedIPs(OnlineConfig config);
  // A platform error is logged and swallowed; a missing or silent runner channel
  // comes back to the caller.
  kit::Task<std::optional<uiengine::PlatformError>> stopTrafficObfuscation();

 private:
  void saveConnectionSnapshot(const OnlineConfig& config);

  VirtualNetworkServiceDeps deps_;
};

}  // namespace connection
