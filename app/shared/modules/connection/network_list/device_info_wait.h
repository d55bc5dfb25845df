// The network list's wait for this device's information, read by the device model.
#pragma once

#include "app/shared/modules/connection/network_list/network_list_service.h"

namespace app {
class DeviceModel;
}

namespace connection {

// Re-reads this device through `model` (not owned; it outlives the service).
DeviceInfoWait currentDeviceInfoWait(app::DeviceModel& model);

}  // namespace connection
