/*
 * Binds route names to page builders and fills the thin pages with the shared splash, login, MFA
 * and config manager widgets. routes() holds the names and transitions, define() joins them with
 * builders on a navigator, and useSharedScreens() sets the body factories of the pages. A
 * navigator with observer() attached reports its stack changes there, and these edit the one
 * process-wide list behind history(). MyApp::start() sets the factories, defines the routes and
 * attaches the observer before it opens "/splash".
 */
#include "app/yarv/app_root/app_pages.h"

#include <QVBoxLayout>

#include <map>

#include "app/kit/loop.h"
#include "app/kit/navigator.h"
#include "app/shared/common/debug/dialog_gallery_page.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/modules/config_manager/common_config_manager_widget.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/modules/event_notice/common_event_notice_banner.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/mfa_forced/common_forced_mfa_widget.h"
#include "app/shared/modules/splash/common_splash_widget.h"
#include "app/yarv/home/desktop_home_page.h"
#include "app/yarv/pages/desktop_pages.h"

namespace yarv {

namespace {

// Hosts a shared screen in a thin page; the content width caps the screen's width.
class SharedScreenHost : public HostedScreen {
 public:
  // The layout makes the host the screen's parent, so Qt deletes the screen with the host and
  // screen_ can stay a plain pointer. AlignHCenter centres the screen at its own width instead of
  // stretching it over the page.
  explicit SharedScreenHost(QWidget* screen) : screen_(screen) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen, 0, Qt::AlignHCenter);
  }
  void setContentWidth(int width) override {
    // The width is fixed, not just limited: 360 makes the screen exactly 360 px wide. Zero or a
    // negative width leaves the last width in force, since a fixed width of 0 would make the
    // screen vanish.
    if (width > 0) screen_->setFixedWidth(width);
  }

 private:
  QWidget* screen_;
};

// The sign-in screen: ready once its first connection to the manager has ended and
// the notices that connection set off have come, so the page first shows the
// methods and the banner it keeps.
class LoginScreenHost final : public SharedScreenHost {
 public:
  explicit LoginScreenHost(app::CommonLoginWidget* screen) : SharedScreenHost(screen) {}
  kit::Observable<bool>* ready() override { return &ready_; }

  void watch(app::CommonLoginController& controller) {
    notices_ = app::CommonEventNoticeController::instance();
    connected_ = &controller.initialConnectionDone;
    connectedWatch_ = connected_->listen([this](bool) { check(); });
    noticesWatch_ = notices_->loading.listen([this](bool) { check(); });
    // Both conditions may hold before the listeners are attached, and then no later change would
    // come to trigger them.
    check();
  }

 private:
  void check() {
    // With the connection done but notices still loading this returns, and the later change of
    // loading to false gets through. The ready_ test keeps a finished host from starting over.
    if (ready_.value() || !connected_->value() || notices_->loading.value()) return;
    // Both watches end before the post, so a further change of either value cannot queue a second
    // one.
    connectedWatch_.cancel();
    noticesWatch_.cancel();
    // On the next turn: the screen's rebuilds for what just came run first.
    kit::post([this] { ready_.set(true); }, this);
  }

  kit::Observable<bool> ready_{false};
  std::shared_ptr<app::CommonEventNoticeController> notices_;
  kit::Observable<bool>* connected_ = nullptr;
  // Members are destroyed in reverse order, so both watches go before notices_ and ready_, which
  // their callbacks use.
  kit::Subscription connectedWatch_;
  kit::Subscription noticesWatch_;
};

}  // namespace

void RouteObservers::didPush(const QString& route, const QString&) {
  if (!route.isEmpty()) AppPages::history().append(route);
}

void RouteObservers::didPop(const QString& route, const QString&) { AppPages::history().removeOne(route); }

void RouteObservers::didRemove(const QString& route, const QString&) { AppPages::history().removeOne(route); }

// An entry after the first is overwritten in place; index 0 and a name that is not found (-1) both
// lead to an append. From "/splash", "/home", replacing "/home" with "/login" gives "/splash",
// "/login", while replacing "/splash" gives "/splash", "/home", "/login". An empty new name
// changes nothing.
void RouteObservers::didReplace(const QString& newRoute, const QString& oldRoute) {
  QStringList& history = AppPages::history();
  const qsizetype at = oldRoute.isEmpty() ? -1 : history.indexOf(oldRoute);
  if (newRoute.isEmpty()) return;
  if (at > 0) {
    history[at] = newRoute;
  } else {
    history.append(newRoute);
  }
}

RouteObservers& AppPages::observer() {
  static RouteObservers instance;
  return instance;
}

QStringList& AppPages::history() {
  static QStringList names;
  return names;
}

const std::vector<AppRoute>& AppPages::routes() {
  static const std::vector<AppRoute> table = {
      {QStringLiteral("/splash"), false},         {QStringLiteral("/test"), false},
      {QStringLiteral("/login"), false},          {QStringLiteral("/home"), false},
      {QStringLiteral("/config_manager"), true}, {QStringLiteral("/mfa"), true},
  };
  return table;
}

void AppPages::define(kit::Navigator& navigator) {
  std::map<QString, kit::Navigator::Builder> builders;
  builders[QStringLiteral("/splash")] = [](const QVariant&) { return new DesktopSplashPage; };
  builders[QStringLiteral("/test")] = [](const QVariant&) { return new app::DialogGalleryPage; };
  builders[QStringLiteral("/login")] = [](const QVariant&) { return new DesktopLoginPage; };
  builders[QStringLiteral("/home")] = [](const QVariant&) { return new DesktopHomePage; };
  builders[QStringLiteral("/config_manager")] = [](const QVariant&) { return new DesktopConfigManagerPage; };
  builders[QStringLiteral("/mfa")] = [](const QVariant& argument) { return new DesktopForcedMfaPage(argument); };
  for (const AppRoute& route : routes()) {
    // at() throws std::out_of_range for a name without a builder, so a route added to the table
    // needs one above as well.
    navigator.define(route.name, builders.at(route.name),
                     route.instant ? kit::RouteTransition::instant : kit::RouteTransition::crossFade);
  }
}

void AppPages::useSharedScreens() {
  DesktopSplashPage::bodyFactory() = [](const DesktopSplashOptions& options) -> HostedScreen* {
    app::CommonSplashConfig config;
    config.delay = options.delay;
    config.loginRoute = options.loginRoute;
    config.homeRoute = options.homeRoute;
    return new SharedScreenHost(new app::CommonSplashWidget(config));
  };
  DesktopLoginPage::bodyFactory() = [](const DesktopLoginOptions& options) -> HostedScreen* {
    app::CommonLoginWidgetProps props;
    props.config = options.config;
    props.invitationCode = options.invitationCode;
    // The manager's notices, fetched at once and whenever its login methods change.
    props.eventNoticeBanner = [] {
      app::CommonEventNoticeBanner::Props banner;
      banner.isLoginPage = true;
      return new app::CommonEventNoticeBanner(std::move(banner));
    };
    auto* screen = new app::CommonLoginWidget(std::move(props));
    auto* host = new LoginScreenHost(screen);
    // The created hook is copied into the lambda because options is a reference that may be gone
    // when the controller appears. The host starts watching before the caller's hook gets the
    // controller.
    screen->onControllerCreated = [host, created = options.onControllerCreated](app::CommonLoginController& c) {
      host->watch(c);
      if (created) created(c);
    };
    screen->onControllerDispose = options.onControllerDispose;
    return host;
  };
  DesktopForcedMfaPage::bodyFactory() = [](app::ForcedMfaMode mode) -> HostedScreen* {
    app::CommonForcedMfaWidgetProps props;
    props.mode = mode;
    props.onComplete = &DesktopForcedMfaPage::complete;
    return new SharedScreenHost(new app::CommonForcedMfaWidget(std::move(props)));
  };
  DesktopConfigManagerPage::bodyFactory() = []() -> HostedScreen* {
    return new SharedScreenHost(new app::CommonConfigManagerWidget);
  };
}

}  // namespace yarv
