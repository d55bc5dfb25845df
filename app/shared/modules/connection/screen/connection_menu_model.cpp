/*
 * Works out the geometry of the selector menus as pure functions of the lists passed in. The
 * network functions share one grouping and one header decision, so the heights and the selected
 * row's offset follow the same order of headers and rows. The node function needs no grouping,
 * only a possible extra row at the top.
 */
#include "app/shared/modules/connection/screen/connection_menu_model.h"

#include <algorithm>

#include "app/shared/modules/connection/display/network_menu_grouping.h"

namespace connection {
namespace {

// The id alone does not identify a network here: the same id under another usergroup counts as a
// different one.
bool sameNetwork(const NetworkInfo& a, const NetworkInfo& b) { return a.id() == b.id() && a.usergroup() == b.usergroup(); }

}  // namespace

std::vector<MenuHeightEntry> networkMenuEntries(const std::vector<NetworkInfo>& visible, const QString& accountId) {
  const auto groups = groupNetworkMenuItemsBySpace(visible, accountId);
  const bool headers = shouldShowNetworkSpaceHeaders(groups);
  std::vector<MenuHeightEntry> entries;
  for (const auto& group : groups) {
    if (headers) entries.push_back({false, kSpaceHeaderHeight});
    for (size_t i = 0; i < group.size(); ++i) entries.push_back({true, kNetworkRowHeight});
  }
  return entries;
}

double networkMenuContentHeight(const std::vector<NetworkInfo>& visible) {
  double total = 0;
  // Two groups of two networks with headers shown come to 2 * 32 + 4 * 53 = 276.
  for (const auto& e : networkMenuEntries(visible, {})) total += e.height;
  return total;
}

double networkMenuContentHeightAt(const std::vector<NetworkInfo>& visible, int rows) {
  return calculateMenuMaxContentHeight(networkMenuEntries(visible, {}), rows);
}

double networkMenuMaxContentHeight(const std::vector<NetworkInfo>& visible) {
  return networkMenuContentHeightAt(visible, 5);
}

// Stops for 3, 4 and 5 rows; the last one equals networkMenuMaxContentHeight().
std::vector<double> networkMenuContentHeightStops(const std::vector<NetworkInfo>& visible) {
  const auto entries = networkMenuEntries(visible, {});
  return {calculateMenuMaxContentHeight(entries, 3), calculateMenuMaxContentHeight(entries, 4),
          calculateMenuMaxContentHeight(entries, 5)};
}

std::optional<SelectedSpan> networkMenuSelectedSpan(const std::vector<NetworkInfo>& visible,
                                                    const std::optional<NetworkInfo>& selection,
                                                    const QString& accountId) {
  if (!selection) return std::nullopt;
  const auto groups = groupNetworkMenuItemsBySpace(visible, accountId);
  const bool headers = shouldShowNetworkSpaceHeaders(groups);
  // Offset of the row's top from the top of the content: with headers, the second network of the
  // first group lies at 32 + 53 = 85.
  double offset = 0;
  for (const auto& group : groups) {
    if (headers) offset += kSpaceHeaderHeight;
    for (const auto& n : group) {
      if (sameNetwork(n, *selection)) return SelectedSpan{offset, kNetworkRowHeight};
      offset += kNetworkRowHeight;
    }
  }
  return std::nullopt;
}

std::optional<SelectedSpan> nodeMenuSelectedSpan(const std::vector<ServiceNodeInfo>& sorted,
                                                 const std::optional<ServiceNodeInfo>& selected,
                                                 const std::optional<NetworkInfo>& network) {
  if (!selected || selected->id().empty()) return std::nullopt;
  const bool autoRow = network && network->enableautoselect();
  std::optional<size_t> index;
  // "Auto" is a row only when the network allows auto-selection; otherwise there is nothing to
  // mark and the result is empty.
  if (selected->id() == "Auto") {
    if (autoRow) index = 0;
  } else {
    auto at = std::find_if(sorted.begin(), sorted.end(), [&](const auto& n) { return n.id() == selected->id(); });
    // The auto row pushes the nodes down by one: the node at index 2 becomes row 3, at offset 3 *
    // 36 = 108.
    if (at != sorted.end()) index = static_cast<size_t>(at - sorted.begin()) + (autoRow ? 1 : 0);
  }
  if (!index) return std::nullopt;
  return SelectedSpan{static_cast<double>(*index) * kNodeRowHeight, kNodeRowHeight};
}

bool hasAvailableNetwork(const std::vector<NetworkInfo>& networks) {
  return std::any_of(networks.begin(), networks.end(), [](const auto& n) { return n.availablenodecount() > 0; });
}

}  // namespace connection
