#pragma once

#include <vector>

#include "app/shared/generated/manager_client.pb.h"

namespace app {

// What the user model needs of the device model: the account's device list, and
// emptying it at sign-out. The device model implements it.
class UserDeviceList {
 public:
  virtual ~UserDeviceList() = default;
  virtual std::vector<manager::v25::client::Device::Info> devices() const = 0;
  virtual void clearDevices() = 0;
};

}  // namespace app
