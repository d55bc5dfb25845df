/*
 * Loads, renames and unbinds the user's devices through DeviceService and reports progress and
 * outcome as observable flags and UI actions. The list itself lives in the service's model and is
 * read from there. Renames and unbinds share a counter of running operations, so the loading
 * signal rises with the first and falls with the last, while a list refresh sets isLoading
 * directly. A coroutine may outlast the controller, so a copy of alive_ taken before the wait
 * tells whether members may still be touched.
 */
#include "app/shared/modules/device_management/device_management_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/device/device_service.h"

namespace app {

namespace pb = manager::v25::client;
using appbase::UiActionType;

// A given argument wins and a null one is looked up through the locator; the methods below still
// test both members for null before use.
CommonDeviceManagementController::CommonDeviceManagementController(std::shared_ptr<UserModel> userModel,
                                                                   std::shared_ptr<DeviceService> service)
    : userModel_(userModel ? std::move(userModel) : kit::Locator::instance().find<UserModel>()),
      service_(service ? std::move(service) : DeviceService::fromLocator()) {}

// Running coroutines and callbacks hold their own copy of this pointer, so they can read the false
// after the controller is gone.
CommonDeviceManagementController::~CommonDeviceManagementController() { *alive_ = false; }

// Not awaited; the outcome shows through isLoading, isLoaded and loadFailed.
void CommonDeviceManagementController::init() { auto refresh = refreshDeviceList(); }

std::vector<pb::Device::Info> CommonDeviceManagementController::devices() const {
  return service_ ? service_->deviceModel().deviceList.value() : std::vector<pb::Device::Info>{};
}

int CommonDeviceManagementController::connectedCount() const {
  return userModel_ ? userModel_->onlineDeviceCount.value() : 0;
}

kit::Task<void> CommonDeviceManagementController::refreshDeviceList() {
  isLoading.set(true);
  // Cleared before the fetch, because fetchAndUpdateDeviceList sets this flag on failure but does
  // not reset it on success.
  loadFailed.set(false);
  auto alive = alive_;
  auto fetch = fetchAndUpdateDeviceList();
  co_await fetch;
  if (!*alive) co_return;
  isLoaded.set(true);  // also after a failure: the page then shows what it has
  isLoading.set(false);
}

kit::Task<void> CommonDeviceManagementController::fetchAndUpdateDeviceList() {
  // The local pointer keeps the service alive through the wait even if the controller, and its
  // member with it, is destroyed.
  std::shared_ptr<DeviceService> service = service_;
  if (!service) {
    loadFailed.set(true);
    co_return;
  }
  auto alive = alive_;
  // The callback may run after the controller is gone, so it tests the flag itself before touching
  // loadFailed.
  auto call = service->getBindingDeviceList([this, alive] {
    if (*alive) loadFailed.set(true);
  });
  co_await call;
}

kit::Task<bool> CommonDeviceManagementController::renameDevice(QString deviceId, QString newName) {
  const QString name = newName.trimmed();
  // A blank name ends quietly, without a message or a service call, unlike one that is too long.
  if (name.isEmpty()) co_return false;
  // Characters as the user sees them in the limit's text: an emoji outside the basic plane is one, not two.
  if (name.toUcs4().size() > kDeviceNameMaxLength) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("deviceNameTooLong"), true,
                 QStringLiteral("device.rename.error.toast"));
    co_return false;
  }
  std::shared_ptr<DeviceService> service = service_;
  auto alive = alive_;
  beginLoading();
  bool ok = false;
  if (service) {
    auto call = service->renameDevice(deviceId, name);
    ok = co_await call;
  }
  // Without the controller there is no counter to lower and nobody to show a message to; the
  // caller still gets the service's answer.
  if (!*alive) co_return ok;
  endLoading();
  if (ok) {
    // The close action is sent on success alone, ahead of the result message; a failed rename
    // sends just the message.
    emitUiAction(UiActionType::deviceManagementCloseDialog);
    showResult(true, "renameSuccess", "device.rename.success.toast");
    co_return true;
  }
  showResult(false, "renameFailed", "device.rename.error.toast");
  co_return false;
}

kit::Task<bool> CommonDeviceManagementController::unbindDevice(QString deviceId) {
  // The device marked as current is refused before any loading signal or service call. An id that
  // is not in the list still goes to the service.
  for (const pb::Device::Info& device : devices())
    if (QString::fromStdString(device.id()) == deviceId && device.current()) co_return false;
  std::shared_ptr<DeviceService> service = service_;
  auto alive = alive_;
  beginLoading();
  bool ok = false;
  if (service) {
    auto call = service->unbindDevice(deviceId);
    ok = co_await call;
  }
  if (ok && *alive) {
    // The device is already gone from the local list; a failed reload only leaves
    // the other entries as they were.
    bool failed = false;
    auto reload = service->getBindingDeviceList([&failed] { failed = true; });
    co_await reload;
    if (failed) loadFailed.set(true);
    if (failed) logUtil().error(QStringLiteral("sync device list after unbind failed: device list reload failed"));
  }
  if (!*alive) co_return ok;
  // Comes after the reload, so the loading signal covers both the unbind and the fresh list.
  endLoading();
  if (ok) {
    showResult(true, "deleteSuccess", "device.delete.success.toast");
    co_return true;
  }
  showResult(false, "deleteFailed", "device.delete.error.toast");
  co_return false;
}

// With two overlapping operations the first takes the counter from 0 to 1 and signals, and the
// second takes it to 2 silently. On the way back 2 to 1 is silent and 1 to 0 signals the end.
void CommonDeviceManagementController::beginLoading() {
  if (loadingCount_ == 0) {
    isLoading.set(true);
    emitUiAction(UiActionType::commonLoading, true);
  }
  ++loadingCount_;
}

void CommonDeviceManagementController::endLoading() {
  // An end without a begin is ignored; a counter below zero would keep the next begin from
  // signalling.
  if (loadingCount_ <= 0) return;
  --loadingCount_;
  if (loadingCount_ == 0) {
    isLoading.set(false);
    emitUiAction(UiActionType::commonLoading, false);
  }
}

void CommonDeviceManagementController::showResult(bool success, const char* messageKey, const char* semanticId) {
  CommonDeviceManagementUiResult result;
  // The message key is translated here, while the semantic id is passed on as it stands, the same
  // in every language.
  result.message = appui::translate(QString::fromLatin1(messageKey));
  result.success = success;
  result.isError = !success;
  result.semanticId = QString::fromLatin1(semanticId);
  // The struct travels inside a QVariant, so the receiver has to unpack it as the same type.
  emitUiAction(UiActionType::deviceManagementShowResult, QVariant::fromValue(result));
}

}  // namespace app
