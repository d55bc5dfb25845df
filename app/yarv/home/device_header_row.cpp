/*
 * Shows a device count and a small spinner in one row and keeps both in step with a controller
 * that can be swapped or removed. setController replaces the subscriptions, and each notification
 * ends in rebuild, which ignores the delivered value and reads the controller afresh. One path
 * therefore serves construction, a change of controller and later updates.
 */
#include "app/yarv/home/device_header_row.h"

#include <QHBoxLayout>

#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/device_management/device_management_controller.h"
#include "app/shared/modules/device_management/device_summary_count_text.h"
#include "app/shared/net/device/device_service.h"

namespace yarv {

DeviceHeaderRow::DeviceHeaderRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home.devices.header"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  app::DeviceCountTextStyle style;
  style.pixelSize = 14;
  style.color = tolm::TolmTheme::colorFg.brand();
  style.weight = QFont::Medium;
  count_ = new app::CommonDeviceSummaryCountText(false, 0, 0, style, {}, this);
  count_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  row->addWidget(count_);
  row->addSpacing(8);
  tolm::MSpinnerProps props;
  props.variant = tolm::mspinner::getTolmVariant("default-spinner");
  props.size = 12;
  spinner_ = new tolm::MSpinner(props, this);
  spinner_->setObjectName(QStringLiteral("home.devices.header.spinner"));
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // With no controller yet, this sets the not-loaded count and hides the spinner.
  rebuild();
}

void DeviceHeaderRow::setController(app::CommonDeviceManagementController* controller) {
  // Emptied before the pointer changes, so the list holds subscriptions of the current controller
  // only.
  watches_.clear();
  controller_ = controller;
  if (controller_) {
    auto follow = [this](const auto&) { rebuild(); };
    watches_.push_back(controller_->isLoading.listen(follow));
    watches_.push_back(controller_->isLoaded.listen(follow));
    // The user model and the service may each be null; that source is then simply not followed.
    if (auto* users = controller_->userModel()) watches_.push_back(users->onlineDeviceCount.listen(follow));
    if (auto* service = controller_->service()) watches_.push_back(service->deviceModel().deviceList.listen(follow));
  }
  rebuild();
}

void DeviceHeaderRow::rebuild() {
  if (!controller_) {
    count_->setCounts(false, 0, 0);
    spinner_->hide();
    return;
  }
  const bool loaded = controller_->isLoaded.value();
  count_->setCounts(loaded, controller_->connectedCount(), static_cast<int>(controller_->devices().size()));
  // A reload after the first success has isLoading and isLoaded both true, which gives false here,
  // so the spinner stays hidden and the count stands alone.
  spinner_->setVisible(controller_->isLoading.value() && !loaded);
}

}  // namespace yarv
