// How the network menus (the connection screen's and the tray's) group networks by
// network space: which networks are listed, the group of each, the order of the
// groups, whether headers show, header titles and the names shown for equally
// named networks of one enterprise space. Pure functions, no widgets.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace connection {

// Declaration order; the menus list groups enterprise, mine, other, system.
enum class NetworkMenuSpaceKind { system, enterprise, mine, other };

// Networks outside any space always; space networks only with an available node.
std::vector<NetworkInfo> filterVisibleNetworkMenuItems(const std::vector<NetworkInfo>& networks);
// ["space",<id>] as JSON for a space network, else "system".
QString networkMenuSpaceKey(const NetworkInfo& network);
NetworkMenuSpaceKind networkMenuSpaceKindOf(const NetworkInfo& network, const QString& currentAccountId);
std::vector<std::vector<NetworkInfo>> groupNetworkMenuItemsBySpace(const std::vector<NetworkInfo>& networks,
                                                                   const QString& currentAccountId = {});
bool shouldShowNetworkSpaceHeaders(const std::vector<std::vector<NetworkInfo>>& groups);
QString networkMenuSpaceTitle(const NetworkInfo& first, NetworkMenuSpaceKind kind);
// The translated name, with the user group in full-width parentheses when another
// visible network of the same enterprise space carries the same name.
QString networkMenuDisplayName(const NetworkInfo& network, const std::vector<NetworkInfo>& visible);
// The signed-in account id, else the last login's, trimmed; else empty.
QString currentNetworkMenuAccountId();

}  // namespace connection
