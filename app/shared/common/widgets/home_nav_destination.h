// The four destinations of the home page's navigation rail, in rail order, with
// their icons, tooltip text keys and semantics identifiers.
#pragma once

#include <array>

#include <QString>

namespace common {

enum class HomeNavDestination { home, loginDevices, eventNotice, moreSettings };

inline constexpr std::array kHomeNavDestinations{HomeNavDestination::home, HomeNavDestination::loginDevices,
                                                 HomeNavDestination::eventNotice, HomeNavDestination::moreSettings};

struct HomeNavEntry {
  QString name;            // "home", "loginDevices", ...
  QString selectedIcon;    // file of the shared icon set
  QString normalIcon;
  QString tooltipKey;
  QString identifier;
};

const HomeNavEntry& homeNavEntry(HomeNavDestination destination);

}  // namespace common
