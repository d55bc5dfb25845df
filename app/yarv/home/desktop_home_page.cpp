/*
 * Turns the selected destination and a set of panel flags into one visible page. Rail clicks, tray
 * clicks and intercepted actions of the embedded screens change destination_ or panels_ and then
 * call rebuildPage, which derives a HomeBody, builds a fresh widget and retires the old one. Rail
 * and tray navigation first asks an open feedback panel whether it may be left. Coroutines that
 * use the page after a wait hold a weak reference to alive_ and check it first. Controllers of
 * embedded screens are plain pointers, set and cleared by the screens' creation and disposal
 * hooks.
 */
#include "app/yarv/home/desktop_home_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/kit/focus_home.h"
#include "app/kit/focus_order.h"
#include "app/kit/locator.h"
#include "app/kit/loop.h"
#include "app/shared/base/ui_action.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/storage/privacy_check_page.h"
#include "app/shared/common/widgets/common_home_nav_bar.h"
#include "app/shared/common/widgets/common_page_top_bar.h"
#include "app/shared/common/widgets/common_wide_page_body.h"
#include "app/shared/common/widgets/nav_tooltip.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/modules/account_setting/common_account_setting_controller.h"
#include "app/shared/modules/account_setting/common_account_setting_widget.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/screen/common_connection_widget.h"
#include "app/shared/modules/device_management/device_management_controller.h"
#include "app/shared/modules/device_management/device_management_widget.h"
#include "app/shared/modules/event_notice/common_event_notice_banner.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/event_notice/common_event_notice_host.h"
#include "app/shared/modules/event_notice/common_event_notice_widget.h"
#include "app/shared/modules/feedback/feedback_panel_widget.h"
#include "app/shared/modules/more_settings/common_more_settings_widget.h"
#include "app/shared/modules/network_space/common_network_space_widget.h"
#include "app/shared/modules/network_space/network_space_entry.h"
#include "app/shared/modules/passkey/common_passkey_list_widget.h"
#include "app/yarv/home/device_header_row.h"
#include "app/yarv/tray/tray_manager_util.h"
#include "app/yarv/tray/tray_menu_item.h"
#include "app/yarv/tray/tray_menu_manager.h"
#include "app/yarv/window/window_manager_util.h"

namespace yarv {

using appbase::UiActionType;
using connection::VpnDisplayState;

// Panels count only under moreSettings; the other destinations ignore the flags. When several
// flags are set the first test wins, so accountSecurity with networkSpace shows networkSpace.
// passkeyList needs accountSecurity as well: on its own it falls through to the plain settings
// page.
HomeBody homeBodyFor(HomeNavDestination destination, const HomePanels& panels) {
  switch (destination) {
    case HomeNavDestination::home:
      return HomeBody::connection;
    case HomeNavDestination::loginDevices:
      return HomeBody::devices;
    case HomeNavDestination::eventNotice:
      return HomeBody::notices;
    case HomeNavDestination::moreSettings:
      break;
  }
  if (panels.networkSpace) return HomeBody::networkSpace;
  if (panels.feedback) return HomeBody::feedback;
  if (panels.accountSecurity) return panels.passkeyList ? HomeBody::passkeyList : HomeBody::accountSecurity;
  return HomeBody::moreSettings;
}

// For example, 1000 gives 416, 300 stays 300, and a window narrower than the rail, say -20 left
// over, gives 0.
int DesktopHomePage::connectionWidth(int available) { return std::clamp(available, 0, kConnectionMaxWidth); }

std::function<QWidget*(HomeBody)>& DesktopHomePage::bodyFactory() {
  static std::function<QWidget*(HomeBody)> factory;
  return factory;
}

// Returns a reference to the static pointer so that the shell can assign it. It is null until
// then, and the page does not own what it points to.
TrayManagerUtil*& DesktopHomePage::trayUtil() {
  static TrayManagerUtil* util = nullptr;
  return util;
}

TrayMenuManager*& DesktopHomePage::trayMenu() {
  static TrayMenuManager* menu = nullptr;
  return menu;
}

namespace {

// Started, not awaited; a failure ends with the task.
void fire(kit::Task<void> task) {
  // Exceptions are dropped here, so a caller that has to react to a failure must await the task
  // instead.
  [](kit::Task<void> t) -> kit::Task<void> {
    try {
      co_await t;
    } catch (...) {
    }
  }(std::move(task));
}

// Identity of the page that installed the current network-space opener. It is only compared with
// `this`, never dereferenced, so a stale address does no harm.
const void*& openerOwner() {
  static const void* owner = nullptr;
  return owner;
}

// Every page but the connection screen sits in the wide page body: at most 416 wide,
// its content 16 in from either side and clear of the bottom, the top bar across it.
QWidget* inPageBody(QWidget* body, QWidget* header = nullptr, std::optional<QColor> background = std::nullopt) {
  common::CommonWidePageBodyProps props;
  props.body = body;
  props.header = header;
  props.background = background;
  auto* page = new common::CommonWidePageBody(std::move(props));
  return page;
}

// The controls under `root` that take Tab, in the window's focus-chain order from `root`.
std::vector<QWidget*> tabControlsUnder(QWidget* root) {
  std::vector<QWidget*> controls;
  // The focus chain is circular, so the walk ends when it comes back to root. Controls outside
  // root can sit between its own and are skipped.
  for (QWidget* w = root->nextInFocusChain(); w != nullptr && w != root; w = w->nextInFocusChain())
    if (root->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) != 0) controls.push_back(w);
  return controls;
}

// Threads the controls under `later` right after those under `first` in the focus chain.
void placeAfterInFocusChain(QWidget* first, QWidget* later) {
  const std::vector<QWidget*> before = tabControlsUnder(first);
  // Without a control under `first` there is nothing to attach to, and Qt's tab order only links
  // widgets of the same window.
  if (before.empty() || first->window() != later->window()) return;
  QWidget* previous = before.back();
  // The list is collected before the loop because setTabOrder rewrites the chain being walked.
  // With a back button in `first` and fields a and b in `later`, the links made are back to a,
  // then a to b.
  for (QWidget* w : tabControlsUnder(later)) {
    QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

}  // namespace

DesktopHomePage::DesktopHomePage(QWidget* parent) : DesktopShellBaseView(parent) {
  setObjectName(QStringLiteral("desktop.home"));
  std::weak_ptr<bool> alive = alive_;
  // The opener is process-wide and replaced by each new home page, so the latest page wins.
  // Recording the owner next to it lets an older page's destructor see that the opener is no
  // longer its own.
  app::NetworkSpaceEntry::opener() = [this, alive]() -> kit::Task<void> {
    if (alive.expired()) co_return;
    co_await openNetworkSpaceFromOutside();
  };
  openerOwner() = this;
  // The shell has to set trayUtil before it constructs the page, or no click handler is installed.
  // The destructor doesn't remove the handler; once the page is gone, the expired weak reference
  // turns a click into a no-op.
  if (auto* util = trayUtil()) {
    util->setOnMenuItemClick([this, alive](const QString& key) {
      if (alive.expired()) return;
      fire(handleTrayMenuClick(key));
    });
  }
}

// page_ is still null if getChild never ran, and deleting null does nothing. The direct delete
// matters because a deferred one would run the disposal hooks after this object is gone.
DesktopHomePage::~DesktopHomePage() {
  *alive_ = false;
  // The destination page's disposal hooks write to this page's members: run them
  // while the members still exist.
  delete page_.data();
  // Cleared only while it is still this page's: a newer home page keeps its own.
  if (app::NetworkSpaceEntry::opener() && openerOwner() == this) app::NetworkSpaceEntry::opener().reset();
}

QWidget* DesktopHomePage::getChild() {
  auto* body = new QWidget;
  row_ = new QHBoxLayout(body);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  common::CommonHomeNavBarProps props;
  props.current = destination_;
  props.onSelect = [this](HomeNavDestination destination) { fire(onNavItemSelected(destination)); };
  if (auto notices = app::CommonEventNoticeController::instance()) props.unreadCount = &notices->unreadCountValue;
  rail_ = new common::CommonHomeNavBar(std::move(props));
  row_->addWidget(rail_);
  if (auto language = app::AppVersionService::instance()) {
    // Only the rail is retranslated here; the current page is not rebuilt on a language change.
    languageWatch_ = language->uiLocale.listen([this](const QLocale&) {
      if (rail_) rail_->retranslate();
    });
  }
  page_ = buildPage();
  row_->addWidget(page_, 1);
  return body;
}

// Call it after changing destination_ or panels_, since it shows whatever body() yields at that
// moment. It does nothing before getChild has created the row.
void DesktopHomePage::rebuildPage() {
  if (row_ == nullptr) return;
  if (rail_ && rail_->current() != destination_) rail_->setCurrent(destination_);
  // A control of the page had the keyboard (a row that opens a panel, a back button):
  // it goes into the new page, not to the rail.
  QWidget* focused = QApplication::focusWidget();
  // Read before the old page is hidden, because hiding a widget takes the focus away from it and
  // the answer would then be false.
  const bool keyboardInPage = page_ && focused != nullptr && page_->isAncestorOf(focused);
  // The request often comes from a control inside this page, such as a back button or an
  // intercepted action. deleteLater lets that callback return before its widget is destroyed, and
  // hiding keeps the old page from showing beside the new one until then.
  if (page_) {
    row_->removeWidget(page_);
    page_->hide();
    page_->deleteLater();
  }
  page_ = buildPage();
  row_->addWidget(page_, 1);
  // An entry exists when the page now shown had earlier opened a panel that has since closed. It
  // is used once: after going from settings to feedback and back, the name stored for moreSettings
  // is taken out and the focus returns to that control.
  const auto opener = openers_.find(body());
  QString returnTo;
  if (opener != openers_.end()) {
    returnTo = opener->second;
    openers_.erase(opener);
  }
  if (keyboardInPage) keyboardIntoPage(returnTo);
}

void DesktopHomePage::keyboardIntoPage(const QString& opener) {
  // The page's controls show on the loop's next turn.
  kit::post([this, alive = std::weak_ptr<bool>(alive_), page = page_, opener] {
    // If another rebuild happened before this turn of the loop, page is no longer page_ and the
    // newer rebuild's own request decides the focus.
    if (alive.expired() || !page || page != page_) return;
    QWidget* focused = QApplication::focusWidget();
    // Focus that has already landed in the new page, for instance by a click, is left where it is.
    if (focused != nullptr && page->isAncestorOf(focused)) return;
    if (focused != nullptr && focused->window() == window() && !isAncestorOf(focused)) return;  // a dialog's
    // Controls are matched by object name because the original widget went with its page. An
    // unnamed, hidden, disabled or non-Tab control is passed over, and the page's default entry is
    // used instead.
    if (!opener.isEmpty()) {
      for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->objectName() == opener && kit::isShownOrComing(w, page) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) != 0) {
          w->setFocus(Qt::OtherFocusReason);
          return;
        }
      }
    }
    // A page that builds its controls once its data is there takes the focus then.
    kit::FocusHome::expectEntry(page);
  });
}

QWidget* DesktopHomePage::withTopBar(const QString& title, std::function<void()> onBack, QWidget* content,
                                     std::optional<QColor> background) {
  common::CommonPageTopBarProps props;
  props.title = title;
  props.onBack = std::move(onBack);
  return inPageBody(content, new common::CommonPageTopBar(std::move(props)), background);
}

QWidget* DesktopHomePage::buildConnectionPage() {
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("home.connection"));
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  std::weak_ptr<bool> alive = alive_;
  app::CommonEventNoticeBanner::Props banner;
  banner.onOpen = [this, alive](const QString& campaignId) {
    if (alive.expired()) return;
    // A notice without its own link opens the notices page at that notice.
    focusedNotice_ = campaignId;
    select(HomeNavDestination::eventNotice);
    rebuildPage();
  };
  auto* noticeHost = new app::CommonEventNoticeHost(new app::CommonEventNoticeBanner(std::move(banner)));
  auto* screen = new connection::CommonConnectionWidget(QMargins(), {}, noticeHost);
  connectionColumn_ = screen;
  // Uses the page's present width; resizeEvent repeats the calculation later. With 500 left beside
  // the rail the column gets 416 and the two stretches share the other 84, which centres it.
  screen->setFixedWidth(connectionWidth(width() - common::CommonHomeNavBar::kWidth));
  layout->addStretch(1);
  layout->addWidget(screen);
  layout->addStretch(1);
  return holder;
}

QWidget* DesktopHomePage::buildPage() {
  const HomeBody shown = body();
  // A factory may return null for a body it doesn't replace, and the real screen is then built.
  if (bodyFactory()) {
    if (QWidget* made = bodyFactory()(shown)) return made;
  }
  switch (shown) {
    case HomeBody::connection:
      return buildConnectionPage();
    case HomeBody::devices: {
      app::CommonDeviceManagementConfig config;
      config.unbindInteraction = app::CommonDeviceManagementUnbindInteraction::iconButton;
      config.listDisplayType = app::CommonDeviceManagementListDisplayType::listView;
      auto* page = new QWidget;
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(10);
      auto* header = new DeviceHeaderRow(page);
      column->addWidget(header);
      auto* devices = new app::CommonDeviceManagementWidget(config);
      // The header row and the device list are siblings that are destroyed one after the other, so
      // the header can already be gone when the list's disposal hook runs. The guarded pointer
      // reads as null in that case.
      QPointer<DeviceHeaderRow> headerRef(header);
      devices->onControllerCreated = [this, headerRef](app::CommonDeviceManagementController& c) {
        deviceController_ = &c;
        if (headerRef) headerRef->setController(&c);
      };
      devices->onControllerDispose = [this, headerRef](app::CommonDeviceManagementController& c) {
        // The old page is deleted late, so a newer device page may already have registered its
        // controller. The comparison keeps the late disposal from clearing that newer pointer.
        if (deviceController_ == &c) deviceController_ = nullptr;
        if (headerRef) headerRef->setController(nullptr);
      };
      column->addWidget(devices, 1);
      return inPageBody(page);
    }
    case HomeBody::notices:
      return withTopBar(i18n::tr(QStringLiteral("eventNoticeTitle")), {},
                        new app::CommonEventNoticeWidget(focusedNotice_), app::CommonEventNoticeWidget::pageColor());
    case HomeBody::moreSettings: {
      auto* settings = new app::CommonMoreSettingsWidget(app::CommonMoreSettingsConfig{});
      // The screen asks for its sub-pages over its action bus, and these interceptors open them as
      // panels of this page. They capture `this`, so the disposal hook below removes the same
      // three again.
      settings->onControllerCreated = [this](app::CommonMoreSettingsController& c) {
        auto& bus = c.uiActionBus();
        bus.intercept(UiActionType::accountSettingNavigateToAccountSecurity, [this](auto&&...) {
          openPanel(HomeBody::accountSecurity);
          return true;
        });
        bus.intercept(UiActionType::moreSettingsNavigateToFeedback, [this](auto&&...) {
          openPanel(HomeBody::feedback);
          return true;
        });
        bus.intercept(UiActionType::moreSettingsNavigateToNetworkSpace, [this](auto&&...) {
          openPanel(HomeBody::networkSpace);
          return true;
        });
      };
      settings->onControllerDispose = [](app::CommonMoreSettingsController& c) {
        auto& bus = c.uiActionBus();
        bus.removeInterceptor(UiActionType::accountSettingNavigateToAccountSecurity);
        bus.removeInterceptor(UiActionType::moreSettingsNavigateToFeedback);
        bus.removeInterceptor(UiActionType::moreSettingsNavigateToNetworkSpace);
      };
      return inPageBody(settings);
    }
    case HomeBody::accountSecurity: {
      auto* account = new app::CommonAccountSettingWidget(app::CommonAccountSettingConfig{});
      // Keeps the controller so that refetchAccount can reload the user's data, and routes the
      // passkey entry to a panel. accountSecurity stays set while the passkey list is open, which
      // is why going back from the list lands here.
      account->onControllerCreated = [this](app::CommonAccountSettingController& c) {
        accountController_ = &c;
        c.uiActionBus().intercept(UiActionType::accountSettingNavigateToPasskeyList, [this](auto&&...) {
          openPanel(HomeBody::passkeyList);
          return true;
        });
      };
      account->onControllerDispose = [this](app::CommonAccountSettingController& c) {
        c.uiActionBus().removeInterceptor(UiActionType::accountSettingNavigateToPasskeyList);
        if (accountController_ == &c) accountController_ = nullptr;
      };
      // Going back clears passkeyList too. If it stayed set, the next opening of account security
      // would go straight to the passkey list.
      return withTopBar(i18n::tr(QStringLiteral("accountSecurity")),
                        [this] {
                          panels_.accountSecurity = false;
                          panels_.passkeyList = false;
                          rebuildPage();
                        },
                        account);
    }
    case HomeBody::passkeyList:
      return withTopBar(i18n::tr(QStringLiteral("passkey")),
                        [this] {
                          panels_.passkeyList = false;
                          rebuildPage();
                        },
                        new app::CommonPasskeyListWidget);
    case HomeBody::feedback: {
      auto* panel = new app::FeedbackPanelWidget;
      // Dropping the leave check together with the flag means that later navigation isn't held up
      // by a panel that has closed.
      panel->onClose = [this] {
        panels_.feedback = false;
        leaveCheck_ = nullptr;
        rebuildPage();
      };
      panel->registerCanExit = [this](app::FeedbackLeaveCheck check) { leaveCheck_ = std::move(check); };
      // The bar sits in a holder of its own, so the bar the panel asks for replaces it in place.
      auto* holder = new QWidget;
      auto* layout = new QVBoxLayout(holder);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(0);
      auto header = panel->header;
      // Builds a bar from the header value published at the time of the call; with no value the
      // bar stays without title, back action or trailing widget. onBack is copied into the new bar
      // because the published value can change while that bar is still in use.
      auto makeBar = [header]() {
        common::CommonPageTopBarProps props;
        if (const auto& shown = header->value()) {
          props.title = shown->title;
          if (shown->onBack) props.onBack = [back = shown->onBack] { fire(back()); };
          if (shown->rightAction) props.trailing = app::makeFeedbackPanelRightAction(*shown->rightAction);
        }
        return new common::CommonPageTopBar(std::move(props));
      };
      auto* bar = makeBar();
      layout->addWidget(bar);
      // The bar follows what the panel publishes. The bar shown is kept outside the
      // listener: the observable calls a copy of it, so a captured one would stay the
      // first bar and every later bar would be stacked above the others.
      auto current = std::make_shared<QPointer<QWidget>>(bar);
      QPointer<QWidget> panelRef(panel);
      // The listener holds a plain pointer to the holder's layout, so it must not outlive the
      // holder. The subscription is therefore shared with the destroyed handler below, which ends
      // it.
      auto subscription = std::make_shared<kit::Subscription>(
          header->listen([layout, makeBar, current, panelRef](const auto&) {
            auto* next = makeBar();
            if (*current) {
              layout->replaceWidget(*current, next);
              (*current)->deleteLater();
            } else {
              layout->insertWidget(0, next);
            }
            *current = next;
            // A new bar joins the end of the focus chain: the panel's controls follow it again, as shown.
            if (panelRef) placeAfterInFocusChain(next, panelRef);
          }));
      QObject::connect(holder, &QObject::destroyed, [subscription]() mutable { subscription.reset(); });
      // The keyboard starts on the bar's back button, as on the other pages, also
      // when the bar comes after the form.
      QWidget* body = inPageBody(panel, holder);
      kit::setFocusEntry(body, holder);
      return body;
    }
    case HomeBody::networkSpace:
      return withTopBar(i18n::tr(QStringLiteral("networkSpace")),
                        [this] {
                          panels_.networkSpace = false;
                          rebuildPage();
                        },
                        new app::CommonNetworkSpaceWidget, app::CommonNetworkSpaceWidget::pageColor());
  }
  // Not reached for the enumerators listed above. It ensures that callers get a widget to place in
  // the row for any other value too.
  return new QWidget;
}

void DesktopHomePage::resizeEvent(QResizeEvent* event) {
  DesktopShellBaseView::resizeEvent(event);
  // connectionColumn_ is a guarded pointer and becomes null once the connection page is deleted,
  // so resizing on other destinations changes nothing here.
  if (connectionColumn_) connectionColumn_->setFixedWidth(connectionWidth(event->size().width() - common::CommonHomeNavBar::kWidth));
}

void DesktopHomePage::select(HomeNavDestination destination) { destination_ = destination; }

void DesktopHomePage::refetchAccount() {
  if (accountController_) fire(accountController_->refreshUserInfo());
}

void DesktopHomePage::openPanel(HomeBody panel) {
  QWidget* focused = QApplication::focusWidget();
  // Stored under the page that is showing now, so it has to happen before a flag changes body().
  // Opening the passkey list from account security files the row's name under accountSecurity,
  // where rebuildPage finds it when the list closes.
  if (page_ && focused != nullptr && page_->isAncestorOf(focused)) openers_[body()] = focused->objectName();
  switch (panel) {
    case HomeBody::accountSecurity:
      panels_.accountSecurity = true;
      rebuildPage();
      // Comes after the rebuild so that a controller the new page has registered by then gets
      // refreshed. Without a registered controller it does nothing.
      refetchAccount();
      return;
    case HomeBody::passkeyList:
      panels_.passkeyList = true;
      break;
    case HomeBody::feedback:
      panels_.feedback = true;
      break;
    case HomeBody::networkSpace:
      panels_.networkSpace = true;
      break;
    default:
      return;
  }
  rebuildPage();
}

// True means navigation may go on. The flag is tested first, so a check left over from a panel
// closed by navigation is not asked again.
kit::Task<bool> DesktopHomePage::canLeaveFeedbackPanel() {
  if (!panels_.feedback || !leaveCheck_) co_return true;
  // The coroutine keeps its own copy because onClose can reset leaveCheck_ while the answer is
  // pending.
  auto check = leaveCheck_;
  co_return co_await check();
}

// Runs after the rebuild. The account is refetched for every destination, home also refreshes
// network and node data, and the device list reloads only if its controller is registered. Notices
// and more settings get nothing beyond the account.
void DesktopHomePage::refreshOnPageChange(HomeNavDestination destination) {
  refetchAccount();
  auto& locator = kit::Locator::instance();
  if (destination == HomeNavDestination::home) {
    if (auto controller = locator.find<connection::VpnConnectionController>()) {
      fire(controller->refreshNetworkAndNodeSilently("desktop_home_page_entered"));
    }
  } else if (destination == HomeNavDestination::loginDevices && deviceController_) {
    fire(deviceController_->refreshDeviceList());
  }
}

kit::Task<void> DesktopHomePage::onNavItemSelected(HomeNavDestination destination) {
  // Taken before the wait, because the page can be destroyed while the feedback panel is deciding;
  // `this` may only be used again once the reference proves still valid.
  std::weak_ptr<bool> alive = alive_;
  const bool mayLeave = co_await canLeaveFeedbackPanel();
  if (!mayLeave || alive.expired()) co_return;
  focusedNotice_.reset();
  // Selecting the current destination again acts as a way back to its first page: with account
  // security open, choosing more settings shows the settings list. No data is refreshed in this
  // case.
  if (destination == destination_) {
    closeAllPanels();
    rebuildPage();
    co_return;
  }
  select(destination);
  closeAllPanels();
  rebuildPage();
  refreshOnPageChange(destination);
}

// Differs from a rail click in that it refreshes even when the destination is already showing, and
// it leaves focusedNotice_ as it is.
kit::Task<void> DesktopHomePage::openPageFromTray(HomeNavDestination destination) {
  std::weak_ptr<bool> alive = alive_;
  const bool mayLeave = co_await canLeaveFeedbackPanel();
  if (!mayLeave || alive.expired()) co_return;
  select(destination);
  closeAllPanels();
  rebuildPage();
  refreshOnPageChange(destination);
}

kit::Task<void> DesktopHomePage::openAccountSecurityFromTray() {
  std::weak_ptr<bool> alive = alive_;
  const bool mayLeave = co_await canLeaveFeedbackPanel();
  if (!mayLeave || alive.expired()) co_return;
  select(HomeNavDestination::moreSettings);
  closeAllPanels();
  // Set after closeAllPanels, which clears every flag and would undo it.
  panels_.accountSecurity = true;
  rebuildPage();
  refetchAccount();
}

kit::Task<bool> DesktopHomePage::openNetworkSpaceFromOutside() {
  std::weak_ptr<bool> alive = alive_;
  co_await WindowManagerUtil::instance().showAndActivateWindow();
  // An open feedback panel is not asked here: the request is refused with false, and the panel
  // stays open with its contents. The same answer is given when the page has gone or is not
  // mounted once the window is up.
  if (alive.expired() || !isMounted() || panels_.feedback) co_return false;
  const bool elsewhere = destination_ != HomeNavDestination::moreSettings;
  select(HomeNavDestination::moreSettings);
  panels_.accountSecurity = false;
  panels_.passkeyList = false;
  panels_.networkSpace = true;
  rebuildPage();
  // Arriving from another destination refreshes as normal navigation does; switching panels within
  // more settings does not.
  if (elsewhere) refreshOnPageChange(HomeNavDestination::moreSettings);
  co_return true;
}

// The key is taken by value because the coroutine can outlive the string that the tray's callback
// passed by reference.
kit::Task<void> DesktopHomePage::handleTrayMenuClick(QString key) {
  std::weak_ptr<bool> alive = alive_;
  switch (trayMenuKeyFromValue(key)) {
    case TrayMenuKey::systemProxy: {
      auto controller = kit::Locator::instance().find<connection::VpnConnectionController>();
      TrayManagerUtil* util = trayUtil();
      if (!controller || !util) co_return;
      const VpnDisplayState state = controller->vpnDisplayState.value();
      // Any state other than idle or disconnected, including a connection still being set up,
      // makes the click a disconnect. This branch uses no members of the page, only locals and the
      // static tray pointers, so it needs no alive check after its waits.
      if (state == VpnDisplayState::idle || state == VpnDisplayState::disconnected) {
        const bool hasNetwork = controller->selectedNetwork.value().has_value();
        // The tray shows "connecting" ahead of the real state only if a network is selected.
        // userConnect is called either way, and the temporary state is cleared afterwards in both
        // cases.
        if (hasNetwork) co_await util->showTemporaryStatusHeaderState(VpnDisplayState::connecting);
        bool connected = false;
        std::exception_ptr failure;
        try {
          connected = co_await controller->userConnect();
        } catch (...) {
          // The failure is stored because C++ doesn't allow co_await inside a catch handler. This
          // way the temporary header is cleared on success and on failure alike, and a failure
          // then skips the menu refresh.
          failure = std::current_exception();
        }
        co_await util->clearTemporaryStatusHeaderState();
        if (failure) co_return;
        if (!connected && trayMenu()) co_await trayMenu()->refreshMenu(false, true);
      } else {
        co_await util->showTemporaryStatusHeaderState(VpnDisplayState::disconnecting);
        std::exception_ptr failure;
        try {
          co_await controller->userDisconnect();
        } catch (...) {
          failure = std::current_exception();
        }
        co_await util->clearTemporaryStatusHeaderState();
        if (failure) co_return;
      }
      co_await util->refreshMenuAfterAction();
      co_return;
    }
    case TrayMenuKey::accountSettings:
      co_await WindowManagerUtil::instance().showAndActivateWindow();
      // Showing the window is a wait during which the page can disappear, so the reference is
      // checked before a member function is called.
      if (!alive.expired()) co_await openAccountSecurityFromTray();
      co_return;
    case TrayMenuKey::openMain:
      co_await WindowManagerUtil::instance().showAndActivateWindow();
      co_return;
    case TrayMenuKey::moreSettings:
      co_await WindowManagerUtil::instance().showAndActivateWindow();
      if (!alive.expired()) co_await openPageFromTray(HomeNavDestination::moreSettings);
      co_return;
    case TrayMenuKey::privacyCheck:
      app::urlLauncher().open(app::PrivacyCheckPage::address());
      co_return;
    case TrayMenuKey::exit:
      if (trayMenu()) co_await trayMenu()->handleExitApp();
      co_return;
    // These keys need no action from the page, and text that maps to no known key is ignored in
    // the same way.
    case TrayMenuKey::networkSelection:
    case TrayMenuKey::nodeSelection:
    case TrayMenuKey::unknown:
      co_return;
  }
}

}  // namespace yarv
