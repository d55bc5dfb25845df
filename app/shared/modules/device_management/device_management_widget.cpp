/*
 * Draws the devices page as one of four faces, swapped inside a single slot. The controller's
 * flags and the service's device list all feed one rebuild function, which puts a non-empty list
 * before the spinner, the error and the empty view. Card callbacks go back to the controller by
 * device id, with delete first passing through a confirmation dialog. Results and close requests
 * arrive as UI actions and are handled in zero-delay timers, and the destructor drops those timers
 * together with the listeners.
 */
#include "app/shared/modules/device_management/device_management_widget.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/feedback/loading_widget.h"
#include "app/shared/common/ui/feedback/network_error_view.h"
#include "app/shared/common/utils/device_os.h"
#include "app/shared/common/widgets/device_info_card.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/net/device/device_service.h"

namespace app {

namespace pb = manager::v25::client;
using appbase::UiActionType;

namespace {

// The kit's own state pictures: the shared assets hold no error or empty picture.
constexpr char kStatePicture[] = "";

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

// Keeps the list's order, so comparing two results tests both which devices there are and how they
// are arranged.
std::vector<QString> idsOf(const std::vector<pb::Device::Info>& devices) {
  std::vector<QString> ids;
  for (const auto& d : devices) ids.push_back(QString::fromStdString(d.id()));
  return ids;
}

}  // namespace

common::DeviceCardData deviceCardData(const pb::Device::Info& device) {
  common::DeviceCardData data;
  data.name = QString::fromStdString(device.name());
  data.deviceId = QString::fromStdString(device.id());
  data.current = device.current();
  data.online = device.connected();
  data.category = static_cast<int>(device.category());
  data.machineCode = QString::fromStdString(device.serialnumber());
  data.systemVersion = apputil::DeviceOsExtension::getDisplayName(QString::fromStdString(device.os()));
  // The device in use cannot be unbound here: current true gives removable false.
  data.removable = !device.current();
  return data;
}

// Only stores its arguments. The layout and the listeners wait for buildContent, because they need
// the controller.
CommonDeviceManagementWidget::CommonDeviceManagementWidget(CommonDeviceManagementConfig config,
                                                           std::shared_ptr<UserModel> userModel,
                                                           std::shared_ptr<DeviceService> service, QWidget* parent)
    : BaseView(parent), config_(config), userModel_(std::move(userModel)), service_(std::move(service)) {
  setObjectName(QStringLiteral("device.module"));
}

// Timers and listeners go before any member is destroyed. The listeners hold a plain this and lead
// to rebuildBody, which reads face_, cards_ and bodySlot_.
CommonDeviceManagementWidget::~CommonDeviceManagementWidget() {
  afterFrame_.clear();
  watches_.clear();
  networkWatch_.cancel();
}

std::shared_ptr<CommonDeviceManagementController> CommonDeviceManagementWidget::createController() {
  return std::make_shared<CommonDeviceManagementController>(userModel_, service_);
}

// Null until buildContent has made the slot.
QWidget* CommonDeviceManagementWidget::body() const { return bodySlot_ != nullptr ? bodySlot_->part() : nullptr; }

// A repeated call only redraws: a second pass through the setup would add another layout and
// register every listener twice. The slot is made before the listeners because rebuildBody returns
// without drawing while it is null.
void CommonDeviceManagementWidget::buildContent() {
  if (built_) {
    rebuildBody();
    return;
  }
  built_ = true;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  bodySlot_ = new appui::PartSlot;
  root->addWidget(bodySlot_, 1);
  addUiActionListener(UiActionType::deviceManagementShowResult,
                      [this](const QVariant& data1, const QVariant&, const QVariant&) { handleShowResult(data1); });
  addUiActionListener(UiActionType::deviceManagementCloseDialog,
                      [this](const QVariant&, const QVariant&, const QVariant&) { handleCloseDialog(); });
  CommonDeviceManagementController* c = controller();
  // The value passed in is ignored. Whichever flag changed, rebuildBody reads the controller's
  // whole state again, so the order in which flags change does not matter.
  auto rebuild = [this](const bool&) { rebuildBody(); };
  watches_.push_back(c->isLoading.listen(rebuild));
  watches_.push_back(c->isLoaded.listen(rebuild));
  watches_.push_back(c->loadFailed.listen(rebuild));
  // Without a service there is no list to watch, and the page follows the three flags alone.
  if (DeviceService* service = c->service())
    watches_.push_back(service->deviceModel().deviceList.listen([this](const std::vector<pb::Device::Info>&) {
      rebuildBody();
    }));
  // Draws the first face from the present state, without waiting for a change.
  rebuildBody();
}

// Picks the face in a fixed order: list, spinner, error, empty. Devices already held win over the
// flags: if a reload of two devices fails, devices is not empty, so the two cards stay and
// loadFailed is not even looked at. The spinner and the error therefore appear only while there is
// nothing to list.
void CommonDeviceManagementWidget::rebuildBody() {
  CommonDeviceManagementController* c = controller();
  if (c == nullptr || bodySlot_ == nullptr) return;
  const std::vector<pb::Device::Info> devices = c->devices();
  if (!devices.empty()) {
    // The same devices in the same order: refresh the cards in place, so a rename
    // being typed survives a status change.
    if (face_ == Face::list && idsOf(devices) == [this] {
          std::vector<QString> ids;
          for (auto* card : cards_) ids.push_back(card->device().deviceId);
          return ids;
        }()) {
      // The id lists matched, so cards_ and devices have the same length and index i means the
      // same device in both.
      for (std::size_t i = 0; i < devices.size(); ++i) cards_[i]->setDevice(deviceCardData(devices[i]));
      return;
    }
    // Reached when another face was showing or the ids differ. Cards a, b against a new list b, a,
    // or against a alone, are built again from the start.
    networkWatch_.cancel();
    face_ = Face::list;
    bodySlot_->setPart(listView(devices));
    return;
  }
  networkWatch_.cancel();
  // cards_ holds plain pointers into the list face, so it is emptied before another face takes the
  // slot.
  cards_.clear();
  if (c->isLoading.value()) {
    face_ = Face::loading;
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(new appui::LoadingWidget(24, 100), 0, Qt::AlignCenter);
    layout->addStretch(1);
    bodySlot_->setPart(box);
    return;
  }
  if (c->loadFailed.value()) {
    face_ = Face::error;
    bodySlot_->setPart(errorView());
    return;
  }
  // No devices, nothing loading and no failed load: what remains is an account without bound
  // devices to show.
  face_ = Face::empty;
  bodySlot_->setPart(emptyView());
}

// Builds the scrolling column and refills cards_ in the order of devices. rebuildBody depends on
// that order when it later refreshes cards by index.
QWidget* CommonDeviceManagementWidget::listView(const std::vector<pb::Device::Info>& devices) {
  cards_.clear();
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("device.list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  // The callbacks keep a guarded pointer and their own copy of the id, because they run long after
  // the devices argument has gone and must do nothing once the page is destroyed.
  QPointer<CommonDeviceManagementWidget> self(this);
  for (const pb::Device::Info& device : devices) {
    const QString id = QString::fromStdString(device.id());
    common::DeviceInfoCardCallbacks callbacks;
    callbacks.onUnbind = [self, id] {
      if (self) auto dialog = self->showUnbindDialog(id);
    };
    callbacks.onRename = [self](const QString& deviceId, const QString& newName) {
      if (self && self->controller()) auto rename = self->controller()->renameDevice(deviceId, newName);
    };
    auto* card = new common::DeviceInfoCard(deviceCardData(device), std::move(callbacks),
                                            [](const QString& key) { return appui::translate(key); }, column);
    card->setObjectName(QStringLiteral("device.item"));
    cards_.push_back(card);
    layout->addWidget(card);
  }
  // The stretch takes the spare height, so a few cards stay together at the top.
  layout->addStretch(1);
  // The scroll area takes ownership of the column, and the cards go with it as the column's
  // children.
  scroll->setWidget(column);
  return scroll;
}

QWidget* CommonDeviceManagementWidget::errorView() {
  QPointer<CommonDeviceManagementWidget> self(this);
  appui::NetworkErrorViewOptions options;
  options.objectName = QStringLiteral("device.list.error");
  options.retryIdentifier = "device.list.retry";
  options.onRetry = [self] {
    if (self && self->controller()) auto refresh = self->controller()->refreshDeviceList();
  };
  // networkWatch_ goes along with the options, which is why rebuildBody cancels it before it puts
  // up a new face.
  return appui::networkErrorView(std::move(options), networkWatch_);
}

QWidget* CommonDeviceManagementWidget::emptyView() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("device.list.empty"));
  auto* layout = new QVBoxLayout(box);
  layout->addStretch(1);
  tolm::MStateViewProps props;
  props.status = "empty";
  props.emptyDescription = keyText("noBindDevice").toStdString();
  props.emptyImage = kStatePicture;
  auto* view = new tolm::MStateView(std::move(props));
  view->setObjectName(QStringLiteral("device.list.empty.message"));
  view->setAccessibleName(keyText("noBindDevice"));
  layout->addWidget(view, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return box;
}

// canConvert alone would also accept a type that merely converts to the result, so the exact meta
// type is checked too. Any other payload is ignored without a message.
void CommonDeviceManagementWidget::handleShowResult(const QVariant& data1) {
  if (!data1.canConvert<CommonDeviceManagementUiResult>() ||
      data1.metaType() != QMetaType::fromType<CommonDeviceManagementUiResult>())
    return;
  const auto result = data1.value<CommonDeviceManagementUiResult>();
  QPointer<CommonDeviceManagementWidget> self(this);
  // The timer callback takes its own copy of the result, since data1 is a reference good only for
  // this call. afterFrame_ holds the timer handle so that the destructor can drop it.
  afterFrame_.push_back(kit::processClock().after(kit::Duration::zero(), [self, result] {
    if (self) self->toast(result.message, !result.success, result.semanticId);
  }));
}

void CommonDeviceManagementWidget::handleCloseDialog() {
  QPointer<CommonDeviceManagementWidget> self(this);
  afterFrame_.push_back(kit::processClock().after(kit::Duration::zero(), [self] {
    if (!self || self->window() == nullptr) return;
    // Only this page's own dialog: the delete confirmation, when it is open.
    for (auto* dialog : self->window()->findChildren<appui::NoticeDialog*>()) {
      // The notice may sit several levels below its modal host: the direct parent is tried first,
      // then the loop climbs until it finds a host or runs out of parents.
      auto* host = dynamic_cast<appui::MModalDialog*>(dialog->parentWidget());
      for (QWidget* up = dialog->parentWidget(); host == nullptr && up != nullptr; up = up->parentWidget())
        host = dynamic_cast<appui::MModalDialog*>(up);
      // The message identifier set in showUnbindDialog tells the delete confirmation from other
      // notices in the same window. A host already closed is left alone, and the invalid QVariant
      // closes it without giving a yes.
      if (host != nullptr && !host->isClosed() &&
          dialog->props().messageSemanticIdentifier == std::optional<QString>(QStringLiteral("device.delete.message")))
        host->close(QVariant());
    }
  }));
}

// deviceId is taken by value because it is used after the wait for the answer, when a caller's
// string could be gone.
kit::Task<void> CommonDeviceManagementWidget::showUnbindDialog(QString deviceId) {
  appui::NoticeShowOptions options;
  options.type = appui::NoticeType::warning;
  options.showIcon = true;
  options.showCancel = true;
  options.confirmText = QStringLiteral("confirm");
  options.barrierDismissible = false;
  options.semanticIdentifier = QStringLiteral("device.delete.dialog");
  options.messageSemanticIdentifier = QStringLiteral("device.delete.message");
  options.cancelSemanticIdentifier = QStringLiteral("device.delete.cancel");
  options.confirmSemanticIdentifier = QStringLiteral("device.delete.confirm");
  QPointer<CommonDeviceManagementWidget> self(this);
  auto dialog = appui::NoticeDialog::show(this, QStringLiteral("confirmDeleteDevice"), QStringLiteral("deleteDevice"),
                                          std::move(options));

  // The page can be destroyed while the dialog is open, so self is tested before anything of the
  // page is used. Only an explicit true unbinds: false and no answer at all both end here.
  const std::optional<bool> answer = co_await dialog;
  if (!self || answer != std::optional<bool>(true) || self->controller() == nullptr) co_return;
  auto unbind = self->controller()->unbindDevice(std::move(deviceId));
  co_await unbind;
}

}  // namespace app
