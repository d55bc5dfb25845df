#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"

#include <QString>

#include "ui_engine/channels/method_channel.h"

namespace connection {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + items[i];
  return out;
}

}  // namespace

kit::Task<std::string> VirtualNetworkService::processOnlineConfig(ConnectionStream stream) {
  VirtualNetwork& vn = *deps_.network;
  const OnlineConfig config = stream.onlineConfig;
  vn.updateConnectionResponse(std::move(stream));
  vn.dnsServers = config.dns;
  vn.dnsLine = config.dns.empty() ? std::string() : "DNS = " + joined(config.dns) + "\n";
  vn.endpoint = config.serviceEndpoint;
  updateBasicConfig(config);
  auto allowed = calculateAllowedIPs(config);
  std::string error = co_await allowed;
  co_return error;
}

void VirtualNetworkService::updateBasicConfig(const OnlineConfig& config) {
  VirtualNetwork& vn = *deps_.network;
  vn.serverAddress = config.serviceEndpoint;
  vn.probePort = config.probePort;
  vn.dnsServers = config.dns;
  vn.tunnelProvider = normalizeTunnelProvider(config.tunnelProvider);
  const bool ssh = vn.tunnelProvider == TunnelProvider::ssh;
  const std::string& service = ssh ? config.ssh.serviceVirtualIp : config.wireguard.serviceVirtualIp;
  const std::string& client = ssh ? config.ssh.clientVirtualIp : config.wireguard.clientVirtualIp;
  // Listeners hear about every configuration, changed or not.
  for (auto [field, value] : {std::pair{&vn.serviceVirtualIP, &service}, std::pair{&vn.clientVirtualIP, &client}}) {
    if (field->value() == *value)
      field->refresh();
    else
      field->set(*value);
  }
  vn.routedNetwork = joined(config.proxyCidrs);
  vn.servicePubKey = ssh ? config.ssh.servicePublicKey : config.wireguard.servicePublicKey;
  vn.deliveredPrivateKey =
      ssh ? std::string() : QString::fromStdString(config.wireguard.clientPrivateKey).trimmed().toStdString();
}

kit::Task<std::string> VirtualNetworkService::calculateAllowedIPs(OnlineConfig config) {
  VirtualNetwork& vn = *deps_.network;
  AllowedIpsInputs inputs;
  inputs.managerAddress = deps_.currentManagerAddress ? deps_.currentManagerAddress() : std::string();
  inputs.cachedManagerExcludeIpFor = deps_.cachedManagerExcludeIpFor;
  inputs.serverAddress = vn.serverAddress;
  inputs.routedNetwork = vn.routedNetwork;
  inputs.clientVirtualIP = vn.clientVirtualIP.value();
  inputs.serviceVirtualIP = vn.serviceVirtualIP.value();
  auto calculation = connection::calculateAllowedIPs(std::move(inputs), deps_.resolver, deps_.log);
  AllowedIpsResult result = co_await calculation;
  if (!result.ok()) co_return result.error;
  vn.managerExcludeIp = result.managerExcludeIp;
  if (vn.servingNetworks.value() == result.servingNetworks)
    vn.servingNetworks.refresh();
  else
    vn.servingNetworks.set(result.servingNetworks);
  vn.actualAllowedIPs = result.actualAllowedIPs;
  saveConnectionSnapshot(config);
  co_return std::string();
}

void VirtualNetworkService::saveConnectionSnapshot(const OnlineConfig& config) {
  const VirtualNetwork& vn = *deps_.network;
  if (!vn.userGroup || deps_.snapshots == nullptr) return;
  const DisplayMap display = {{"serverAddress", vn.serverAddress},
                              {"endpoint", vn.endpoint},
                              {"serviceVirtualIP", vn.serviceVirtualIP.value()},
                              {"clientVirtualIP", vn.clientVirtualIP.value()},
                              {"servingNetworks", vn.servingNetworks.value()},
                              {"routedNetwork", vn.routedNetwork},
                              {"servicePubKey", vn.servicePubKey}};
  const std::string account = deps_.signedInAccountId ? deps_.signedInAccountId() : std::string();
  deps_.snapshots->save({account, config.networkId, config.serviceNodeId, *vn.userGroup}, display);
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
  if (result.kind() == uiengine::MethodResult::Kind::Error) {
    deps_.log.governed({app::LogEventName::connectionObfuscationStopFailed});
    co_return std::nullopt;
  }
  co_return result.error();
}

}  // namespace connection
