// The devices page: the spinner, the error view with retry, the empty view, or one
// device card per bound device with rename in place and delete (not for the device
// in use) behind a confirmation. Results come as toasts after the current frame.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/device_management/device_management_controller.h"

class QScrollArea;
class QVBoxLayout;

namespace appui {
class PartSlot;
}
namespace common {
class DeviceInfoCard;
struct DeviceCardData;
}

namespace app {

common::DeviceCardData deviceCardData(const manager::v25::client::Device::Info& device);

class CommonDeviceManagementWidget : public appbase::BaseView<CommonDeviceManagementController> {
 public:
  explicit CommonDeviceManagementWidget(CommonDeviceManagementConfig config = {},
                                        std::shared_ptr<UserModel> userModel = nullptr,
                                        std::shared_ptr<DeviceService> service = nullptr, QWidget* parent = nullptr);
  ~CommonDeviceManagementWidget() override;

  enum class Face { loading, error, empty, list };
  Face face() const { return face_; }
  std::vector<common::DeviceInfoCard*> cards() const { return cards_; }
  QWidget* body() const;

  kit::Task<void> showUnbindDialog(QString deviceId);

 protected:
  std::shared_ptr<CommonDeviceManagementController> createController() override;
  void buildContent() override;

 private:
  void rebuildBody();
  QWidget* listView(const std::vector<manager::v25::client::Device::Info>& devices);
  QWidget* errorView();
  QWidget* emptyView();
  void handleShowResult(const QVariant& data1);
  void handleCloseDialog();

  CommonDeviceManagementConfig config_;
  std::shared_ptr<UserModel> userModel_;
  std::shared_ptr<DeviceService> service_;
  bool built_ = false;
  Face face_ = Face::loading;
  appui::PartSlot* bodySlot_ = nullptr;
  std::vector<common::DeviceInfoCard*> cards_;
  std::vector<kit::Subscription> watches_;
  kit::Subscription networkWatch_;
  std::vector<kit::Timer> afterFrame_;
};

}  // namespace app
