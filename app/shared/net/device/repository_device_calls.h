#pragma once

// The device calls made directly through the call layer, with the API names and
// options of the user repository's device operations.

#include "app/shared/net/device/device_calls.h"
#include "app/shared/net/repository/base_repository.h"

namespace app {

class RepositoryDeviceCalls final : public DeviceCalls, public BaseRepository {
 public:
  using BaseRepository::BaseRepository;

  kit::Task<ApiResult<pb::Device::List>> getDeviceList() override;
  kit::Task<ApiResult<pb::Empty>> renameDevice(QString deviceId, QString newName) override;
  kit::Task<ApiResult<pb::Empty>> unbindDevice(QString deviceId) override;
  kit::Task<ApiResult<pb::Empty>> deviceUpdateInfo(pb::Device::UpdateInfoReq request) override;
};

}  // namespace app
