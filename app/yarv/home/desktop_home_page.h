// The "/home" page: the navigation rail beside the page of the selected
// destination (connection, devices, notices, more settings with its panels), the
// tray's menu actions and the network-space opener of the invitation flow.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/common/widgets/home_nav_destination.h"
#include "app/yarv/home/desktop_home_controller.h"
#include "app/yarv/pages/desktop_shell_base_view.h"

class QHBoxLayout;

namespace app {
class CommonAccountSettingController;
class CommonDeviceManagementController;
}  // namespace app

namespace common {
class CommonHomeNavBar;
}

namespace yarv {
class TrayManagerUtil;
class TrayMenuManager;
}

namespace yarv {

using common::HomeNavDestination;

struct HomePanels {
  bool accountSecurity = false;
  bool passkeyList = false;
  bool feedback = false;
  bool networkSpace = false;
  bool any() const { return accountSecurity || passkeyList || feedback || networkSpace; }
};

// What the body shows for a destination and its open panels, in precedence order.
enum class HomeBody { connection, devices, notices, moreSettings, accountSecurity, passkeyList, feedback, networkSpace };
HomeBody homeBodyFor(HomeNavDestination destination, const HomePanels& panels);

class DesktopHomePage final : public DesktopShellBaseView<DesktopHomeController> {
 public:
  static constexpr int kConnectionMaxWidth = 416;
  // The connection view's width for the available width: capped, never negative.
  static int connectionWidth(int available);

  explicit DesktopHomePage(QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  HomeNavDestination destination() const { return destination_; }
  const HomePanels& panels() const { return panels_; }
  HomeBody body() const { return homeBodyFor(destination_, panels_); }
  const std::optional<QString>& focusedNotice() const { return focusedNotice_; }
  QWidget* destinationPage() const { return page_; }

  kit::Task<void> onNavItemSelected(HomeNavDestination destination);
  kit::Task<void> openPageFromTray(HomeNavDestination destination);
  kit::Task<void> openAccountSecurityFromTray();
  kit::Task<bool> openNetworkSpaceFromOutside();
  kit::Task<bool> canLeaveFeedbackPanel();
  void refreshOnPageChange(HomeNavDestination destination);
  // The tray's menu click, by key text.
  kit::Task<void> handleTrayMenuClick(QString key);

  // Seams for the page's own tests; unset: the real screens and services.
  static std::function<QWidget*(HomeBody)>& bodyFactory();
  // The feedback panel's leave check, as the panel hands it over.
  void setFeedbackLeaveCheck(std::function<kit::Task<bool>()> check) { leaveCheck_ = std::move(check); }
  // Opens a panel as the screens' intercepted actions do.
  void openPanel(HomeBody panel);
  // The tray the page's menu handler drives; set by the shell.
  static TrayManagerUtil*& trayUtil();
  static TrayMenuManager*& trayMenu();

 protected:
  QWidget* getChild() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void select(HomeNavDestination destination);
  void closeAllPanels() {
    panels_ = {};
    openers_.clear();
  }
  void rebuildPage();
  // After a rebuild that took the keyboard from the page: the control that opened the
  // panel now closed, else the new page's start.
  void keyboardIntoPage(const QString& opener);
  QWidget* buildPage();
  QWidget* buildConnectionPage();
  QWidget* withTopBar(const QString& title, std::function<void()> onBack, QWidget* content,
                      std::optional<QColor> background = std::nullopt);
  void refetchAccount();

  HomeNavDestination destination_ = HomeNavDestination::home;
  HomePanels panels_;
  std::optional<QString> focusedNotice_;
  std::function<kit::Task<bool>()> leaveCheck_;
  app::CommonAccountSettingController* accountController_ = nullptr;
  app::CommonDeviceManagementController* deviceController_ = nullptr;
  common::CommonHomeNavBar* rail_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QPointer<QWidget> page_;
  // Per page that opened a panel, the identifier of the control that opened it.
  std::map<HomeBody, QString> openers_;
  QPointer<QWidget> connectionColumn_;
  kit::Subscription languageWatch_;  // the rail's texts follow the language
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
