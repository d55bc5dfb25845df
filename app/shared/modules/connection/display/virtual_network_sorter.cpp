/*
 * Orders networks and service nodes for display without changing the input lists. Each item first
 * gets a key with its translated name, pinyin key and id, since working these out inside every
 * comparison would repeat the translation and conversion. The sort then runs on indices into the
 * items and keys, and the result is copied out in that order.
 */
#include "app/shared/modules/connection/display/virtual_network_sorter.h"

#include <QString>

#include <algorithm>
#include <numeric>

#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/display/pinyin_key.h"

namespace connection {
namespace {

// Everything a comparison needs, computed once per item before sorting.
struct SortKey {
  // Stays true for service nodes, so the node test in keyLess never separates them; sortNetworks
  // sets it for networks.
  bool hasNodes = true;
  QString nameKey;
  QString name;
  QString id;
};

// Each later field only breaks a tie in the one before it. "Beijing" and "北京" share the key
// "beijing", so the names themselves decide, and the Latin one comes first by code unit.
bool keyLess(const SortKey& a, const SortKey& b) {
  if (a.hasNodes != b.hasNodes) return a.hasNodes;
  if (const int c = QString::compare(a.nameKey, b.nameKey); c != 0) return c < 0;
  if (const int c = QString::compare(a.name, b.name); c != 0) return c < 0;
  return QString::compare(a.id, b.id) < 0;
}

// keys[i] must describe items[i], so both lists need the same length and order. Items with fully
// equal keys keep their input order.
template <typename Item>
std::vector<Item> sortedBy(const std::vector<Item>& items, const std::vector<SortKey>& keys) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keyLess(keys[a], keys[b]); });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(items[i]);
  return sorted;
}

SortKey nameKeyOf(const QString& localized, const std::string& id) {
  SortKey key;
  key.name = appui::translate(localized);
  key.nameKey = pinyinSortKey(key.name);
  key.id = QString::fromStdString(id);
  return key;
}

}  // namespace

std::vector<NetworkInfo> VirtualNetworkSorter::sortNetworks(const std::vector<NetworkInfo>& networks) {
  std::vector<SortKey> keys;
  keys.reserve(networks.size());
  for (const auto& network : networks) {
    SortKey key = nameKeyOf(localizedName(network), network.id());
    // Only whether there are any available nodes counts: networks with 1 and 50 nodes rank alike
    // and go on to the name comparison.
    key.hasNodes = network.availablenodecount() > 0;
    keys.push_back(std::move(key));
  }
  return sortedBy(networks, keys);
}

std::vector<ServiceNodeInfo> VirtualNetworkSorter::sortServiceNodes(const std::vector<ServiceNodeInfo>& nodes) {
  std::vector<SortKey> keys;
  keys.reserve(nodes.size());
  for (const auto& node : nodes) keys.push_back(nameKeyOf(localizedName(node), node.id()));
  return sortedBy(nodes, keys);
}

}  // namespace connection
