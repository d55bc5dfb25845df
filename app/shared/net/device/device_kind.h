#pragma once

// The kinds of device the manager reports, and what this client reports itself as.

#include "app/shared/common/storage/feedback_device_info_snapshot.h"
#include "app/shared/common/utils/device_os.h"

#include <QString>

#include <cstdint>

namespace app {

// In declaration order; this client is pc, the seventh value (wire number 7).
enum class DeviceCategory { unknown, phone, tablet, wearable, web, miniProgram, pc };

// The protocol's category number of a category (its position plus one).
int64_t deviceCategoryWireNumber(DeviceCategory category);

// The protocol's device type number for a device type: positions 0, 1, 4, 7, 10, 14
// and 17 give 1; 2, 5, 8, 11, 15 and 18 give 2; 3, 6, 9, 12, 16 and 19 give 3;
// anything else gives 4.
int64_t deviceTypeWireNumber(apputil::DeviceType type);

// The device language for the application's current locale: zh for Chinese, else en.
DeviceLanguage deviceLanguageForLocaleLanguage(const QString& languageCode);

}  // namespace app
