// The sign-in screen: both tabs in code and password mode, the user-name form, the
// code step counting and ready to resend, loading buttons, an error toast, the
// privacy dialog and the insecure-manager header; English and Chinese; 384 and
// 800 px windows.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/models/config/config.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/login/login_service.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

using namespace app;
namespace pb = manager::v25::client;

namespace {

// Alternates Qt events with the virtual loop because work finished on one side can queue work on
// the other. Six rounds is a fixed count with no check that everything is done, and virtual time
// doesn't move here: a step that waits on a timer needs loop.advance as well.
void settle(testsupport::VirtualLoop& loop) {
  for (int i = 0; i < 6; ++i) {
    QApplication::processEvents();
    loop.drain();
  }
}

// Builds the set of offered methods in the order given, with self-registration switched on. fill()
// makes its sets once and passes them to each screen() call.
pb::GlobalConfig::LoginMethods methods(std::vector<pb::Auth::CredentialMethod> list) {
  pb::GlobalConfig::LoginMethods result;
  result.set_selfregistration(true);
  for (auto m : list) result.add_methods(m);
  return result;
}

// Handles to the objects that are also registered in the locator, so a change made through them is
// what the screen sees. One World serves all the shots of a run, so whatever a shot depends on has
// to be set again in screen().
struct World {
  std::shared_ptr<orbelan::net::GrpcClient> client;
  std::shared_ptr<YarvManager> yarv;
  std::shared_ptr<ManagerConfig> config;
};

// The client comes first because the login service is given it, and the models come before the
// service for the same reason. The registrations last until main() clears the locator.
World makeWorld() {
  World world;
  orbelan::net::GrpcClientServices services;
  services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(std::string());
  services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
  world.client = std::make_shared<orbelan::net::GrpcClient>(std::move(services));
  world.client->setConnected(true);  // no manager is asked: the screen uses the methods set below
  auto& locator = kit::Locator::instance();
  locator.put<orbelan::net::GrpcClient>(world.client);
  // put() hands back the registered object, so World and the locator share one instance.
  world.yarv = locator.put<YarvManager>(std::make_shared<YarvManager>());
  world.config = locator.put<ManagerConfig>(std::make_shared<ManagerConfig>());
  LoginServiceDeps deps;
  deps.grpcClient = world.client;
  deps.yarvManager = world.yarv;
  locator.put<LoginService>(std::make_shared<LoginService>(deps));
  return world;
}

using Prepare = std::function<void(CommonLoginWidget&, testsupport::VirtualLoop&)>;

// The screen in a window of `size`, after `prepare`.
QLabel* screen(World& world, testsupport::VirtualLoop& loop, QSize size, bool tls,
               const pb::GlobalConfig::LoginMethods& offered, const Prepare& prepare) {
  // Set again for each shot, since the shared World still holds the last shot's values. The
  // insecure-manager shot leaves TLS off, for example, and the shot after it needs TLS on.
  world.client->useTls().set(tls);
  world.yarv->currentAddress.set(tls ? "manager.example.com:7926" : "10.0.0.5:7926");
  world.config->loginMethods.update([&](auto& value) { value = offered; });
  // Has no parent, so it is deleted by hand once the picture is taken.
  auto* window = new QWidget;
  // Fills the window with white, so the background of the picture doesn't depend on the palette of
  // the machine that runs the sheet.
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::white);
  window->setPalette(palette);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  layout->addWidget(pages);
  auto navigator = std::make_unique<kit::Navigator>(pages);
  // Set by the "/login" builder and still null if that builder hasn't run, hence the check before
  // `prepare`. The builder captures `view` and `size` by reference, so the navigator has to be
  // gone before this function returns.
  CommonLoginWidget* view = nullptr;
  navigator->define("/login", [&](const QVariant&) {
    CommonLoginWidgetProps props;
    // Leaves 48 px beside the content and caps it at 310. Both widths used here reach the cap: 384
    // - 48 = 336 and 800 - 48 = 752 each give 310. A 300 px window would give 252.
    props.contentMaxWidth = std::clamp(size.width() - 48, 0, 310);
    view = new CommonLoginWidget(props);
    return view;
  });
  navigator->define("/home", [](const QVariant&) { return new QWidget; });
  // Set before the push, so that code run while the page is being built already finds the root
  // navigator.
  appui::setRootNavigator(navigator.get(), window);
  window->resize(size);
  window->show();
  // The result of the push is held to the end of the function, so it isn't destroyed while the
  // page is still open.
  auto first = navigator->push("/login");
  settle(loop);
  // Moves virtual time on for short timers started when the page opened. The settle calls around
  // it first let those timers be set up and then let their effects land, so `prepare` starts from
  // a screen at rest.
  loop.advance(std::chrono::milliseconds(50));
  settle(loop);
  // An empty `prepare`, passed as {}, tests false: the screen is then taken as it opened.
  if (view != nullptr && prepare) prepare(*view, loop);
  settle(loop);
  loop.advance(std::chrono::milliseconds(400));  // toasts and fades in place
  settle(loop);
  auto* label = new QLabel;
  // The pixmap is a copy of what the window shows, so the label outlives the window. The grab has
  // to come before the overlay, the toast and the window are removed.
  label->setPixmap(window->grab());
  label->setStyleSheet("border: 1px solid #DCDFE6;");
  // From here on the order matters. The overlay and the toast go while the window still exists,
  // the global navigator pointer is cleared before the navigator dies, and the navigator goes
  // before the window that owns its `pages`.
  appui::LoadingOverlay::hide();
  // Deleting a null pointer does nothing, so this line needs no test for a shot without a toast.
  delete appui::currentFeedbackToast();
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  // Runs what the teardown queued, so that it doesn't spill into the next shot's window.
  settle(loop);
  return label;
}

// Runs once per language. The lambdas below bring an open screen into one state each, and the loop
// at the end turns them into rows. A braced list is evaluated left to right, so each shot is built
// and torn down before the next one starts, which the shared World and storage rely on.
void fill(sheet::Sheet& page, const QString& tag, World& world, testsupport::VirtualLoop& loop) {
  const auto all = methods({pb::Auth::CREDENTIAL_USERNAME_PASSWORD, pb::Auth::CREDENTIAL_PHONE_PASSWORD,
                            pb::Auth::CREDENTIAL_EMAIL_PASSWORD, pb::Auth::CREDENTIAL_PHONE_CODE,
                            pb::Auth::CREDENTIAL_EMAIL_CODE});
  const auto usernameOnly = methods({pb::Auth::CREDENTIAL_USERNAME_PASSWORD});
  // Index 1 is the phone tab. The e-mail shots change no tab, because the screen opens on e-mail.
  auto phoneTab = [](CommonLoginWidget& view, testsupport::VirtualLoop&) { view.handleMainTabChanged(1); };
  auto passwordMode = [](CommonLoginWidget& view, testsupport::VirtualLoop&) { view.toggleLoginMode(); };
  // The settle between the two steps lets the tab change finish before the mode is toggled on the
  // new tab.
  auto phonePassword = [](CommonLoginWidget& view, testsupport::VirtualLoop& loop) {
    view.handleMainTabChanged(1);
    settle(loop);
    view.toggleLoginMode();
    view.phoneController().setText("13800138000");
  };
  // Starts the countdown directly, so no code has to be requested. With 60 s on the clock,
  // advancing 8 s leaves about 52 s and the counter still runs; advancing 61 s passes the end, so
  // the resend state shows.
  auto codeStep = [](bool counting) {
    // `counting` is captured by value because the returned lambda runs after codeStep() has
    // returned.
    return [counting](CommonLoginWidget& view, testsupport::VirtualLoop& loop) {
      view.handleMainTabChanged(1);
      view.phoneController().setText("13800138000");
      settle(loop);
      view.phoneCountdown().startCountdown(60);
      settle(loop);
      loop.advance(std::chrono::seconds(counting ? 8 : 61));
      view.codeInputController().setText("12");
    };
  };
  // Sets the flag by hand: the button shows its loading state with no request under way, so
  // nothing can end that state before the grab.
  auto loading = [](CommonLoginWidget& view, testsupport::VirtualLoop&) {
    view.emailController().setText("ada@example.com");
    view.controller()->isSendingCode.set(true);
  };
  auto loggingIn = [](CommonLoginWidget& view, testsupport::VirtualLoop&) {
    view.toggleLoginMode();
    view.emailController().setText("ada@example.com");
    view.passwordController().setText("secret");
    view.controller()->isLoggingIn.set(true);
  };
  // The text comes from the screen's own validator, so the toast follows its wording and language.
  // If the validator accepted "ada@", the toast would read "?" and the change would be visible on
  // the sheet.
  auto errorToast = [](CommonLoginWidget& view, testsupport::VirtualLoop&) {
    view.emailController().setText("ada@");
    view.showTopErrorToast(CommonLoginWidget::validateLoginAccountInput("ada@", false, "CN").value_or("?"));
  };
  auto privacy = [](CommonLoginWidget& view, testsupport::VirtualLoop& loop) {
    auto shown = view.showPrivacyDialog();
    settle(loop);
  };
  // The five methods of `all` plus Google and Apple, so that each stored method of the "last
  // login" row is also offered.
  const auto withGoogle = methods({pb::Auth::CREDENTIAL_USERNAME_PASSWORD, pb::Auth::CREDENTIAL_PHONE_PASSWORD,
                                   pb::Auth::CREDENTIAL_EMAIL_PASSWORD, pb::Auth::CREDENTIAL_PHONE_CODE,
                                   pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_GOOGLE,
                                   pb::Auth::CREDENTIAL_APPLE});
  // The screen of a returning user: the snapshot is stored before the screen opens.
  auto lastLogin = [&](QSize size, QString method, QString account, QString type) {
    UserLoginStorage::setLastLoginMethod(method);
    UserLoginStorage::setLastLoginAccount(account);
    UserLoginStorage::setLastLoginAccountType(type);
    // The region values go with a phone login only: "phone" stores 86 and CN, every other method
    // stores empty strings.
    UserLoginStorage::setLastLoginPhoneCountryCode(method == "phone" ? "86" : "");
    UserLoginStorage::setLastLoginPhoneIsoCode(method == "phone" ? "CN" : "");
    QLabel* shot = screen(world, loop, size, true, withGoogle, {});
    // Waits until the snapshot is gone. If it stayed, the following "tabs" and "actions" shots
    // would open as a returning user's screen too.
    QCoro::waitFor(UserLoginStorage::clearLastLoginSnapshot());
    return shot;
  };
  for (int width : {384, 800}) {
    const QSize size(width, 728);
    // Too long for a 310 px content column, to show how the screen fits such an address. The
    // trailing underscore is there because `long` is a keyword.
    const QString long_ = QStringLiteral("ada.augusta.king.lovelace.countess@analytical-engine.example.com");
    page.addRow("last login " + tag + " " + QString::number(width),
                {{"user name", lastLogin(size, "username", "ada.augusta.king.lovelace.the.countess", "password")},
                 {"phone, password", lastLogin(size, "phone", "+86 13800138000", "password")},
                 {"e-mail, password, long", lastLogin(size, "email", long_, "password")},
                 {"e-mail, code, long", lastLogin(size, "email", long_, "")},
                 {"google", lastLogin(size, "google", "ada@example.com", "")},
                 {"apple", lastLogin(size, "apple", "ada@privaterelay.example.com", "")}});
    const QString w = QString::number(width);
    page.addRow("tabs " + tag + " " + w,
                {{"e-mail, code", screen(world, loop, size, true, all, {})},
                 {"e-mail, password", screen(world, loop, size, true, all, passwordMode)},
                 {"phone, code", screen(world, loop, size, true, all, phoneTab)},
                 {"phone, password", screen(world, loop, size, true, all, phonePassword)},
                 {"user-name form", screen(world, loop, size, true, usernameOnly, {})},
                 {"insecure manager", screen(world, loop, size, false, all, {})}});
    page.addRow("actions " + tag + " " + w,
                {{"code step, counting", screen(world, loop, size, true, all, codeStep(true))},
                 {"code step, resend", screen(world, loop, size, true, all, codeStep(false))},
                 {"sending code", screen(world, loop, size, true, all, loading)},
                 {"signing in", screen(world, loop, size, true, all, loggingIn)},
                 {"error toast", screen(world, loop, size, true, all, errorToast)},
                 {"privacy dialog", screen(world, loop, size, true, all, privacy)}});
  }
}

// The language of the texts and of the screen's own choices.
class SheetLanguage : public i18n::MemoryLanguageHost {};

}  // namespace

// The directory is created outside the callback and so outlives the storage opened in it; it is
// removed when main() returns.
int main(int argc, char** argv) {
  QTemporaryDir dir;
  return sheet::run(argc, argv, "login_screen", [&](sheet::Sheet& page) {
    // Declared before `world`, so it is destroyed after it and the clock is still there while the
    // client and the models go.
    testsupport::VirtualLoop loop;
    // Storage has to be open before the language and the last login are written to it.
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    // Static, because the language host is kept as a plain pointer and must not die while that
    // pointer is set. The pointer is cleared at the end of the callback.
    static SheetLanguage language;
    i18n::setLanguageHost(&language);
    World world = makeWorld();
    // The language lives in three places: the stored setting, the host's flag and the translator's
    // locale. All three change together before each fill(), or one picture could mix languages.
    AppVersionStorage::setLanguage("en");
    language.chinese = false;
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)", world, loop);
    AppVersionStorage::setLanguage("zh");
    language.chinese = true;
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)", world, loop);
    page.keepNaturalWidth();
    // Drops the locator's share of the services while the loop still exists; the handles in
    // `world` follow when the callback ends.
    kit::Locator::instance().clear();
    i18n::setLanguageHost(nullptr);
  });
}
