/*
 * Maps this client's device enums and the locale's language code onto the values used in device
 * descriptions.
 */
#include "app/shared/net/device/device_kind.h"

namespace app {

// Position 0 (unknown) gives 1 and position 6 (pc) gives 7, so reordering the enum would change
// the numbers sent.
int64_t deviceCategoryWireNumber(DeviceCategory category) { return static_cast<int64_t>(category) + 1; }

int64_t deviceTypeWireNumber(apputil::DeviceType type) {
  switch (static_cast<int>(type)) {
    case 0: case 1: case 4: case 7: case 10: case 14: case 17:
      return 1;
    case 2: case 5: case 8: case 11: case 15: case 18:
      return 2;
    case 3: case 6: case 9: case 12: case 16: case 19:
      return 3;
    default:
      return 4;
  }
}

DeviceLanguage deviceLanguageForLocaleLanguage(const QString& languageCode) {
  // The comparison is exact: "zh" gives zh, but "zh_CN" would give en.
  return languageCode == QStringLiteral("zh") ? DeviceLanguage::zh : DeviceLanguage::en;
}

}  // namespace app
