/*
 * Converts operating systems between enum, value text and display name through one table. The
 * enum's number is the row index in both directions.
 */
#include "app/shared/common/utils/device_os.h"

#include <array>

namespace apputil {
namespace {
struct OsNames {
  const char* value;
  const char* display;
};
// Rows must keep the order of DeviceOs: watchOS is number 3 and so reads the fourth row. A new
// enumerator needs a row at its own position and a larger array size.
constexpr std::array<OsNames, 9> kNames{{{"unknown", "Unknown"},
                                         {"ios", "iOS"},
                                         {"android", "Android"},
                                         {"watchos", "WatchOS"},
                                         {"android_wear", "Android Wear"},
                                         {"wechat", "WeChat"},
                                         {"windows", "Windows"},
                                         {"macos", "macOS"},
                                         {"linux", "Linux"}}};
}  // namespace

QString DeviceOsExtension::value(DeviceOs os) { return QString::fromLatin1(kNames[static_cast<std::size_t>(os)].value); }

// Case matters: "windows" is found, "Windows" gives unknown.
DeviceOs DeviceOsExtension::fromValue(const QString& text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == QLatin1String(kNames[i].value)) {
      return static_cast<DeviceOs>(i);
    }
  }
  return DeviceOs::unknown;
}

// Unmatched text, the empty one included, falls back to the first row and shows "Unknown".
QString DeviceOsExtension::getDisplayName(const QString& text) {
  return QString::fromLatin1(kNames[static_cast<std::size_t>(fromValue(text))].display);
}

}  // namespace apputil
