#pragma once

// The four manager calls the device service makes. The user repository provides
// them; the service only needs this much of it.

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/repository/api_result.h"

#include <QString>

namespace app {

namespace pb = manager::v25::client;

class DeviceCalls {
 public:
  virtual ~DeviceCalls() = default;
  virtual kit::Task<ApiResult<manager::v25::client::Device::List>> getDeviceList() = 0;
  virtual kit::Task<ApiResult<manager::v25::client::Empty>> renameDevice(QString deviceId, QString newName) = 0;
  virtual kit::Task<ApiResult<manager::v25::client::Empty>> unbindDevice(QString deviceId) = 0;
  virtual kit::Task<ApiResult<manager::v25::client::Empty>> deviceUpdateInfo(
      manager::v25::client::Device::UpdateInfoReq request) = 0;
};

}  // namespace app
