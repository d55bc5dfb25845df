/*
 * Sorts networks into the groups a menu shows and works out the group headers and item names. A
 * list is expected to pass the visibility filter first; grouping then gathers networks by space
 * key and orders the groups by kind, and the header and title functions work on the result. Space
 * ids are trimmed wherever they are read, so an id of blanks counts as no space throughout. No
 * state is kept between calls.
 */
#include "app/shared/modules/connection/display/network_menu_grouping.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/display/display_names.h"

namespace connection {
namespace {

QString trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

QString translatedName(const NetworkInfo& network) { return appui::translate(localizedName(network)); }

}  // namespace

std::vector<NetworkInfo> filterVisibleNetworkMenuItems(const std::vector<NetworkInfo>& networks) {
  std::vector<NetworkInfo> visible;
  for (const auto& n : networks) {
    if (trimmed(n.spaceid()).isEmpty() || n.availablenodecount() > 0) visible.push_back(n);
  }
  return visible;
}

QString networkMenuSpaceKey(const NetworkInfo& network) {
  const QString space = trimmed(network.spaceid());
  if (space.isEmpty()) return QStringLiteral("system");
  // The JSON form keeps the two sorts of key apart: a space whose id is "system" gives
  // ["space","system"], which differs from the plain "system" of networks outside any space.
  return QString::fromUtf8(QJsonDocument(QJsonArray{QStringLiteral("space"), space}).toJson(QJsonDocument::Compact));
}

// The tests run in order of precedence. The enterprise types come before the creator check, so a
// team space that the user created is still enterprise, not mine.
NetworkMenuSpaceKind networkMenuSpaceKindOf(const NetworkInfo& network, const QString& currentAccountId) {
  if (trimmed(network.spaceid()).isEmpty()) return NetworkMenuSpaceKind::system;
  const QString type = trimmed(network.spacetype()).toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
  if (type == QLatin1String("system")) return NetworkMenuSpaceKind::system;
  static const std::array<QLatin1String, 5> kEnterprise{QLatin1String("enterprise"), QLatin1String("organization"),
                                                        QLatin1String("organisation"), QLatin1String("company"),
                                                        QLatin1String("team")};
  for (const auto& e : kEnterprise) {
    if (type == e) return NetworkMenuSpaceKind::enterprise;
  }
  // Without the empty check, a missing account id would equal a missing creator and make a
  // stranger's space mine.
  if (!currentAccountId.isEmpty() && currentAccountId == trimmed(network.spacecreator())) {
    return NetworkMenuSpaceKind::mine;
  }
  return NetworkMenuSpaceKind::other;
}

std::vector<std::vector<NetworkInfo>> groupNetworkMenuItemsBySpace(const std::vector<NetworkInfo>& networks,
                                                                   const QString& currentAccountId) {
  // Parallel lists: keys[i] is the space key of groups[i], so both must grow together.
  std::vector<QString> keys;
  std::vector<std::vector<NetworkInfo>> groups;
  for (const auto& n : networks) {
    const QString key = networkMenuSpaceKey(n);
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(key);
      groups.push_back({n});
    } else {
      groups[static_cast<size_t>(at - keys.begin())].push_back(n);
    }
  }
  std::vector<std::vector<NetworkInfo>> ordered;
  ordered.reserve(groups.size());
  // One pass per kind keeps groups of the same kind in the order they first appeared. With A in a
  // space of kind other, B in none and C in A's space, the groups are {A, C} and {B}, and other
  // comes before system.
  for (NetworkMenuSpaceKind kind : {NetworkMenuSpaceKind::enterprise, NetworkMenuSpaceKind::mine,
                                    NetworkMenuSpaceKind::other, NetworkMenuSpaceKind::system}) {
    for (auto& g : groups) {
      // The first network speaks for its whole group, so the type and creator of the later ones do
      // not affect the order.
      if (!g.empty() && networkMenuSpaceKindOf(g.front(), currentAccountId) == kind) ordered.push_back(g);
    }
  }
  return ordered;
}

bool shouldShowNetworkSpaceHeaders(const std::vector<std::vector<NetworkInfo>>& groups) {
  if (groups.empty()) return false;
  if (groups.size() >= 2) return true;
  // A single group gets a header only when it belongs to a space; a plain list of networks outside
  // any space needs none.
  return !groups.front().empty() && !trimmed(groups.front().front().spaceid()).isEmpty();
}

QString networkMenuSpaceTitle(const NetworkInfo& first, NetworkMenuSpaceKind kind) {
  if (kind == NetworkMenuSpaceKind::system) return appui::translate(QStringLiteral("networkSpaceSystem"));
  const QString name = trimmed(first.spacename());
  return name.isEmpty() ? appui::translate(QStringLiteral("network")) : name;
}

QString networkMenuDisplayName(const NetworkInfo& network, const std::vector<NetworkInfo>& visible) {
  const QString name = translatedName(network);
  const QString group = trimmed(network.usergroupname());
  // The account can be left empty because the enterprise kind is decided before the account is
  // looked at.
  if (group.isEmpty() || networkMenuSpaceKindOf(network, {}) != NetworkMenuSpaceKind::enterprise) return name;
  const QString space = trimmed(network.spaceid());
  int count = 0;
  for (const auto& other : visible) {
    if (trimmed(other.spaceid()) != space || translatedName(other) != name) continue;
    // The network itself counts as one when it is in the visible list, so the second match proves
    // a clash. Two networks shown as "Office" in one space become "Office（Sales）" and
    // "Office（Support）" if those are their user groups.
    if (++count >= 2) return name + QStringLiteral("（") + group + QStringLiteral("）");
  }
  return name;
}

}  // namespace connection
