#include "app/shared/modules/connection/network_list/device_info_wait.h"

#include "app/shared/net/device/device_model.h"

namespace connection {

namespace {

kit::Task<void> readCurrentDevice(app::DeviceModel* model) {
  auto read = model->getCurrentDeviceInfo();
  co_await read;  // a failed read is logged by the model and changes nothing here
}

}  // namespace

DeviceInfoWait currentDeviceInfoWait(app::DeviceModel& model) {
  return [model = &model] { return readCurrentDevice(model); };
}

}  // namespace connection
