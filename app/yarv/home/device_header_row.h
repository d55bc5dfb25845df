// The line above the home page's device list: the connected / total count and,
// while the first load runs, a small spinner beside it.
#pragma once

#include <QWidget>

#include <vector>

#include "app/kit/subscription.h"

namespace app {
class CommonDeviceManagementController;
class CommonDeviceSummaryCountText;
}  // namespace app

namespace yarv {

class DeviceHeaderRow final : public QWidget {
 public:
  explicit DeviceHeaderRow(QWidget* parent = nullptr);

  // The list's controller while it lives; none shows the not-loaded count.
  void setController(app::CommonDeviceManagementController* controller);

  app::CommonDeviceSummaryCountText* count() const { return count_; }
  // Shown while the controller loads and has not loaded yet.
  QWidget* spinner() const { return spinner_; }

 private:
  void rebuild();

  app::CommonDeviceManagementController* controller_ = nullptr;
  app::CommonDeviceSummaryCountText* count_ = nullptr;
  QWidget* spinner_ = nullptr;
  std::vector<kit::Subscription> watches_;
};

}  // namespace yarv
