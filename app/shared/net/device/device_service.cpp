/*
 * Runs the device calls on the manager and carries their results into the device model. List
 * changes made here go through applyList or removeDeviceFromLocal, and both then call the user
 * model's updateOnlineDevicesCount. The feedback path builds this device's description, compares
 * it with the snapshot stored after the last successful upload, and only on a difference looks up
 * the manager's entry and updates it. Failures are logged; callers of the list operations learn of
 * them through a false result or the callback, while the feedback path ends quietly.
 */
#include "app/shared/net/device/device_service.h"

#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/feedback_device_info_snapshot.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/message_builders.h"

#include <exception>

namespace app {

namespace {

const QString kSyncTag = QStringLiteral("DeviceInfoSync");

// Without a code the dash stays at the end: "timeout" gives "timeout-".
QString failureText(const QString& message, const std::optional<QString>& code) {
  return message + QStringLiteral("-") + code.value_or(QString());
}

bool isAborted(const QString& message) { return message.contains(QLatin1String(kAbortedMessage)); }

}  // namespace

// The device model reference is taken once and not refreshed, so the user model must keep the same
// device model for as long as the service lives.
DeviceService::DeviceService(UserModel& userModel, UserRepository& repository)
    : userModel_(userModel), deviceModel_(attachDeviceModel(userModel)), repository_(repository) {}

std::shared_ptr<DeviceService> DeviceService::fromLocator() {
  auto& locator = kit::Locator::instance();
  auto userModel = locator.find<UserModel>();
  auto repository = locator.find<UserRepository>();
  if (!userModel || !repository) {
    return nullptr;
  }
  auto service = std::make_shared<DeviceService>(*userModel, *repository);
  // The service works through plain references; these shared pointers keep both objects alive as
  // long as the service itself.
  service->keepModel_ = userModel;
  service->keepRepository_ = repository;
  return service;
}

// The count is updated after the list is replaced, so that it can reflect the new entries.
void DeviceService::applyList(const pb::Device::List& list) {
  deviceModel_.applyDeviceList(list);
  userModel_.updateOnlineDevicesCount();
}

kit::Task<void> DeviceService::getBindingDeviceList(std::function<void()> onFailure) {
  auto call = repository_.getDeviceList();
  const ApiResult<pb::Device::List> result = co_await call;
  // A success without data is treated as a failure, and the held list stays as it was.
  if (result.isSuccess && result.data) {
    applyList(*result.data);
    co_return;
  }
  const QString message = result.message.value_or(QString());
  logUtil().error(QStringLiteral("Error in get device: ") + failureText(message, result.errorCode));
  // An aborted call is still logged above; only the callback is skipped.
  if (!isAborted(message) && onFailure) {
    onFailure();
  }
}

kit::Task<bool> DeviceService::renameDevice(QString deviceId, QString newName) {
  auto call = repository_.renameDevice(deviceId, newName);
  const ApiResult<pb::Empty> result = co_await call;
  if (!result.isSuccess) {
    logUtil().error(QStringLiteral("Error in device rename: ") +
                    failureText(result.message.value_or(QString()), result.errorCode));
    co_return false;
  }
  logUtil().info(QStringLiteral("rename Device success"));
  // The new name reaches the held list only through this reload. If the reload fails, that is
  // logged, but the result is still true because the rename itself went through.
  auto reload = getBindingDeviceList();
  co_await reload;
  co_return true;
}

kit::Task<bool> DeviceService::unbindDevice(QString deviceId) {
  auto call = repository_.unbindDevice(deviceId);
  const ApiResult<pb::Empty> result = co_await call;
  if (!result.isSuccess) {
    logUtil().error(QStringLiteral("Error in device unbind: ") +
                    failureText(result.message.value_or(QString()), result.errorCode));
    co_return false;
  }
  logUtil().info(QStringLiteral("unbindDevice success"));
  // Unlike a rename, this needs no reload: dropping the entry locally gives the same list without
  // a second call.
  removeDeviceFromLocal(deviceId);
  co_return true;
}

void DeviceService::removeDeviceFromLocal(const QString& deviceId) {
  deviceModel_.removeDevice(deviceId);
  userModel_.updateOnlineDevicesCount();
}

// Exceptions from the sync end here and become log lines, so the awaiting code does not have to
// handle them. The second handler takes whatever is not derived from std::exception.
kit::Task<void> DeviceService::syncDeviceInfoIfNeededForFeedbackEntry() {
  try {
    auto sync = syncDeviceInfo();
    co_await sync;
  } catch (const std::exception& error) {
    logUtil().error(QStringLiteral("反馈入口设备信息同步异常: ") + QString::fromUtf8(error.what()));
  } catch (...) {
    logUtil().error(QStringLiteral("反馈入口设备信息同步异常: unknown error"));
  }
}

kit::Task<void> DeviceService::syncDeviceInfo() {
  auto build = deviceModel_.buildDeviceInfoProto();
  const pb::Device::Info info = co_await build;
  logUtil().info(QStringLiteral("Feedback device info sync triggered"), kSyncTag);

  const auto snapshot = FeedbackDeviceInfoSnapshot::readFromStorage();
  // A match means these values were already uploaded, so neither the list nor the update call is
  // made. With no snapshot stored, the sync goes on.
  if (snapshot && snapshot->matches(info)) {
    co_return;
  }

  auto search = findCurrentDevice(info.serialnumber());
  const std::optional<pb::Device::Info> current = co_await search;
  // The update is addressed by the manager's id, which the locally built description lacks;
  // without one there is nothing to update.
  if (!current || current->id().empty()) {
    logUtil().error(QStringLiteral("Feedback device info not found"), kSyncTag);
    co_return;
  }

  // Copied from info and not read from the device again, so the upload and the snapshot stored
  // after it describe the same state.
  net::DeviceDescription description;
  description.category = info.category();
  description.type = info.type();
  description.os = info.os();
  description.language = info.language();
  description.name = info.name();
  description.model = info.model();
  description.serialNumber = info.serialnumber();
  description.version = info.version();
  auto update = repository_.deviceUpdateInfo(net::makeUpdateInfoReq(current->id(), description));
  const ApiResult<pb::Empty> result = co_await update;
  if (result.isSuccess) {
    // Written only after a successful upload. After a failure the old snapshot remains, so the
    // next feedback entry finds the difference again and retries.
    AppVersionStorage::setFeedbackDeviceInfoSnapshot(FeedbackDeviceInfoSnapshot::fromDeviceInfo(info).toJson());
    logUtil().info(QStringLiteral("Feedback device info upload succeeded"), kSyncTag);
    co_return;
  }
  const QString message = result.message.value_or(QString());
  const QString code = result.errorCode.value_or(QString());
  logUtil().error(QStringLiteral("Feedback device info upload failed ") + code + QStringLiteral(", ") + message,
                  kSyncTag);
  logUtil().error(QStringLiteral("反馈入口设备信息补传失败: ") + failureText(message, result.errorCode));
}

kit::Task<std::optional<pb::Device::Info>> DeviceService::findCurrentDevice(std::string serialNumber) {
  // A list already held is searched as it is, without asking the manager for a newer one.
  if (deviceModel_.deviceList.empty()) {
    auto call = repository_.getDeviceList();
    const ApiResult<pb::Device::List> result = co_await call;
    if (!result.isSuccess || !result.data) {
      logUtil().error(QStringLiteral("反馈入口拉取设备列表失败: ") +
                      failureText(result.message.value_or(QString()), result.errorCode));
      co_return std::nullopt;
    }
    applyList(*result.data);
  }
  // Nothing below suspends the coroutine, so this reference into the list stays valid through both
  // loops; the caller gets a copy of the entry.
  const auto& devices = deviceModel_.deviceList.value();
  // The serial number is tried over the whole list before the current mark counts. With A
  // (current, serial 1) and B (serial 2), looking for 2 gives B, and looking for 3 falls back to
  // A.
  for (const auto& device : devices) {
    if (device.serialnumber() == serialNumber) {
      co_return device;
    }
  }
  for (const auto& device : devices) {
    if (device.current()) {
      co_return device;
    }
  }
  co_return std::nullopt;
}

}  // namespace app
