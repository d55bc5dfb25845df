/*
 * Brings up the desktop application around a window and its stacked pages: tray, lifecycle
 * handling, translations for Qt's own controls, window frame and routes. start() builds these in a
 * fixed order; afterwards the work is driven by the event filter on the application and by
 * subscriptions to lifecycle, tray status and locale. Coroutines that nobody waits for go through
 * fire(), and the shared alive_ flag lets late callbacks notice that the object has gone.
 */
#include "app/yarv/app_root/my_app.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <QStackedWidget>
#include <QUrl>
#include <QWidget>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/common/ui/context/app_lifecycle.h"
#include "app/shared/common/ui/window_shape/opaque_window_shaper.h"
#include "app/kit/window_outline.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "app/shared/modules/network_space/network_space_entry.h"
#include "app/shared/net/errors/error_toasts.h"
#include "app/yarv/app_root/app_pages.h"
#include "app/yarv/home/desktop_home_page.h"
#include "app/yarv/tray/qt_tray_facility.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/tray/tray_manager_util.h"
#include "app/yarv/tray/tray_menu_manager.h"
#include "app/yarv/tray/tray_wiring.h"
#include "app/yarv/window/window_border.h"
#include "platform/compositor/compositor_watch.h"
#include "platform/compositor/window_cutter.h"

namespace yarv {

namespace {

// Runs a task whose end nobody waits for; an exception stops in the empty catch and leaves no
// trace. The task is passed as a parameter because parameters live in the coroutine's frame,
// whereas a capture would belong to the temporary lambda and dangle after the first suspension.
void fire(kit::Task<void> task) {
  [](kit::Task<void> t) -> kit::Task<void> {
    try {
      co_await t;
    } catch (...) {
    }
  }(std::move(task));
}

void errorToast(const QString& text, const QString& id) {
  if (auto* sink = neterrors::ErrorToasts::sink()) sink->showErrorToast(text, id);
}

}  // namespace

void MyApp::translateQtControls() {
  if (!qApp) return;
  if (!qtTranslator_) {
    qtTranslator_ = std::make_unique<QTranslator>();
  } else {
    // The one translator is reused for each language. Taking it off first means that a failed load
    // leaves Qt's controls with their built-in source texts, not with the previous language.
    QCoreApplication::removeTranslator(qtTranslator_.get());
  }
  auto language = app::AppVersionService::instance();
  // Without the language service the controls get Chinese (China).
  const QLocale locale = language ? language->uiLocale.value() : QLocale(QLocale::Chinese, QLocale::China);
  if (qtTranslator_->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qtTranslator_.get());
  }
  // Every widget hears of the new language, also when Qt has no table for it: the
  // names that screen readers say of controls that outlive the page follow it.
  QCoreApplication::postEvent(qApp, new QEvent(QEvent::LanguageChange));
}

MyApp::MyApp(QWidget* window, QStackedWidget* host, MyAppParts parts)
    : window_(window), host_(host), parts_(parts), navigator_(std::make_unique<kit::Navigator>(host)) {}

MyApp::~MyApp() {
  *alive_ = false;
  // The shaper was built on the compositor watch and the cutter, so it goes while both still
  // exist.
  shaper_.reset();
  // The static pointers are cleared just when they still point at this object's tray, so another
  // instance that has set its own keeps them.
  if (DesktopHomePage::trayUtil() == util_.get()) DesktopHomePage::trayUtil() = nullptr;
  if (DesktopHomePage::trayMenu() == menu_.get()) DesktopHomePage::trayMenu() = nullptr;
  // The observer is a static that outlives this navigator, so the link between them is cut by
  // hand.
  navigator_->removeObserver(&AppPages::observer());
  if (appui::rootNavigator() == navigator_.get()) appui::setRootNavigator(nullptr, nullptr);
  if (qApp) qApp->removeEventFilter(this);
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
}

void MyApp::start() {
  // 1. The application's lifecycle and the desktop's appearance.
  appui::followQtApplicationState();
  // Each known state other than resumed counts as background and stops the polling. The lambda
  // needs no object, as onLifecycle() is static.
  lifecycle_ = appui::appLifecycle().listen([](appui::AppLifecycleState state) {
    if (state == appui::AppLifecycleState::unknown) return;
    onLifecycle(state == appui::AppLifecycleState::resumed);
  });
  // Installed on the application, the filter sees the events of child widgets too, which the
  // first-paint test needs. With no window no paint could match, so afterFirstFrame() is then
  // called directly.
  if (qApp) qApp->installEventFilter(this);
  // 2. The invitation hand-over, once the window has drawn its first frame.
  if (!window_) afterFirstFrame();

  // 3. The tray menu.
  menu_ = std::make_unique<TrayMenuManager>(trayMenuDepsFromRegistry());
  // A facility from the caller is borrowed and must outlive this object; ownFacility_ is filled
  // when none was given. The compositor watch below follows the same pattern.
  TrayFacility* facility = parts_.trayFacility;
  if (facility == nullptr) {
    ownFacility_ = std::make_unique<QtTrayFacility>();
    facility = ownFacility_.get();
  }
  TrayActions actions;
  if (parts_.messenger) actions = trayActionsForDesktop(*parts_.messenger);
  // The tray util takes references to the menu and the facility, so both must exist first; the
  // menu then gets its pointer back through init(). util_ is declared after both owners and is
  // therefore destroyed before them.
  util_ = std::make_unique<TrayManagerUtil>(*menu_, *facility, std::move(actions));
  menu_->init(util_.get());
  trayReady_ = true;
  DesktopHomePage::trayUtil() = util_.get();
  DesktopHomePage::trayMenu() = menu_.get();

  // 4. The tray itself, not awaited.
  fire(initTray());

  // Qt's own controls (standard buttons, context menus) in the user's language.
  translateQtControls();
  if (auto language = app::AppVersionService::instance()) {
    localeWatch_ = language->uiLocale.listen([this](const QLocale&) { translateQtControls(); });
  }

  // Every page inside the window's rounded frame; the window cut to it while no
  // compositor blends its clear corners.
  frameThePages();
  platform::CompositorWatch* compositor = parts_.compositor;
  if (compositor == nullptr) {
    ownCompositor_ = platform::makeDisplayCompositorWatch();
    compositor = ownCompositor_.get();
  }
  cutter_ = platform::makeDisplayWindowCutter();
  shaper_ = std::make_unique<appui::OpaqueWindowShaper>(*compositor, *cutter_);

  // The window's routes.
  AppPages::useSharedScreens();
  AppPages::define(*navigator_);
  // The factories, routes and observer are in place before replaceAll(), so the splash page finds
  // its body and the observer is listening when the first route comes.
  navigator_->addObserver(&AppPages::observer());
  appui::setRootNavigator(navigator_.get(), window_);
  if (window_) window_->setWindowTitle(i18n::tr(QStringLiteral("appName")));
  auto first = navigator_->replaceAll(QStringLiteral("/splash"));
  (void)first;
}

void MyApp::frameThePages() {
  QWidget* parent = host_ != nullptr ? host_->parentWidget() : nullptr;
  auto* layout = parent != nullptr ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
  if (layout == nullptr) {
    app::logUtil().error(QStringLiteral("pages left without the window frame: their view is not in a box layout"));
    return;
  }
  // The stack moves into the frame, which takes its place in the window.
  const int at = layout->indexOf(host_);
  // The index is read before this line because the frame takes the stack out of the layout. With
  // the stack at index 1, below a title bar at 0, the frame goes in at 1 too.
  auto* frame = new WindowBorder(host_, parent);
  layout->insertWidget(at, frame);
  if (window_ != nullptr) kit::setWindowOutline(window_, {QMargins(), WindowBorder::kOuterRadius});
}

kit::Task<void> MyApp::initTray() {
  std::weak_ptr<bool> alive = alive_;
  auto& locator = kit::Locator::instance();
  auto tray = locator.find<TrayController>();
  auto controller = locator.find<connection::VpnConnectionController>();
  // Without a connection controller the tray starts with the idle icon.
  const auto state = controller ? controller->vpnDisplayState.value() : connection::VpnDisplayState::idle;
  const QString icon = menu_->getCurrentTrayIconPath(state);
  util_->init(icon, menu_->buildMenu());
  // Without a tray controller the icon and menu are still shown, but no user status updates them.
  if (alive.expired() || !tray) co_return;
  trayStatus_ = tray->status.listen([this, alive](UserStatus) {
    if (alive.expired()) return;
    fire(menu_->updateIcon());
    auto refreshing = menu_->refreshMenu();
    (void)refreshing;
  });
  co_return;
}

// Resuming refreshes network data if stale and starts the polling; leaving the foreground stops
// it. Before the controller is registered, a state change has no effect.
void MyApp::onLifecycle(bool resumed) {
  auto& locator = kit::Locator::instance();
  if (!locator.isRegistered<connection::VpnConnectionController>()) return;
  auto controller = locator.find<connection::VpnConnectionController>();
  if (resumed) {
    fire(controller->refreshNetworkAndNodeIfStale("desktop_app_resumed"));
    controller->startForegroundAvailabilityPolling();
  } else {
    controller->stopForegroundAvailabilityPolling();
  }
}

void MyApp::afterFirstFrame() {
  // Paints keep arriving, and start() may call this directly, so the flag lets the first call
  // through and turns the rest away.
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The turn after the paint, so no invitation starts inside it.
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired() || invitationsReady_) return;
    invitationsReady_ = true;
    // The three callbacks are static members, so the coordinator keeps no pointer to this object.
    app::InvitationHandoverCoordinator::instance().initialize(&MyApp::openSpaceInManager, &MyApp::refreshAfterJoin,
                                                              &MyApp::showInvitationError);
  });
}

kit::Task<void> MyApp::showInvitationError(QString text) {
  errorToast(text, QStringLiteral("invitation.domain-mismatch"));
  co_return;
}

void MyApp::onAppearanceChanged() {
  // The event filter is installed before the tray is built, so a palette change can arrive while
  // there is no menu yet.
  if (!trayReady_ || !menu_) return;
  fire(menu_->updateIcon());
}

bool MyApp::eventFilter(QObject* watched, QEvent* event) {
  // Qt 6.4 has no colour-scheme signal: a palette change stands for light or dark.
  if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) onAppearanceChanged();
  // The flag is tested first because this runs for the application's whole event traffic. The
  // filter sees the paint before the widget handles it, which is why the follow-up waits for a
  // later turn. watched may be any QObject, so the cast needs isWidgetType() ahead of it, and
  // window() lets a child's paint count.
  if (!firstFrameSeen_ && event->type() == QEvent::Paint && window_ && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == window_) {
    afterFirstFrame();
  }
  return QObject::eventFilter(watched, event);
}

kit::Task<void> MyApp::openSpaceInManager(QString spaceId) {
  if (spaceId.isEmpty()) co_return;
  // The application's launcher answers whether an application took the address.
  auto launch = [](const QUrl& address) -> kit::Task<bool> { co_return app::urlLauncher().open(address); };
  // An empty optional means success; otherwise it carries the text to show.
  const std::optional<QString> error = co_await app::NetworkSpaceEntry::openSpaceInManager(spaceId, launch);
  if (error) errorToast(*error, QStringLiteral("invitation.open-space-failed"));
}

kit::Task<void> MyApp::refreshAfterJoin(QString spaceId) {
  (void)spaceId;
  // The list of spaces is refreshed before the network and node data. The controller is looked up
  // after this wait, so its state at that moment counts.
  co_await app::NetworkSpaceEntry::refreshSpaces();
  auto& locator = kit::Locator::instance();
  if (!locator.isRegistered<connection::VpnConnectionController>()) co_return;
  co_await locator.find<connection::VpnConnectionController>()->refreshNetworkAndNodeSilently("invitation_redeemed");
}

}  // namespace yarv
