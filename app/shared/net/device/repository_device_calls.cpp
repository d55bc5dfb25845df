/*
 * Turns each device operation into a unary stub call: the request is filled from the arguments,
 * wrapped in a callback that is given the stub later, and passed to apiCall with its API name.
 * These methods are not coroutines but return the task apiCall makes, so the callback has to own
 * the request.
 */
#include "app/shared/net/device/repository_device_calls.h"

namespace app {

namespace {

template <class Req, class Resp>
StubCall<Resp> stubCall(AsyncUnaryMethod<Req, Resp> method, Req request) {
  // Made when the call is prepared, not when the stub arrives.
  const CallOptions options = BaseRepository::timeOuteOptions();
  return [method, request = std::move(request), options](std::shared_ptr<YarvStub> stub) {
    return callUnary(std::move(stub), method, request, options);
  };
}

template <class Req>
ApiCallOptions logged(const Req& request) {
  ApiCallOptions options;
  // A copy of its own, independent of the request the callback sends.
  options.params = std::make_shared<Req>(request);
  return options;
}

}  // namespace

kit::Task<ApiResult<pb::Device::List>> RepositoryDeviceCalls::getDeviceList() {
  return apiCall<pb::Device::List>(stubCall(&YarvAsync::DeviceList, pb::Empty()), QStringLiteral("getDeviceList"));
}

kit::Task<ApiResult<pb::Empty>> RepositoryDeviceCalls::renameDevice(QString deviceId, QString newName) {
  pb::Device::RenameReq request;
  request.set_deviceid(deviceId.toStdString());
  request.set_newname(newName.toStdString());
  return apiCall<pb::Empty>(stubCall(&YarvAsync::DeviceRename, request), QStringLiteral("renameDevice"),
                            logged(request));
}

kit::Task<ApiResult<pb::Empty>> RepositoryDeviceCalls::unbindDevice(QString deviceId) {
  pb::Device::UnbindReq request;
  request.set_deviceid(deviceId.toStdString());
  return apiCall<pb::Empty>(stubCall(&YarvAsync::DeviceUnbind, request), QStringLiteral("unbindDevice"),
                            logged(request));
}

kit::Task<ApiResult<pb::Empty>> RepositoryDeviceCalls::deviceUpdateInfo(pb::Device::UpdateInfoReq request) {
  // The options copy the request before it is moved into the callback; the other way round they
  // would hold a moved-from message.
  auto options = logged(request);
  return apiCall<pb::Empty>(stubCall(&YarvAsync::DeviceUpdateInfo, std::move(request)),
                            QStringLiteral("deviceUpdateInfo"), std::move(options));
}

}  // namespace app
