// What the two selector cards are given, worked out from the selection: the
// network menu's heights and stops, the selected rows' spans, the card values.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "app/shared/modules/connection/screen/selector_card_metrics.h"
#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace connection {

inline constexpr double kNetworkRowHeight = 53;
inline constexpr double kSpaceHeaderHeight = 32;
inline constexpr double kNodeRowHeight = 36;

// The entries of the network menu in order, grouped against `accountId`.
std::vector<MenuHeightEntry> networkMenuEntries(const std::vector<NetworkInfo>& visible, const QString& accountId);
// Heights are grouped with an empty account id (no group is mine).
double networkMenuContentHeight(const std::vector<NetworkInfo>& visible);
double networkMenuContentHeightAt(const std::vector<NetworkInfo>& visible, int rows);
double networkMenuMaxContentHeight(const std::vector<NetworkInfo>& visible);
std::vector<double> networkMenuContentHeightStops(const std::vector<NetworkInfo>& visible);
std::optional<SelectedSpan> networkMenuSelectedSpan(const std::vector<NetworkInfo>& visible,
                                                    const std::optional<NetworkInfo>& selection,
                                                    const QString& accountId);
std::optional<SelectedSpan> nodeMenuSelectedSpan(const std::vector<ServiceNodeInfo>& sorted,
                                                 const std::optional<ServiceNodeInfo>& selected,
                                                 const std::optional<NetworkInfo>& network);
// Some network of the (unfiltered) list has an available node.
bool hasAvailableNetwork(const std::vector<NetworkInfo>& networks);

}  // namespace connection
