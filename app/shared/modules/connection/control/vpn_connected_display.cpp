// The network and node shown for the running connection: kept pointing at the
// freshest list objects, rebuilt from the stored selection, taken over from the
// manager's configuration, and always with a usable name (never an id).
#include <stdexcept>

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

namespace connection {

using app::UserLoginStorage;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }
const std::string kTag = "vpn.display";

// Stands in for a list entry that can't be found: only id, name and group are set, so other fields
// keep their message defaults.
NetworkInfo syntheticNetwork(const std::string& id, const QString& name, const std::string& userGroup) {
  NetworkInfo network;
  network.set_id(id);
  network.set_name(s(name));
  network.set_usergroup(userGroup);
  return network;
}

ServiceNodeInfo syntheticNode(const std::string& id, const QString& name) {
  ServiceNodeInfo node;
  node.set_id(id);
  node.set_name(s(name));
  return node;
}

// Rethrows just to reach what(). The pointer must not be null, as std::rethrow_exception has no
// defined behaviour for that.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Looks the shown network up again by id and user group and swaps in the list's object when its
// content differs. A network that is no longer listed stays shown as it was.
void VpnConnectionController::refreshConnectedNetworkReference() {
  const auto& connected = connectedNetwork.value();
  if (!connected || connected->id().empty()) return;
  auto fresh = findLogicalNetwork(networks(), connected->id(), connected->usergroup());
  if (fresh && !sameMessage(*fresh, *connected)) setNetwork(connectedNetwork, *fresh);
}

// The nodes must belong to networkId. A list for another network than the connected one is
// ignored, since a matching node id there would say nothing about the shown node.
void VpnConnectionController::refreshConnectedNodeReference(const std::string& networkId,
                                                            const std::vector<ServiceNodeInfo>& nodes) {
  const auto& server = connectedServer.value();
  const auto& network = connectedNetwork.value();
  if (!server || server->id().empty() || networkId.empty() || !network || network->id() != networkId) return;
  for (const auto& node : nodes) {
    if (node.id() != server->id()) continue;
    // A fresh node without a usable name doesn't replace the shown one, so a good name isn't lost.
    // The first entry with the right id ends the search either way.
    if (!sameMessage(node, *server) && isUsableDisplayName(localizedName(node))) setNode(connectedServer, node);
    return;
  }
}

void VpnConnectionController::refreshConnectedNodeReferenceFromCache() {
  const auto& network = connectedNetwork.value();
  if (!network || network->id().empty()) return;
  const std::string id = network->id();
  if (auto nodes = cachedNodes(id)) refreshConnectedNodeReference(id, *nodes);
}

// Remembers a node's name under its network and node id, for a time when no list can supply it.
// The name fallbacks read it back through getConnectedNodeName.
void VpnConnectionController::cacheConnectedNodeName(const QString& networkId, const QString& nodeId,
                                                     const QString& name) {
  const QString net = networkId.trimmed();
  const QString node = nodeId.trimmed();
  const QString shown = name.trimmed();
  // A placeholder or the bare id is no name: node "7" with name " 7 " trims to the same text and
  // isn't stored.
  if (net.isEmpty() || !isUsableDisplayName(shown) || shown == QLatin1String("--") || shown == node) return;
  UserLoginStorage::setConnectedNodeName(net, shown, node);
}

// Rebuilds the shown network and node from the store without fetching a list. An empty saved
// network id ends it at once, but a missing network name doesn't stop the node part further down.
void VpnConnectionController::restoreConnectedDisplayFromLocalStorage() {
  const QString savedNet = UserLoginStorage::getNetworkID().trimmed();
  const auto savedGroup = UserLoginStorage::getNetworkUserGroup();
  if (savedNet.isEmpty()) {
    deps_.log.info("skip restore connected display: saved network id empty", kTag);
    return;
  }
  const std::string netId = s(savedNet);
  const auto& connected = connectedNetwork.value();
  const auto& selected = selectedNetwork.value();
  // Only the name is tested here: a connected network that already has a usable name is kept and
  // the store isn't consulted for it.
  const bool connectedNamed =
      connected && firstUsableDisplayName(savedNet, {localizedName(*connected)}).has_value();
  if (!connectedNamed) {
    std::optional<QString> fromSelected;
    if (selected && selected->id() == netId && (!savedGroup || q(selected->usergroup()) == *savedGroup))
      fromSelected = localizedName(*selected);
    // The selected network's name comes before the stored one, and is offered only when its id,
    // and its group if one was saved, match the store.
    if (auto name = firstUsableDisplayName(savedNet, {fromSelected, UserLoginStorage::getNetworkName()})) {
      std::string group = savedGroup ? s(*savedGroup) : (selected && selected->id() == netId ? selected->usergroup() : "");
      setNetwork(connectedNetwork, syntheticNetwork(netId, *name, group));
      // Written back so that the next restore finds the name in the store even if it came from the
      // selection this time.
      UserLoginStorage::setNetworkName(*name);
      deps_.log.info("restored connected network name from local storage", kTag);
    } else {
      deps_.log.info("skip restore connected network name: saved name empty", kTag);
    }
  }

  const QString savedNode = UserLoginStorage::getServerID().trimmed();
  // The flag can be set while a concrete node is saved. With the flag on and node "n7" saved,
  // connectedAutoSelect becomes true and the name of n7 is still restored below.
  const bool autoChoice = UserLoginStorage::getServerAutoSelect() || savedNode.isEmpty() || savedNode == kAutoNodeId;
  connectedAutoSelect.set(autoChoice);
  if (!savedNode.isEmpty() && savedNode != kAutoNodeId) {
    const std::string nodeId = s(savedNode);
    const auto& server = connectedServer.value();
    // A node already shown with a usable name is left as it is, and so is the store.
    if (server && firstUsableDisplayName(savedNode, {localizedName(*server)})) return;
    std::optional<QString> fromSelected;
    if (selected && selected->id() == netId && selectedServer.value().id() == nodeId)
      fromSelected = localizedName(selectedServer.value());
    if (auto name = firstUsableDisplayName(savedNode, {fromSelected, UserLoginStorage::getServerName(),
                                                       UserLoginStorage::getConnectedNodeName(savedNet, savedNode)})) {
      setNode(connectedServer, syntheticNode(nodeId, *name));
      UserLoginStorage::setServerName(*name);
      cacheConnectedNodeName(savedNet, savedNode, *name);
      deps_.log.info("restored connected node name from local storage", kTag);
    } else {
      deps_.log.info("skip restore connected node name: saved name empty", kTag);
    }
    return;
  }
  // Reached only when the saved node is empty or the auto id. Nothing concrete can be shown, so
  // the three stored server values are brought into line with auto-select.
  setNode(connectedServer, std::nullopt);
  UserLoginStorage::setServerAutoSelect(true);
  UserLoginStorage::setServerId(q(kAutoNodeId));
  UserLoginStorage::setServerName(i18n::tr(QStringLiteral("autoSelect")));
}

// Tries the selected network, then the connected one, then the store. Without a user group the id
// alone decides; with one, a source whose group differs or is unset is passed over.
std::optional<QString> VpnConnectionController::resolveNetworkDisplayNameFallback(
    const std::string& networkId, const std::optional<std::string>& userGroup) const {
  auto matches = [&](const std::optional<NetworkInfo>& n) {
    return n && n->id() == networkId && (!userGroup || n->usergroup() == *userGroup);
  };
  std::optional<QString> fromSelected;
  std::optional<QString> fromConnected;
  std::optional<QString> fromStore;
  if (matches(selectedNetwork.value())) fromSelected = localizedName(*selectedNetwork.value());
  if (matches(connectedNetwork.value())) fromConnected = localizedName(*connectedNetwork.value());
  if (UserLoginStorage::getNetworkID() == q(networkId) &&
      (!userGroup || UserLoginStorage::getNetworkUserGroup() == std::optional<QString>(q(*userGroup))))
    fromStore = UserLoginStorage::getNetworkName();
  return firstUsableDisplayName(q(networkId), {fromSelected, fromConnected, fromStore});
}

// Each source counts only if both its network and its node match. The name cached per network and
// node comes last, so it is used when neither the lists' objects nor the stored selection give
// one.
std::optional<QString> VpnConnectionController::resolveNodeDisplayNameFallback(const std::string& networkId,
                                                                               const std::string& nodeId) const {
  std::optional<QString> fromSelected;
  std::optional<QString> fromConnected;
  std::optional<QString> fromStore;
  const auto& selected = selectedNetwork.value();
  if (selected && selected->id() == networkId && selectedServer.value().id() == nodeId)
    fromSelected = localizedName(selectedServer.value());
  const auto& connected = connectedNetwork.value();
  const auto& server = connectedServer.value();
  if (connected && connected->id() == networkId && server && server->id() == nodeId)
    fromConnected = localizedName(*server);
  if (UserLoginStorage::getNetworkID() == q(networkId) && UserLoginStorage::getServerID() == q(nodeId))
    fromStore = UserLoginStorage::getServerName();
  return firstUsableDisplayName(q(nodeId), {fromSelected, fromConnected, fromStore,
                                            UserLoginStorage::getConnectedNodeName(q(networkId), q(nodeId))});
}

// Works in the order auto flag, user group, network, node, and asks stillCurrent again after each
// wait so that a superseded run stops before it overwrites a newer display. The preserve flag
// decides whether a shown entry survives when no name can be found.
kit::Task<void> VpnConnectionController::syncConnectedDisplaySelection(std::optional<bool> autoSelect,
                                                                       std::string networkId, std::string nodeId,
                                                                       std::optional<std::string> userGroup,
                                                                       IsCurrent isCurrent,
                                                                       bool preserveExistingDisplayOnMiss) {
  auto alive = alive_;
  auto stillCurrent = [&] {
    if (!*alive) return false;
    if (!isCurrent) return true;
    // An empty answer counts as current, so only an explicit false from isCurrent stops the run.
    return isCurrent().value_or(true);
  };
  if (networkId.empty() || !stillCurrent()) co_return;
  if (autoSelect) {
    connectedAutoSelect.set(*autoSelect);
    UserLoginStorage::setServerAutoSelect(*autoSelect);
  }
  // The group is borrowed from the connected network first and then from the selected one, but
  // only if the id matches. Otherwise it stays unset.
  if (!userGroup) {
    if (connectedNetwork.value() && connectedNetwork.value()->id() == networkId) {
      userGroup = connectedNetwork.value()->usergroup();
    } else if (selectedNetwork.value() && selectedNetwork.value()->id() == networkId) {
      userGroup = selectedNetwork.value()->usergroup();
    }
  }
  auto network = findLogicalNetwork(networks(), networkId, userGroup);
  if (!network) {
    if (auto* lists = listService()) {
      try {
        auto loading = lists->getNetworkList();
        const NetworkListLoadResult result = co_await loading;
        if (!stillCurrent()) co_return;
        // The lists are searched a second time only after a load that succeeded; any other result
        // leaves the name to the fallbacks.
        if (result == NetworkListLoadResult::success) network = findLogicalNetwork(networks(), networkId, userGroup);
      } catch (...) {
        // Logging uses a member, so the lifetime is checked first. Whether the run is still
        // current is asked right after this block.
        if (!*alive) co_return;
        deps_.log.warning("Connected network display sync failed: " + errorText(std::current_exception()));
      }
    }
  }
  if (!stillCurrent()) co_return;

  // Records that the store now names this network. The node's id and name are stored only then, so
  // they don't end up beside another network's id.
  bool stored = false;
  if (network && isUsableDisplayName(localizedName(*network))) {
    setNetwork(connectedNetwork, *network);
    UserLoginStorage::setNetwork(q(network->id()));
    UserLoginStorage::setNetworkUserGroup(q(network->usergroup()));
    UserLoginStorage::setNetworkName(localizedName(*network));
    stored = true;
  } else if (auto name = resolveNetworkDisplayNameFallback(networkId, userGroup)) {
    setNetwork(connectedNetwork, syntheticNetwork(networkId, *name, userGroup.value_or("")));
    UserLoginStorage::setNetwork(q(networkId));
    // An unknown group leaves the stored one untouched instead of blanking it.
    if (userGroup) UserLoginStorage::setNetworkUserGroup(q(*userGroup));
    UserLoginStorage::setNetworkName(*name);
    stored = true;
  } else {
    const auto& held = connectedNetwork.value();
    // Keeping needs the same id as well as a usable name; otherwise the old network's name would
    // stand for the new one.
    const bool keep = preserveExistingDisplayOnMiss && held && held->id() == networkId &&
                      isUsableDisplayName(localizedName(*held));
    if (!keep) setNetwork(connectedNetwork, std::nullopt);
  }

  if (!nodeId.empty() && nodeId != kAutoNodeId) {
    std::optional<ServiceNodeInfo> node;
    // The node list in memory belongs to the selected network, so it is searched only when that is
    // the network being shown.
    if (selectedNetwork.value() && selectedNetwork.value()->id() == networkId) {
      for (const auto& candidate : serviceNodeList.value())
        if (candidate.id() == nodeId) {
          node = candidate;
          break;
        }
    }
    if (!node) {
      // A thrown error and a missing service are both turned into outcome.error, so one branch
      // below logs them. A list that loads without the node logs nothing and goes on to the
      // fallback names.
      NodeListOutcome outcome;
      if (auto* lists = listService()) {
        try {
          auto fetching = lists->getServiceNodeList(networkId, 0, kDisplayNodeFetchTimeout);
          outcome = co_await fetching;
        } catch (...) {
          outcome.error = errorText(std::current_exception());
        }
      } else {
        outcome.error = "network list service not registered";
      }
      if (!stillCurrent()) co_return;
      if (outcome.ok()) {
        for (const auto& candidate : outcome.nodes)
          if (candidate.id() == nodeId) {
            node = candidate;
            break;
          }
      } else {
        deps_.log.warning("Connected node display sync failed: " + *outcome.error);
      }
    }
    if (!stillCurrent()) co_return;
    QString shownName;
    if (node && isUsableDisplayName(localizedName(*node))) {
      shownName = localizedName(*node);
      setNode(connectedServer, *node);
    } else if (auto name = resolveNodeDisplayNameFallback(networkId, nodeId)) {
      shownName = *name;
      setNode(connectedServer, syntheticNode(nodeId, *name));
    } else {
      const auto& held = connectedServer.value();
      const bool keep = preserveExistingDisplayOnMiss && held && held->id() == nodeId &&
                        isUsableDisplayName(localizedName(*held));
      if (!keep) setNode(connectedServer, std::nullopt);
      // Without a name neither the stored server nor the name cache is touched.
      co_return;
    }
    if (stored) {
      UserLoginStorage::setServerId(q(nodeId));
      UserLoginStorage::setServerName(shownName);
      // Reads the observable because autoSelect may be unset, in which case the earlier choice
      // still holds.
      UserLoginStorage::setServerAutoSelect(connectedAutoSelect.value());
    }
    cacheConnectedNodeName(q(networkId), q(nodeId), shownName);
    co_return;
  }

  // No concrete node id was given, so there is no id to compare: a node with a usable name can
  // stay if the caller asked for that.
  const auto& held = connectedServer.value();
  const bool keep = preserveExistingDisplayOnMiss && held && isUsableDisplayName(localizedName(*held));
  if (!keep) setNode(connectedServer, std::nullopt);
  if (autoSelect.value_or(false)) {
    UserLoginStorage::setServerAutoSelect(true);
    // When the node stays shown, its stored id and name stay too; only the flag changes.
    if (!keep) {
      UserLoginStorage::setServerId(q(kAutoNodeId));
      UserLoginStorage::setServerName(i18n::tr(QStringLiteral("autoSelect")));
    }
  }
}

}  // namespace connection
