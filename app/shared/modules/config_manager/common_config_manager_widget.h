// The manager-address screen: the address row with its error line, the history
// chips, the "more" toggle with the official-service pop-up and the round confirm
// button, over CommonConfigManagerController. After a successful switch it goes
// back to the login page; closing it without one tells the login page so.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/config_manager/common_config_manager_controller.h"

class QLabel;
class QLineEdit;

namespace kit {
class Navigator;
}

namespace app {

class ManagerConfirmButton;
class ManagerHistoryChips;

struct CommonConfigManagerWidgetProps {
  // Unset members are found in the service locator (tests pass their own).
  CommonConfigManagerServices services;
};

class CommonConfigManagerWidget final : public appbase::BaseView<CommonConfigManagerController> {
 public:
  // Room kept under the address and history for the toggle, pop-up and button.
  static constexpr int kBottomArea = 110;
  static constexpr int kButtonSize = 64;
  static constexpr int kButtonBottom = 22;
  static constexpr int kToggleWidth = 100;
  static constexpr int kPopupMaxWidth = 245;

  explicit CommonConfigManagerWidget(CommonConfigManagerWidgetProps props = {}, QWidget* parent = nullptr);
  ~CommonConfigManagerWidget() override;

  // The shell's manager-address column is 350 wide at most: ask for all of it.
  QSize sizeHint() const override;

  // Back to the login page after a switch: nothing when it is current; pop to it
  // when it was the previous page and is still on the stack; else it alone.
  static void returnToLogin(kit::Navigator& navigator);

  kit::Observable<bool> isPopupOpen{false};
  kit::Observable<QStringList> historyList{QStringList()};
  bool hasSwitched() const { return hasSwitched_; }

  // Parts, for tests and the sheets.
  QLineEdit* addressInput() const { return input_; }
  QLabel* errorLine() const { return errorLine_; }
  QWidget* confirmButton() const;
  QWidget* moreToggle() const { return toggle_; }
  QWidget* popup() const { return popup_; }
  std::vector<QWidget*> historyChips() const;

  void updateHistoryAddresses();
  void handleSwitchSuccess();
  // The confirm button and Enter: the trimmed input, unless empty or switching.
  void submit();
  // The pop-up: the official address, unless switching.
  void submitOfficial();
  void togglePopup();
  // A chip: its address into the input, without submitting.
  void pickHistory(const QString& address);

 protected:
  std::shared_ptr<CommonConfigManagerController> createController() override;
  void buildContent() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void initState();
  void dispose();
  QWidget* buildModuleBody();
  QWidget* buildAddressInputSection();
  QWidget* buildHistoryTitleSection();
  QWidget* buildHistoryAddressesSection();
  QWidget* buildMoreSection();
  QWidget* buildPopupButton();
  QWidget* buildConfirmButton();
  void refreshError();
  void refreshConfirm();
  void refreshPopup();
  void placeBottom();
  void chainFocus();
  void runSetAddress(const QString& address);

  CommonConfigManagerWidgetProps props_;
  bool built_ = false;
  bool hasSwitched_ = false;
  QLineEdit* input_ = nullptr;
  QLabel* errorLine_ = nullptr;
  ManagerHistoryChips* chips_ = nullptr;
  QWidget* bottom_ = nullptr;
  QWidget* toggle_ = nullptr;
  QWidget* popup_ = nullptr;
  ManagerConfirmButton* confirm_ = nullptr;
  std::vector<kit::Subscription> subscriptions_;
};

}  // namespace app
