// Device kinds and operating-system names of the device list.
#pragma once

#include <QString>

namespace apputil {

enum class DeviceOs { unknown, ios, android, watchOS, androidWear, weChat, windows, macOS, linux_ };

// Values at their declaration positions (the device service derives the protocol's
// device type from them); this client is pcWindows.
enum class DeviceType {
  unknownUnknown = 0,
  phoneUnknown = 1,
  tabletUnknown = 4,
  wearableUnknown = 7,
  browserUnknown = 10,
  browserChrome = 11,
  browserSafari = 12,
  browserFirefox = 13,
  miniProgramComputer = 16,
  pcWindows = 18,
};

struct DeviceOsExtension {
  static QString value(DeviceOs os);
  // Exact match of the value text, else unknown.
  static DeviceOs fromValue(const QString& text);
  static QString getDisplayName(const QString& text);
};

}  // namespace apputil
