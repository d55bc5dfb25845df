/*
 * Looks up a destination's entry by using the enum value as the array index, so the rows must keep
 * the enum's order and a new enumerator needs its own row here. Callers get a reference to the
 * shared static table, not a copy.
 */
#include "app/shared/common/widgets/home_nav_destination.h"

namespace common {

const HomeNavEntry& homeNavEntry(HomeNavDestination destination) {
  static const std::array<HomeNavEntry, 4> entries{{
      {"home", "desktop_home_selected.svg", "desktop_home_normal.svg", "homePage", "navigation.home.entry"},
      {"loginDevices", "desktop_device_selected.svg", "desktop_device_normal.svg", "deviceManagement",
       "navigation.device.entry"},
      {"eventNotice", "desktop_event_selected.svg", "desktop_event_normal.svg", "eventNoticeTitle",
       "navigation.event-notice.entry"},
      {"moreSettings", "desktop_setting_selected.svg", "desktop_setting_normal.svg", "moreSettings",
       "navigation.settings.entry"},
  }};
  return entries[static_cast<std::size_t>(destination)];
}

}  // namespace common
