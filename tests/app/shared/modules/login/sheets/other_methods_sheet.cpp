// The other sign-in methods: the row at several widths, the "more" sheet and dialog,
// and the Google and Apple waiting dialogs; English and Chinese; 384 and 800 px.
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

// One pass isn't enough, since a Qt event can start a coroutine and a coroutine can post a Qt
// event. Six passes cover such chains without moving the virtual clock.
void settle(testsupport::VirtualLoop& loop) {
  for (int i = 0; i < 6; ++i) {
    QApplication::processEvents();
    loop.drain();
  }
}

// Self-registration is on in every set built here, so the shots differ only in the methods listed.
pb::GlobalConfig::LoginMethods methods(std::vector<pb::Auth::CredentialMethod> list) {
  pb::GlobalConfig::LoginMethods result;
  result.set_selfregistration(true);
  for (auto m : list) result.add_methods(m);
  return result;
}

// Shares ownership with the locator, which lets screen() change the address and the offered
// methods without looking them up.
struct World {
  std::shared_ptr<orbelan::net::GrpcClient> client;
  std::shared_ptr<YarvManager> yarv;
  std::shared_ptr<ManagerConfig> config;
};

// Registers the client, both models and then the login service, whose deps point to the client and
// the address model made just before.
World makeWorld() {
  World world;
  orbelan::net::GrpcClientServices services;
  services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(std::string());
  services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
  world.client = std::make_shared<orbelan::net::GrpcClient>(std::move(services));
  world.client->setConnected(true);  // no manager is asked: the screen uses the methods set below
  auto& locator = kit::Locator::instance();
  locator.put<orbelan::net::GrpcClient>(world.client);
  world.yarv = locator.put<YarvManager>(std::make_shared<YarvManager>());
  world.config = locator.put<ManagerConfig>(std::make_shared<ManagerConfig>());
  LoginServiceDeps deps;
  deps.grpcClient = world.client;
  deps.yarvManager = world.yarv;
  locator.put<LoginService>(std::make_shared<LoginService>(deps));
  return world;
}

using Prepare = std::function<void(CommonLoginWidget&, testsupport::VirtualLoop&)>;

// The screen in a window of `size` after `prepare`; `bottom` keeps only the lower part.
QLabel* screen(World& world, testsupport::VirtualLoop& loop, QSize size, int contentWidth,
               const pb::GlobalConfig::LoginMethods& offered, const Prepare& prepare, int bottom = 0) {
  // The address, TLS and methods are written before the page exists, so the screen is built from
  // them rather than updated afterwards.
  world.client->useTls().set(true);
  world.yarv->currentAddress.set("manager.example.com:7926");
  world.config->loginMethods.update([&](auto& value) { value = offered; });
  auto* window = new QWidget;
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::white);
  window->setPalette(palette);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  layout->addWidget(pages);
  auto navigator = std::make_unique<kit::Navigator>(pages);
  // Filled in by the route builder below, which captures this local by reference; the navigator
  // that keeps the builder is destroyed before the function returns.
  CommonLoginWidget* view = nullptr;
  navigator->define("/login", [&](const QVariant&) {
    CommonLoginWidgetProps props;
    // Taken as given, with no clamp to the window. fill() skips the widths that don't fit.
    props.contentMaxWidth = contentWidth;
    view = new CommonLoginWidget(props);
    return view;
  });
  appui::setRootNavigator(navigator.get(), window);
  window->resize(size);
  window->show();
  auto first = navigator->push("/login");
  settle(loop);
  loop.advance(std::chrono::milliseconds(50));
  settle(loop);
  // `prepare` runs only once the page exists and has settled, as it calls straight into the view.
  if (view != nullptr && prepare) prepare(*view, loop);
  settle(loop);
  loop.advance(std::chrono::milliseconds(400));
  settle(loop);
  auto* label = new QLabel;
  QPixmap shot = window->grab();
  // Cuts a strip from the lower edge. At a pixel ratio of 1, a 728 px window and `bottom` = 220
  // give a start at 728 - 220 = 508, so rows 508 to 727 are kept. With the default 0 the whole
  // window is kept.
  if (bottom > 0) shot = shot.copy(0, shot.height() / shot.devicePixelRatio() - bottom, size.width(), bottom);
  label->setPixmap(shot);
  label->setStyleSheet("border: 1px solid #DCDFE6;");
  // Must come while the navigator still holds the page, since `view` points to nothing after the
  // reset below. It is called for every shot, whether or not a waiting dialog was opened.
  if (view) view->dismissCancelableLoading();
  appui::LoadingOverlay::hide();
  // Clears the global pointer first, so nothing can reach the navigator while it is being
  // destroyed.
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  settle(loop);
  return label;
}

void fill(sheet::Sheet& page, const QString& tag, World& world, testsupport::VirtualLoop& loop) {
  const auto all = methods({pb::Auth::CREDENTIAL_USERNAME_PASSWORD, pb::Auth::CREDENTIAL_PHONE_CODE,
                            pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_APPLE, pb::Auth::CREDENTIAL_GOOGLE});
  // Only an e-mail method, so there is nothing to put in the row of other methods; used for the
  // "nothing else offered" shot.
  const auto none = methods({pb::Auth::CREDENTIAL_EMAIL_CODE});
  // Stores the last login after the screen has opened, so handleLoginInitConfig() has to run again
  // for the view to take it in. The inner lambda keeps only the pointer `method`, which is fine
  // for the string literals passed here.
  auto withLast = [&](const char* method) {
    return [method](CommonLoginWidget& view, testsupport::VirtualLoop& loop) {
      UserLoginStorage::setLastLoginMethod(method);
      UserLoginStorage::setLastLoginAccount("ada@example.com");
      view.handleLoginInitConfig();
      settle(loop);
    };
  };
  auto clearLast = [] { QCoro::waitFor(UserLoginStorage::clearLastLoginSnapshot()); };
  // Needs the plan worked out with Apple as the last login, so it stores that first and settles
  // before it reads `rest`, the methods left over for the "more" list.
  auto more = [](CommonLoginWidget& view, testsupport::VirtualLoop& loop) {
    UserLoginStorage::setLastLoginMethod("apple");
    UserLoginStorage::setLastLoginAccount("ada@example.com");
    view.handleLoginInitConfig();
    settle(loop);
    auto shown = view.showMoreLoginMethods(view.otherMethodsPlan().rest);
    settle(loop);
  };
  // Advancing by 0 ms doesn't move the clock but lets timers that are already due fire, so the
  // dialog is up before the grab.
  auto waiting = [](const char* provider) {
    return [provider](CommonLoginWidget& view, testsupport::VirtualLoop& loop) {
      view.showCancelableLoading(provider, 1);
      loop.advance(std::chrono::milliseconds(0));
      settle(loop);
    };
  };
  for (int width : {384, 800}) {
    const QSize size(width, 728);
    const QString w = QString::number(width);
    std::vector<sheet::Sheet::Cell> rows;
    for (int content : {232, 250, 310, 400}) {
      // Keeps at least 24 px beside the content. At 384 the limit is 360, so 400 is skipped and
      // three widths remain; at 800 the limit is 776 and all four are drawn.
      if (content > width - 24) continue;
      // Relies on an empty last login, which holds because each round ends with clearLast().
      // Swapping this shot with the next one would carry the Apple login into it.
      rows.push_back({"content " + QString::number(content) + ", no last",
                      screen(world, loop, size, content, all, {}, 220)});
      rows.push_back({"content " + QString::number(content) + ", last apple",
                      screen(world, loop, size, content, all, withLast("apple"), 220)});
      clearLast();
    }
    // One more cell closes the row: 3 x 2 + 1 = 7 cells at 384 px and 4 x 2 + 1 = 9 at 800 px.
    rows.push_back({"nothing else offered", screen(world, loop, size, 310, none, {}, 220)});
    page.addRow("rows " + tag + " " + w, rows);
    // `bottom` is left out here, because a sheet or dialog can cover more than the lower strip.
    page.addRow("dialogs " + tag + " " + w,
                {{"more", screen(world, loop, size, 310, all, more)},
                 {"google waiting", screen(world, loop, size, 310, all, waiting("google"))},
                 {"apple waiting", screen(world, loop, size, 310, all, waiting("apple"))}});
    // The "more" shot stores an Apple login that stays for the two waiting shots after it.
    // Clearing it here gives the next width, and the next language, a fresh start.
    clearLast();
  }
}

class SheetLanguage : public i18n::MemoryLanguageHost {};

}  // namespace

// Both languages run in one process with one World, one clock and one storage, so each fill() must
// leave the storage as it found it.
int main(int argc, char** argv) {
  QTemporaryDir dir;
  return sheet::run(argc, argv, "other_methods", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    // The host is registered by address, so it is static and outlives the callback; the
    // registration is undone in the last step.
    static SheetLanguage language;
    i18n::setLanguageHost(&language);
    World world = makeWorld();
    AppVersionStorage::setLanguage("en");
    language.chinese = false;
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)", world, loop);
    // Switches the stored language, the host and the translator before any Chinese screen is
    // built, as the texts are taken while a page is being made.
    AppVersionStorage::setLanguage("zh");
    language.chinese = true;
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)", world, loop);
    page.keepNaturalWidth();
    // Releases the registered services before the loop and the temporary directory go.
    kit::Locator::instance().clear();
    i18n::setLanguageHost(nullptr);
  });
}
