// The started application as a keyboard user and a reader meet it, against the test
// manager: sign-in by e-mail code with the keyboard alone (the form starts at the
// e-mail field, the code cells take the focus after "Send Code", typing the code
// signs in), the Tab order of "/login" and "/home" (the title bar last, the rail one
// stop whose arrows move within it and open each page as the focus arrives), a
// visible ring on every stop, and no raw text key in any shown text, tooltip or
// accessible description of the screens, in English and Chinese.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/kit/focus_order.h"
#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/kit/page_transition.h"
#include "app/shared/base/controller_registry.h"
#include "app/shared/common/i18n/translation_file.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/shared/common/widgets/common_home_nav_bar.h"
#include "app/shared/common/widgets/nav_tooltip.h"
#include "app/shared/modules/login/common_login_controller.h"
#include "app/shared/net/grpc_client/grpc_channel_factory.h"
#include "app/shared/net/grpc_client/ipv4_resolver.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/yarv/home/desktop_home_page.h"
#include "app/yarv/startup/desktop_start.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"
#include "tests/support/recording_window_facility.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/sign_in_book.h"
#include "tests/support/test_manager/test_manager.h"
#include "ui_engine/channels/binary_messenger.h"

namespace {

namespace pb = manager::v25::client;
using testmanager::RecordedCall;
using testmanager::Reply;

class NoLookupResolver final : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

QHash<QString, QString> shippedTable(const char* tag) {
  QFile file(QStringLiteral(":/i18n/%1.lang").arg(QLatin1String(tag)));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return i18n::assembleTable(i18n::parseTranslationFile(file.readAll()).entries);
}

QString nameOf(const QWidget* widget) {
  if (widget == nullptr) return QStringLiteral("<none>");
  if (!widget->objectName().isEmpty()) return widget->objectName();
  return QString::fromLatin1(widget->metaObject()->className());
}

class KeyboardRoadTest : public ::testing::Test {
 protected:
  KeyboardRoadTest() {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(&window);
    layout->addWidget(host);
  }

  void SetUp() override {
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    ASSERT_TRUE(manager->start(&error)) << error;
    book = std::make_unique<testmanager::SignInBook>(*manager);
    book->addAccount({.id = "acct-ada", .email = "ada@example.com", .username = "ada", .password = "secret-1"});
    book->setFixedCode("246810");
    pb::GlobalConfig config;
    config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_EMAIL_CODE);
    manager->on("GetGlobalConfiguration").reply(Reply::answer(config));
    manager->on("UserGet").handle([](const RecordedCall&) {
      pb::User::Info info;
      info.set_accountid("acct-ada");
      info.set_email("ada@example.com");
      info.set_username("ada");
      return Reply::answer(info);
    });
    // One network, so the home page's network selector is a live Tab stop.
    pb::Network::List networks;
    pb::Network::Info* network = networks.add_network();
    network->set_id("net-1");
    network->set_name("Office");
    network->set_usergroup("g");
    network->set_tunneltype("wireguard");
    network->set_availablenodecount(1);
    manager->on("ClientListNetworks").reply(Reply::answer(networks));
    QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
    app::ConnectionHistoryManager().addLastConnection(QString::fromStdString(manager->address()));
    app::AppVersionStorage::setLanguage(QStringLiteral("en"));
    loop.drain();
    app::AppStorage::close();
    en = shippedTable("en_US");
    zh = shippedTable("zh_CN");
    ASSERT_FALSE(en.isEmpty());
    ASSERT_FALSE(zh.isEmpty());
  }

  void TearDown() override {
    settle(500);
    root.reset();
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    loop.drain();
    app::AppStorage::close();
  }

  void start() {
    yarv::DesktopStartParts parts;
    parts.window = &window;
    parts.host = host;
    parts.engine = &engine;
    parts.runner = &runner;
    parts.dataFolder = folder.path();
    parts.secrets = secrets;
    parts.bindings.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    parts.bindings.grpc.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    parts.bindings.grpc.resolver = std::make_shared<NoLookupResolver>();
    parts.bindings.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    parts.windowFacility = &windowFacility;
    parts.trayFacility = &tray;
    parts.fileLogging = false;
    parts.desktopSignIn = false;
    parts.services = std::make_shared<testsupport::FakeServiceManager>();
    parts.blockingWork = [](std::function<void()> work) -> kit::Task<void> {
      work();
      co_return;
    };
    parts.showStartFailure = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window.resize(384, 728);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto started = loop.run(yarv::startDesktopApp(std::move(parts)));
    if (started) root = std::move(*started);
    loop.drain();
  }

  bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 30000) {
      QElapsedTimer quiet;
      quiet.start();
      while (!done() && (quiet.elapsed() < 50 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      }
      loop.drain();
      if (done()) break;
      if (const auto next = loop.clock().nextDeadline()) loop.advance(std::max(kit::Duration(0), *next - loop.now()));
    }
    loop.drain();
    return done();
  }
  void settle(int ms) {
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    loop.drain();
    // A page that came in meanwhile ends its cross-fade, which hands it the keyboard.
    loop.advance(std::chrono::milliseconds(250));
    loop.drain();
  }

  QString route() const { return root ? root->navigator().currentRoute() : QString(); }
  // The page is still held behind the picture of the one before (it waits for its data).
  bool pageHeld() const {
    const kit::PageTransition* fade = root ? root->navigator().transition() : nullptr;
    return fade != nullptr && fade->isHolding();
  }
  static QWidget* focused() { return QApplication::focusWidget(); }
  static QWidget* visibleById(const QString& id) {
    for (QWidget* widget : QApplication::allWidgets()) {
      if (widget->objectName() == id && widget->isVisible()) return widget;
    }
    return nullptr;
  }
  // A key as the window hands it to its focus widget.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_NE(focused(), nullptr);
    QTest::keyClick(focused(), key, modifiers);
    settle(20);
  }
  // A key held down for a while, as the window system sends it: a press, repeats
  // (each a release and a press marked as repeated), a release; each to whatever has
  // the focus at that moment, with the loop turning in between.
  void hold(Qt::Key key, int repeats) {
    const auto send = [&](QEvent::Type type, bool repeat) {
      QWidget* to = focused() != nullptr ? focused() : &window;
      QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : QString(), repeat);
      QApplication::sendEvent(to, &event);
    };
    send(QEvent::KeyPress, false);
    for (int i = 0; i < repeats; ++i) {
      settle(30);
      send(QEvent::KeyRelease, true);
      send(QEvent::KeyPress, true);
    }
    settle(30);
    send(QEvent::KeyRelease, false);
    settle(100);
  }
  void typeText(const QString& text) {
    ASSERT_NE(focused(), nullptr);
    QTest::keyClicks(focused(), text);
    settle(20);
  }

  // The stops Tab visits from the focused one once round, in order.
  std::vector<QWidget*> tabRound() {
    std::vector<QWidget*> stops;
    QWidget* start = focused();
    if (start == nullptr) return stops;
    stops.push_back(start);
    for (int i = 0; i < 80; ++i) {
      QTest::keyClick(focused(), Qt::Key_Tab);
      QCoreApplication::processEvents();
      if (focused() == start || focused() == nullptr) break;
      stops.push_back(focused());
    }
    EXPECT_EQ(focused(), start) << "Tab comes round to where it started";
    return stops;
  }
  static QStringList names(const std::vector<QWidget*>& widgets) {
    QStringList list;
    for (QWidget* w : widgets) list << nameOf(w);
    return list;
  }
  // The stop named `name`, or the one inside the control named so (a selector card
  // carries its name while its header row takes the focus).
  static int indexOf(const std::vector<QWidget*>& stops, const QString& name) {
    for (size_t i = 0; i < stops.size(); ++i) {
      for (const QWidget* w = stops[i]; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if (nameOf(w) == name || w->objectName() == name) return static_cast<int>(i);
        if (w != stops[i] && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) break;
      }
    }
    return -1;
  }
  // The round as a page's reading order: from the stop after the title bar's last.
  static std::vector<QWidget*> fromPageStart(std::vector<QWidget*> stops) {
    const int close = indexOf(stops, "close");
    if (close >= 0) std::rotate(stops.begin(), stops.begin() + close + 1, stops.end());
    return stops;
  }

  // How strongly the keyboard focus changes what is drawn round `stop`: the largest
  // change of one colour channel in its box grown by 4 pixels.
  int focusContrast(QWidget* stop) {
    QWidget* top = stop->window();
    stop->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage with = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    stop->clearFocus();
    QCoreApplication::processEvents();
    const QImage without = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    stop->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const qreal dpr = with.devicePixelRatio();
    QRect box = QRect(stop->mapTo(top, QPoint(0, 0)), stop->size()).adjusted(-4, -4, 4, 4);
    box = QRect(box.topLeft() * dpr, box.size() * dpr).intersected(with.rect());
    int most = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
        most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                         std::abs(qBlue(a) - qBlue(b))});
      }
    }
    return most;
  }
  void expectRingsOn(const std::vector<QWidget*>& stops) {
    for (QWidget* stop : stops) {
      EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(stop) != nullptr) << "a scroll area is no stop: "
                                                                        << nameOf(stop).toStdString();
      EXPECT_GE(focusContrast(stop), 40) << "no visible focus ring on " << nameOf(stop).toStdString();
    }
  }

  // What a reader sees that could be a table's key or miss from the table in force.
  QStringList untranslatedTexts(bool chinese) const {
    static const QRegularExpression han(QStringLiteral("[\\x{4E00}-\\x{9FFF}]"));
    const QHash<QString, QString>& table = chinese ? zh : en;
    QSet<QString> values;
    for (auto it = en.cbegin(); it != en.cend(); ++it) values.insert(it.value());
    QStringList faults;
    const auto check = [&](const QWidget* where, const char* what, QString text) {
      text = text.trimmed();
      if (text.isEmpty()) return;
      const bool isKey = (en.contains(text) && en.value(text) != text) || (zh.contains(text) && zh.value(text) != text);
      if (isKey && table.value(text) != text) {
        faults << QStringLiteral("%1 %2 is a key: %3").arg(nameOf(where), QLatin1String(what), text);
      } else if (!chinese && han.match(text).hasMatch() && !values.contains(text) && text != QStringLiteral("中文")) {
        faults << QStringLiteral("%1 %2 is not in the English table: %3").arg(nameOf(where), QLatin1String(what), text);
      }
    };
    for (QWidget* widget : QApplication::allWidgets()) {
      if (!widget->isVisible() || widget->window() != &window) continue;
      check(widget, "tooltip", widget->toolTip());
      check(widget, "description", widget->accessibleDescription());
      if (auto* label = qobject_cast<QLabel*>(widget)) check(widget, "text", label->text());
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) check(widget, "text", button->text());
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) check(widget, "placeholder", edit->placeholderText());
      if (auto* item = dynamic_cast<common::HomeNavItem*>(widget)) check(widget, "tooltip", item->tooltipText());
    }
    return faults;
  }
  void useLanguage(const QString& language) {
    app::AppVersionStorage::setLanguage(language);
    app::AppVersionService::instance()->applyStoredLanguage();
    settle(200);
  }

  yarv::DesktopHomePage* homePage() const {
    return root ? dynamic_cast<yarv::DesktopHomePage*>(root->navigator().currentPage()) : nullptr;
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir folder;
  std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
  struct ProcessParts {
    ProcessParts() { uiengine::BinaryMessenger::link(runner, engine); }
    uiengine::BinaryMessenger runner, engine;
    testsupport::RecordingWindowFacility windowFacility;
    testsupport::RecordingTrayFacility tray;
  };
  static ProcessParts& processParts() {
    static auto* parts = new ProcessParts;
    return *parts;
  }
  uiengine::BinaryMessenger& runner = processParts().runner;
  uiengine::BinaryMessenger& engine = processParts().engine;
  testsupport::RecordingWindowFacility& windowFacility = processParts().windowFacility;
  testsupport::RecordingTrayFacility& tray = processParts().tray;
  QWidget window;
  QStackedWidget* host = nullptr;
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<testmanager::SignInBook> book;
  std::unique_ptr<yarv::MyApp> root;
  QHash<QString, QString> en, zh;
};

TEST_F(KeyboardRoadTest, SignsInByCodeWithTheKeyboardAloneAndTabsThroughLoginAndHome) {
  testsupport::FakePlugin tunnel{runner, yarv::wgcontrolChannelName()};
  start();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    auto login = appbase::ControllerRegistry::instance().findLast<app::CommonLoginController>();
    return route() == "/login" && !pageHeld() && login && login->loginMethodsStatus.value() == app::LoginMethodsStatus::ready &&
           visibleById("login.email.input") != nullptr;
  })) << route().toStdString();

  // The form starts at the e-mail field.
  pumpUntil([&] { return nameOf(focused()) == "login.email.input"; });
  EXPECT_EQ(nameOf(focused()).toStdString(), "login.email.input");
  typeText("ada@example.com");

  // Tab: the manager link, the e-mail field, "Send Code", the check box and both
  // agreement links, the title bar's buttons last; no scroll area, rings on all.
  const std::vector<QWidget*> login = fromPageStart(tabRound());
  const QStringList loginNames = names(login);
  SCOPED_TRACE(loginNames.join(", ").toStdString());
  const int link = indexOf(login, "login.manager.switch");
  const int email = indexOf(login, "login.email.input");
  const int send = indexOf(login, "login.code.get.button");
  const int box = indexOf(login, "login.agreement.checkbox");
  const int agreement = indexOf(login, "m-policy-row-link-0");
  const int policy = indexOf(login, "m-policy-row-link-1");
  ASSERT_GE(link, 0);
  ASSERT_GE(email, 0);
  EXPECT_LT(link, email);
  EXPECT_LT(email, send);
  EXPECT_LT(send, box);
  EXPECT_LT(box, agreement);
  EXPECT_LT(agreement, policy);
  EXPECT_EQ(nameOf(login[login.size() - 1]).toStdString(), "close");
  EXPECT_EQ(nameOf(login[login.size() - 2]).toStdString(), "minimize");
  expectRingsOn(login);

  // The check box by Space, then "Send Code" by Enter: the code cells have the focus
  // and typing the code signs in.
  login[static_cast<size_t>(box)]->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  press(Qt::Key_Backtab);
  ASSERT_EQ(nameOf(focused()).toStdString(), "login.code.get.button");
  press(Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return visibleById("login.code.input") != nullptr; }));
  pumpUntil([&] { return nameOf(focused()) == "mcodeinput-field"; });
  EXPECT_EQ(nameOf(focused()).toStdString(), "mcodeinput-field");
  EXPECT_EQ(windowFacility.calls.count(QStringLiteral("minimize")), 0);

  // Back from the code step puts the keyboard on the e-mail field, never on the
  // title bar; "Send Code" from there brings the cells back.
  for (int i = 0; i < 8 && nameOf(focused()) != "login.code.back"; ++i) press(Qt::Key_Backtab);
  ASSERT_EQ(nameOf(focused()).toStdString(), "login.code.back");
  press(Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return visibleById("login.email.input") != nullptr; }));
  pumpUntil([&] { return nameOf(focused()) == "login.email.input"; });
  EXPECT_EQ(nameOf(focused()).toStdString(), "login.email.input");
  for (int i = 0; i < 8 && nameOf(focused()) != "login.code.get.button"; ++i) press(Qt::Key_Tab);
  ASSERT_EQ(nameOf(focused()).toStdString(), "login.code.get.button");
  press(Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return visibleById("login.code.input") != nullptr; }));
  pumpUntil([&] { return nameOf(focused()) == "mcodeinput-field"; });
  ASSERT_EQ(nameOf(focused()).toStdString(), "mcodeinput-field");
  typeText("246810");
  ASSERT_TRUE(pumpUntil([&] { return route() == "/home" && homePage() != nullptr; })) << route().toStdString();

  // Home: the rail is one stop at the current destination, then the page's
  // controls in reading order, the title bar last.
  yarv::DesktopHomePage* home = homePage();
  // The round is taken once the page has come in and its controls are stops: the fade
  // over, the network and connect controls shown and enabled (the network control is
  // made again as the networks arrive).
  const auto roundReady = [&] {
    const kit::PageTransition* fade = root->navigator().transition();
    if (fade != nullptr && fade->isRunning()) return false;
    if (nameOf(focused()) != "navigation.home.entry") return false;
    const std::vector<QWidget*> now = kit::tabStops(&window);
    return indexOf(now, "connection.network.dropdown") >= 0 && indexOf(now, "connection.vpn.button") >= 0;
  };
  EXPECT_TRUE(pumpUntil(roundReady)) << names(kit::tabStops(&window)).join(", ").toStdString();
  ASSERT_EQ(nameOf(focused()).toStdString(), "navigation.home.entry");
  const std::vector<QWidget*> stops = fromPageStart(tabRound());
  const QStringList homeNames = names(stops);
  SCOPED_TRACE(homeNames.join(", ").toStdString());
  EXPECT_EQ(homeNames.filter(QStringLiteral("navigation.")).size(), 1);
  const int network = indexOf(stops, "connection.network.dropdown");
  const int connect = indexOf(stops, "connection.vpn.button");
  EXPECT_EQ(nameOf(stops.front()).toStdString(), "navigation.home.entry");
  ASSERT_GE(network, 1);
  // No node is offered: the process-wide latency prober keeps the clock of the
  // binary's first test that gave it nodes, so the node selector is not a stop here.
  EXPECT_LT(network, connect);
  EXPECT_EQ(nameOf(stops[stops.size() - 1]).toStdString(), "close");
  EXPECT_EQ(home->destination(), common::HomeNavDestination::home) << "Tab through the rail switches nothing";
  expectRingsOn(stops);

  // Each arrow opens the page its item stands for, the focus staying on the rail;
  // Enter opens the focused one again.
  stops.front()->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Down);
  EXPECT_EQ(nameOf(focused()).toStdString(), "navigation.device.entry");
  EXPECT_EQ(home->destination(), common::HomeNavDestination::loginDevices);
  press(Qt::Key_Down);
  EXPECT_EQ(nameOf(focused()).toStdString(), "navigation.event-notice.entry");
  EXPECT_EQ(home->destination(), common::HomeNavDestination::eventNotice);
  press(Qt::Key_Up);
  EXPECT_EQ(home->destination(), common::HomeNavDestination::loginDevices);
  press(Qt::Key_Return);
  EXPECT_EQ(home->destination(), common::HomeNavDestination::loginDevices);
  EXPECT_EQ(nameOf(focused()).toStdString(), "navigation.device.entry");
  // Shift+Tab from the rail goes to the title bar, Tab back to the rail's new stop.
  press(Qt::Key_Backtab);
  EXPECT_EQ(nameOf(focused()).toStdString(), "close");
  press(Qt::Key_Tab);
  EXPECT_EQ(nameOf(focused()).toStdString(), "navigation.device.entry");
}

// A held Enter acts once. In the e-mail field with the agreement unticked it opens
// the "Reminder" and nothing more; on the manager switch the same: its repeats and
// its release never answer the dialog, so the agreement stays unticked, no code is
// asked for and the manager page stays shut.
TEST_F(KeyboardRoadTest, AHeldEnterOpensTheReminderAndAgreesToNothing) {
  testsupport::FakePlugin tunnel{runner, yarv::wgcontrolChannelName()};
  start();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    auto login = appbase::ControllerRegistry::instance().findLast<app::CommonLoginController>();
    return route() == "/login" && !pageHeld() && login && login->loginMethodsStatus.value() == app::LoginMethodsStatus::ready &&
           visibleById("login.email.input") != nullptr;
  })) << route().toStdString();
  settle(100);
  auto login = appbase::ControllerRegistry::instance().findLast<app::CommonLoginController>();
  ASSERT_NE(login, nullptr);
  ASSERT_FALSE(login->agreed.value());
  visibleById("login.email.input")->setFocus(Qt::TabFocusReason);
  typeText("ada@example.com");
  for (const QString opener : {"login.email.input", "login.manager.switch"}) {
    SCOPED_TRACE(opener.toStdString());
    QWidget* control = visibleById(opener);
    ASSERT_NE(control, nullptr);
    control->setFocus(Qt::TabFocusReason);
    settle(50);
    hold(Qt::Key_Return, 40);
    pumpUntil([&] { return visibleById("login.privacy.dialog") != nullptr; });
    EXPECT_NE(visibleById("login.privacy.dialog"), nullptr) << "the Reminder is open";
    EXPECT_FALSE(login->agreed.value()) << "the agreement is unticked";
    EXPECT_EQ(route(), "/login");
    EXPECT_EQ(manager->callCount("AuthFlowInit") + manager->callCount("AuthFlowGetChallenge"), 0u) << "no code asked for";
    EXPECT_EQ(visibleById("login.code.input"), nullptr);
    // Escape closes it without an answer.
    press(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return visibleById("login.privacy.dialog") == nullptr; }));
  }
  EXPECT_FALSE(login->agreed.value());
}

// Enter pressed right after the code's last digit, while "/home" fades in, reaches
// the new page: the keyboard is there from the fade's start, never on the title
// bar's minimise button, and the window stays up.
TEST_F(KeyboardRoadTest, EnterWhileHomeFadesInStaysInThePage) {
  testsupport::FakePlugin tunnel{runner, yarv::wgcontrolChannelName()};
  start();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return route() == "/login" && !pageHeld() && visibleById("login.email.input") != nullptr; }));
  settle(100);
  auto login = appbase::ControllerRegistry::instance().findLast<app::CommonLoginController>();
  ASSERT_NE(login, nullptr);
  login->toggleAgree(true);
  visibleById("login.email.input")->setFocus(Qt::TabFocusReason);
  typeText("ada@example.com");
  press(Qt::Key_Return);  // Enter in the field sends the code
  ASSERT_TRUE(pumpUntil([&] { return visibleById("mcodeinput-field") != nullptr; }));
  settle(100);
  ASSERT_EQ(nameOf(focused()).toStdString(), "mcodeinput-field");
  const auto minimised = windowFacility.calls.count(QStringLiteral("minimize"));
  QTest::keyClicks(focused(), "246810");
  // Real time only: the fade's clock stays at its start.
  QElapsedTimer guard;
  guard.start();
  const auto fading = [&] {
    const kit::PageTransition* fade = root->navigator().transition();
    return route() == "/home" && fade != nullptr && fade->isRunning() && fade->overlay() != nullptr;
  };
  while (!fading() && guard.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    loop.drain();
  }
  ASSERT_TRUE(fading()) << route().toStdString();
  ASSERT_NE(focused(), nullptr);
  EXPECT_NE(nameOf(focused()).toStdString(), "minimize");
  EXPECT_NE(nameOf(focused()).toStdString(), "close");
  EXPECT_TRUE(homePage() != nullptr && homePage()->isAncestorOf(focused())) << nameOf(focused()).toStdString();
  QTest::keyClick(focused(), Qt::Key_Return);
  settle(300);
  EXPECT_EQ(windowFacility.calls.count(QStringLiteral("minimize")), minimised);
  EXPECT_EQ(route(), "/home");
}

// More settings by keyboard: the rail's arrow opens it, Tab enters at the first row
// and reaches "Log Out" last; Enter on a row opens its page with the keyboard in it,
// and its back button returns to the row that opened it.
TEST_F(KeyboardRoadTest, MoreSettingsRowsLeadIntoTheirPagesAndBack) {
  testsupport::FakePlugin tunnel{runner, yarv::wgcontrolChannelName()};
  start();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return route() == "/login" && !pageHeld() && visibleById("login.email.input") != nullptr; }));
  auto login = appbase::ControllerRegistry::instance().findLast<app::CommonLoginController>();
  ASSERT_NE(login, nullptr);
  login->toggleAgree(true);
  visibleById("login.email.input")->setFocus(Qt::TabFocusReason);
  typeText("ada@example.com");
  press(Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return visibleById("mcodeinput-field") != nullptr; }));
  settle(100);
  typeText("246810");
  ASSERT_TRUE(pumpUntil([&] { return route() == "/home" && homePage() != nullptr; })) << route().toStdString();
  settle(300);
  yarv::DesktopHomePage* home = homePage();
  ASSERT_EQ(nameOf(focused()).toStdString(), "navigation.home.entry");
  for (int i = 0; i < 3; ++i) press(Qt::Key_Down);
  ASSERT_EQ(home->destination(), common::HomeNavDestination::moreSettings);
  ASSERT_EQ(nameOf(focused()).toStdString(), "navigation.settings.entry");
  settle(100);

  const std::vector<QWidget*> stops = fromPageStart(tabRound());
  const QStringList order = names(stops);
  SCOPED_TRACE(order.join(", ").toStdString());
  ASSERT_GE(order.size(), 3);
  EXPECT_EQ(order[0], "navigation.settings.entry");
  EXPECT_EQ(order[1], "settings.account.entry");
  EXPECT_EQ(order[order.size() - 3], "settings.logout.entry") << "then the title bar";

  ASSERT_EQ(nameOf(focused()).toStdString(), "navigation.settings.entry");
  press(Qt::Key_Tab);
  ASSERT_EQ(nameOf(focused()).toStdString(), "settings.account.entry");
  press(Qt::Key_Return);
  settle(100);
  EXPECT_EQ(home->body(), yarv::HomeBody::accountSecurity);
  ASSERT_NE(focused(), nullptr);
  EXPECT_TRUE(home->destinationPage()->isAncestorOf(focused())) << nameOf(focused()).toStdString();
  EXPECT_EQ(nameOf(focused()).toStdString(), "common.back.button");
  press(Qt::Key_Return);
  settle(100);
  EXPECT_EQ(home->body(), yarv::HomeBody::moreSettings);
  EXPECT_EQ(nameOf(focused()).toStdString(), "settings.account.entry");
}

// Every screen of the road in both languages: no shown text, tooltip or accessible
// description is a table's key or, in English, a text the English table lacks.
TEST_F(KeyboardRoadTest, NoScreenShowsARawKeyInEitherLanguage) {
  testsupport::FakePlugin tunnel{runner, yarv::wgcontrolChannelName()};
  start();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return route() == "/login" && !pageHeld() && visibleById("login.email.input") != nullptr; }));
  for (const QString language : {"en", "zh"}) {
    useLanguage(language);
    EXPECT_EQ(untranslatedTexts(language == "zh").join("\n").toStdString(), "") << "/login " << language.toStdString();
  }
  useLanguage("en");
  QWidget* email = visibleById("login.email.input");
  ASSERT_NE(email, nullptr);
  email->setFocus();
  typeText("ada@example.com");
  auto login = appbase::ControllerRegistry::instance().findLast<app::CommonLoginController>();
  ASSERT_NE(login, nullptr);
  login->toggleAgree(true);
  QTest::mouseClick(visibleById("login.code.get.button"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return visibleById("login.code.input") != nullptr; }));
  for (const QString language : {"en", "zh"}) {
    useLanguage(language);
    EXPECT_EQ(untranslatedTexts(language == "zh").join("\n").toStdString(), "") << "code step " << language.toStdString();
  }
  ASSERT_NE(visibleById("mcodeinput-field"), nullptr);
  visibleById("mcodeinput-field")->setFocus();
  typeText("246810");
  ASSERT_TRUE(pumpUntil([&] { return route() == "/home" && homePage() != nullptr; })) << route().toStdString();
  settle(300);
  using D = common::HomeNavDestination;
  for (const QString language : {"en", "zh"}) {
    useLanguage(language);
    for (D destination : {D::home, D::loginDevices, D::eventNotice, D::moreSettings}) {
      auto opening = homePage()->openPageFromTray(destination);
      settle(200);
      EXPECT_EQ(untranslatedTexts(language == "zh").join("\n").toStdString(), "")
          << static_cast<int>(destination) << " " << language.toStdString();
    }
    auto account = homePage()->openAccountSecurityFromTray();
    settle(300);
    EXPECT_EQ(untranslatedTexts(language == "zh").join("\n").toStdString(), "") << "account security " << language.toStdString();
  }
}

}  // namespace
