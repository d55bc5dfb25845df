/*
 * Turns one online configuration into model state in steps: the message, DNS and endpoint are
 * stored, then the provider's addresses and keys, then the allowed IPs, and last a display
 * snapshot is saved. The steps share the VirtualNetwork model, and later ones read back what
 * earlier ones wrote, so updateBasicConfig must run before calculateAllowedIPs. The calculation is
 * awaited, and its error text becomes the result of the whole run. The call that stops the
 * runner's service is separate and touches no model field.
 */
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"

#include <QString>

#include "app/kit/require.h"
#include "ui_engine/channels/method_channel.h"

namespace connection {

namespace {

template <typename Texts>
std::string joined(const Texts& items) {
  std::string out;
  bool first = true;
  for (const std::string& item : items) {
    out += (first ? "" : ",") + item;
    first = false;
  }
  return out;
}

std::vector<std::string> copied(const google::protobuf::RepeatedPtrField<std::string>& items) {
  return {items.begin(), items.end()};
}

}  // namespace

// Checks up front the collaborators that the methods use without a test of their own; the resolver
// and the runner messenger may stay null.
VirtualNetworkService::VirtualNetworkService(VirtualNetworkServiceDeps deps) : deps_(std::move(deps)) {
  constexpr const char* owner = "VirtualNetworkService";
  kit::requireCollaborator(deps_.network != nullptr, owner, "network model");
  kit::requireCollaborator(deps_.currentManagerAddress != nullptr, owner, "manager address");
  kit::requireCollaborator(deps_.cachedManagerExcludeIpFor != nullptr, owner, "manager dial address");
  kit::requireCollaborator(deps_.signedInAccountId != nullptr, owner, "signed-in account");
  kit::requireCollaborator(deps_.snapshots != nullptr, owner, "connection snapshot store");
}

kit::Task<std::string> VirtualNetworkService::processOnlineConfig(ConnectionStream stream) {
  VirtualNetwork& vn = *deps_.network;
  // A copy, because the stream is moved into the model on the next line and a reference into it
  // could then read emptied fields.
  const OnlineConfig config = stream.onlineconfig();
  vn.updateConnectionResponse(std::move(stream));
  vn.dnsServers = copied(config.dns());
  vn.dnsLine = config.dns().empty() ? std::string() : "DNS = " + joined(config.dns()) + "\n";
  vn.endpoint = config.serviceendpoint();
  updateBasicConfig(config);
  auto allowed = calculateAllowedIPs(config);
  std::string error = co_await allowed;
  co_return error;
}

void VirtualNetworkService::updateBasicConfig(const OnlineConfig& config) {
  VirtualNetwork& vn = *deps_.network;
  vn.serverAddress = config.serviceendpoint();
  vn.probePort = config.probeport();
  vn.dnsServers = copied(config.dns());
  vn.tunnelProvider = normalizeTunnelProvider(config.tunnelprovider());
  // An unsupported provider reads the WireGuard part too, since the choice below is between ssh
  // and everything else.
  const bool ssh = vn.tunnelProvider == TunnelProvider::ssh;
  // An absent part reads as its defaults: empty texts.
  const std::string& service = ssh ? config.ssh().servicevirtualip() : config.wireguard().servicevirtualip();
  const std::string& client = ssh ? config.ssh().clientvirtualip() : config.wireguard().clientvirtualip();
  // Listeners hear about every configuration, changed or not.
  for (auto [field, value] : {std::pair{&vn.serviceVirtualIP, &service}, std::pair{&vn.clientVirtualIP, &client}}) {
    if (field->value() == *value)
      field->refresh();
    else
      field->set(*value);
  }
  vn.routedNetwork = joined(config.proxycidrs());
  vn.servicePubKey = ssh ? config.ssh().servicepublickey() : config.wireguard().servicepublickey();
  // Emptied for SSH, so tunnelPrivateKey falls back to the local key instead of one left from an
  // earlier WireGuard configuration. Trimming makes a key of blanks count as not delivered.
  vn.deliveredPrivateKey =
      ssh ? std::string() : QString::fromStdString(config.wireguard().clientprivatekey()).trimmed().toStdString();
}

// Takes the configuration by value because it is needed again after the wait, for the snapshot,
// when a caller's object might be gone.
kit::Task<std::string> VirtualNetworkService::calculateAllowedIPs(OnlineConfig config) {
  VirtualNetwork& vn = *deps_.network;
  AllowedIpsInputs inputs;
  inputs.managerAddress = deps_.currentManagerAddress();
  inputs.cachedManagerExcludeIpFor = deps_.cachedManagerExcludeIpFor;
  inputs.serverAddress = vn.serverAddress;
  inputs.routedNetwork = vn.routedNetwork;
  inputs.clientVirtualIP = vn.clientVirtualIP.value();
  inputs.serviceVirtualIP = vn.serviceVirtualIP.value();
  auto calculation = connection::calculateAllowedIPs(std::move(inputs), deps_.resolver, deps_.log);
  AllowedIpsResult result = co_await calculation;
  // On failure the earlier allowed IPs, serving networks and excluded address stay in the model
  // and no snapshot is saved.
  if (!result.ok()) co_return result.error;
  vn.managerExcludeIp = result.managerExcludeIp;
  if (vn.servingNetworks.value() == result.servingNetworks)
    vn.servingNetworks.refresh();
  else
    vn.servingNetworks.set(result.servingNetworks);
  vn.actualAllowedIPs = result.actualAllowedIPs;
  // Comes last because the snapshot includes the serving networks set just above.
  saveConnectionSnapshot(config);
  co_return std::string();
}

void VirtualNetworkService::saveConnectionSnapshot(const OnlineConfig& config) {
  const VirtualNetwork& vn = *deps_.network;
  // The user group is part of the snapshot's identity; without one nothing is written and an
  // earlier snapshot stays.
  if (!vn.userGroup) return;
  const DisplayMap display = {{"serverAddress", vn.serverAddress},
                              {"endpoint", vn.endpoint},
                              {"serviceVirtualIP", vn.serviceVirtualIP.value()},
                              {"clientVirtualIP", vn.clientVirtualIP.value()},
                              {"servingNetworks", vn.servingNetworks.value()},
                              {"routedNetwork", vn.routedNetwork},
                              {"servicePubKey", vn.servicePubKey}};
  const std::string account = deps_.signedInAccountId();
  deps_.snapshots->save({account, config.networkid(), config.servicenodeid(), *vn.userGroup}, display);
}

kit::Task<std::optional<uiengine::PlatformError>> VirtualNetworkService::stopTrafficObfuscation() {
  if (deps_.runnerMessenger == nullptr)
    co_return uiengine::MethodResult::missingPlugin("traffic_obfuscation", "stopObfuscation").error();
  uiengine::MethodChannel channel(*deps_.runnerMessenger, "traffic_obfuscation");
  auto pending = channel.call("stopObfuscation");
  uiengine::MethodResult result = co_await pending;
  if (result.ok()) {
    deps_.log.info("流量混淆已停止");
    co_return std::nullopt;
  }
  // An error reported by the runner itself ends as nullopt, just like success, so nullopt does not
  // prove that the runner stopped anything.
  if (result.kind() == uiengine::MethodResult::Kind::Error) {
    deps_.log.governed({app::LogEventName::connectionObfuscationStopFailed});
    co_return std::nullopt;
  }
  co_return result.error();
}

}  // namespace connection
