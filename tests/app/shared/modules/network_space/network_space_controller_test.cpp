// The network-space controller, the ticket service, the hand-over address and the
// static entry, over the real user repository against the test manager on virtual
// time: categories, expansion, the create rule, exact address bytes, ticket
// failures, the double-tap guard, queued refreshes, secrecy of the ticket and a
// screen that closes mid-way.
#include "app/shared/modules/network_space/common_network_space_controller.h"

#include "app/kit/locator.h"
#include "app/shared/base/controller_registry.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/handover/client_handover.h"
#include "app/shared/modules/network_space/network_space_entry.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using app::CommonNetworkSpaceController;
using app::NetworkSpaceCategory;
using testmanager::Reply;
using Cat = NetworkSpaceCategory;

pb::Space::Summary space(std::string id, std::string type = "", std::string creator = "", std::string name = "") {
  pb::Space::Summary s;
  s.set_spaceid(id);
  s.set_type(type);
  s.set_creatorid(creator);
  s.set_spacename(name.empty() ? "Space " + id : name);
  s.set_numusers(3);
  s.set_numnetworks(2);
  return s;
}

pb::Space::List spaceList(std::initializer_list<pb::Space::Summary> items) {
  pb::Space::List list;
  for (const auto& s : items) *list.add_spaces() = s;
  return list;
}

pb::Auth::CascadeTicket ticketOf(std::string ticket) {
  pb::Auth::CascadeTicket t;
  t.set_ticket(ticket);
  t.set_ticketexpireat(1767225900);
  return t;
}

// Ids come out in list order, so comparing the result checks the order as well as the members.
std::vector<std::string> idsOf(const kit::ObservableList<pb::Space::Summary>& list) {
  std::vector<std::string> ids;
  for (const auto& s : list.value()) ids.push_back(s.spaceid());
  return ids;
}

class NetworkSpaceControllerTest : public CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    signIn("acct-1");
    auto& locator = kit::Locator::instance();
    userRepository = locator.put(std::make_shared<app::UserRepository>(*client, refresh, reconnect));
    userModel = locator.put(std::make_shared<app::UserModel>());
    yarv = locator.put(std::make_shared<app::YarvManager>());
    yarv->joinManager(QString::fromStdString(manager->address()));
    // The translator is shared by the whole process, so its locale is kept here and put back in
    // TearDown; the expected lang values depend on the one set below.
    savedLocale = i18n::translator().locale();
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    // The controller goes first, while the services it works with are still in the locator.
    closeScreen();
    i18n::translator().setLocale(savedLocale);
    auto& locator = kit::Locator::instance();
    locator.remove<app::YarvManager>({}, true);
    locator.remove<app::UserModel>({}, true);
    locator.remove<app::UserRepository>({}, true);
    userRepository.reset();
    userModel.reset();
    yarv.reset();
    CallLayerFixture::TearDown();
  }

  // Opens the screen's controller as a view would and records what it posts.
  CommonNetworkSpaceController& openScreen(bool awaitFirstLoad = true) {
    auto made = std::make_shared<CommonNetworkSpaceController>();
    // The counter never goes down, so a screen opened after another in the same test gets a tag
    // that was not used before.
    tag = QStringLiteral("CommonNetworkSpaceController_%1").arg(++screens);
    auto live = kit::Locator::instance().put(made, tag);
    // Entered in the registry as well as in the locator, so closeScreen has to take it out of
    // both.
    appbase::ControllerRegistry::instance().registerController(live, tag);
    controller = live.get();
    auto& bus = controller->uiActionBus();
    subscriptions.push_back(bus.on(appbase::UiActionType::commonOpenExternalUrl,
                                   [this](const QVariant& d1, const QVariant&, const QVariant&) {
                                     urls << d1.toString().toLatin1();
                                   },
                                   this));
    subscriptions.push_back(bus.on(appbase::UiActionType::commonShowToast,
                                   [this](const QVariant& d1, const QVariant& d2, const QVariant&) {
                                     screenToasts << d1.toString();
                                     EXPECT_TRUE(d2.toBool());
                                   },
                                   this));
    subscriptions.push_back(bus.on(appbase::UiActionType::commonLoading,
                                   [this](const QVariant& d1, const QVariant&, const QVariant&) {
                                     overlay << d1.toBool();
                                   },
                                   this));
    // Opening alone starts the first load. With awaitFirstLoad false the caller gets the
    // controller while that load is still in flight.
    if (awaitFirstLoad) settle();
    return *controller;
  }
  void closeScreen() {
    if (!controller) return;
    // The handlers capture the fixture, so they are dropped before the controller. After this
    // function the reference that openScreen returned must not be used.
    subscriptions.clear();
    appbase::ControllerRegistry::instance().unregisterController<CommonNetworkSpaceController>(tag);
    kit::Locator::instance().remove<CommonNetworkSpaceController>(tag);
    controller = nullptr;
  }
  // Lets every call in flight end.
  void settle() {
    pumpUntil([this] { return !controller || (!controller->isLoading() && !controller->isOpening()); }, 0ms);
  }
  void run(kit::Task<void> task) {
    // The closure is a temporary that refers to task; both live until await returns, since it is
    // all one expression. The assertion leaves run only, so a test goes on after a task that did
    // not finish.
    ASSERT_TRUE(await([&]() -> kit::Task<bool> { co_await task; co_return true; }()));
  }
  void serveSpaces(const pb::Space::List& list) { manager->on("GetMySpace").reply(Reply::answer(list)); }
  void serveTicket(const std::string& ticket) {
    manager->on("AuthRequestCascadeToken").reply(Reply::answer(ticketOf(ticket)));
  }

  std::shared_ptr<app::UserRepository> userRepository;
  std::shared_ptr<app::UserModel> userModel;
  std::shared_ptr<app::YarvManager> yarv;
  CommonNetworkSpaceController* controller = nullptr;
  QString tag;
  int screens = 0;
  std::vector<appbase::UiActionSubscription> subscriptions;
  QList<QByteArray> urls;
  QStringList screenToasts;
  // One entry for each loading message, so a full attempt reads true, then false.
  QList<bool> overlay;
  QLocale savedLocale;
};

// Calls categoryOf directly, with the account changed for each case. The system check comes before
// the others, then the organisation types, then the creator, and whatever is left belongs to other
// people. Types are trimmed and compared without case, so " TEAM " is enterprise; creators are
// trimmed but keep their case, so "ACCT-1" is not acct-1.
TEST_F(NetworkSpaceControllerTest, SpacesAreSortedIntoCategories) {
  struct Case {
    const char* name;
    QString modelAccount;
    std::optional<QString> lastLoginAccount;
    pb::Space::Summary space;
    Cat expected;
  };
  // With no account known, an empty creator would equal the empty account; the last case requires
  // otherPersonal there, not mine.
  const std::vector<Case> cases = {
      {"blank id is system whatever its type", "acct-1", {}, space("  ", "team", "acct-1"), Cat::system},
      {"system type even when created by the account", "acct-1", {}, space("s", " System ", "acct-1"), Cat::system},
      {"team in any case with blanks", "acct-1", {}, space("t", " TEAM ", "acct-1"), Cat::enterprise},
      {"organisation spelling", "acct-1", {}, space("o", "organisation", "x"), Cat::enterprise},
      {"company", "acct-1", {}, space("c", "Company", "x"), Cat::enterprise},
      {"own personal space", "acct-1", {}, space("p", "personal", " acct-1 "), Cat::mine},
      {"creator differs in case", "acct-1", {}, space("p", "personal", "ACCT-1"), Cat::otherPersonal},
      {"someone else's", "acct-1", {}, space("p", "personal", "acct-2"), Cat::otherPersonal},
      {"last-login id when the model has none", "", QString("acct-9"), space("p", "", "acct-9"), Cat::mine},
      {"no account id known", "", {}, space("p", "", ""), Cat::otherPersonal},
  };
  auto& screen = openScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    userModel->accountId = c.modelAccount;
    if (c.lastLoginAccount) {
      app::UserLoginStorage::setLastLoginAccountId(*c.lastLoginAccount);
    } else {
      // The storage outlasts a case, so acct-9 from the case before would otherwise still be the
      // last-login account in the final one.
      app::UserLoginStorage::setLastLoginAccountId(QString());
    }
    EXPECT_EQ(screen.categoryOf(c.space), c.expected);
  }
}

// Runs a first load, then an optional tap and an optional second load, and checks which category
// ends up expanded. On the first load mine is preferred, then enterprise, then other people's, and
// mine is expanded when there are no spaces at all. System spaces do not take part: with e2, sys
// and e1 the result is enterprise.
TEST_F(NetworkSpaceControllerTest, LoadsKeepTheManagerOrderAndOneExpandedCategory) {
  userModel->accountId = "acct-1";
  const auto mine = space("m1", "personal", "acct-1");
  const auto team = space("e1", "team");
  const auto team2 = space("e2", "enterprise");
  const auto other = space("o1", "personal", "acct-2");
  const auto system = space("sys", "system");
  struct Case {
    const char* name;
    pb::Space::List first;
    std::optional<Cat> toggle;  // after the first load
    std::optional<pb::Space::List> second;
    std::optional<Cat> expanded;
  };
  // An empty category can stay expanded: the tap in the last case moves from enterprise to mine,
  // which has no spaces, and the reload keeps it. In the case before, the load itself had picked
  // enterprise, and losing its space moves the expansion on.
  const std::vector<Case> cases = {
      {"nothing at all expands mine", spaceList({}), {}, {}, Cat::mine},
      {"only enterprise spaces", spaceList({team2, system, team}), {}, {}, Cat::enterprise},
      {"only other people's", spaceList({other}), {}, {}, Cat::otherPersonal},
      {"mine comes first", spaceList({other, team, mine}), {}, {}, Cat::mine},
      {"a collapsed category is expanded again", spaceList({team}), Cat::enterprise, spaceList({team}),
       Cat::enterprise},
      {"expansion moves when its spaces are gone", spaceList({team}), {}, spaceList({other}), Cat::otherPersonal},
      {"a chosen category stays", spaceList({team, other}), Cat::mine, spaceList({team, other}), Cat::mine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->resetScripts();
    serveSpaces(c.first);
    auto& screen = openScreen();
    if (c.toggle) screen.toggleCategory(*c.toggle);
    if (c.second) {
      manager->resetScripts();
      serveSpaces(*c.second);
      run(screen.refreshSpaces());
    }
    EXPECT_EQ(screen.expandedCategory.value(), c.expanded);
    closeScreen();
  }

  manager->resetScripts();
  // The categories are interleaved on purpose; e2 ahead of e1 shows that grouping keeps the
  // manager's order and does not sort by id.
  serveSpaces(spaceList({team2, system, other, team}));
  auto& screen = openScreen();
  EXPECT_EQ(idsOf(screen.otherPersonalSpaces), std::vector<std::string>{"o1"});
  EXPECT_EQ(idsOf(screen.enterpriseSpaces), (std::vector<std::string>{"e2", "e1"}));
  EXPECT_EQ(idsOf(screen.systemSpaces), std::vector<std::string>{"sys"});
  EXPECT_TRUE(screen.mySpaces.empty());

  // A failed load changes nothing.
  manager->resetScripts();
  manager->on("GetMySpace").reply(Reply::status(grpc::StatusCode::INTERNAL, "boom"));
  run(screen.refreshSpaces());
  EXPECT_EQ(idsOf(screen.enterpriseSpaces), (std::vector<std::string>{"e2", "e1"}));
  EXPECT_TRUE(logged("Network space load failed code="));
}

TEST_F(NetworkSpaceControllerTest, ToggleAndCreateRules) {
  userModel->accountId = "acct-1";
  serveSpaces(spaceList({space("e1", "team")}));
  auto& screen = openScreen();
  // Only enterprise has a space here, yet mine can be toggled too, because it stays available when
  // empty. An empty otherPersonal cannot, and neither can system.
  EXPECT_FALSE(screen.canToggleCategory(Cat::system));
  EXPECT_TRUE(screen.canToggleCategory(Cat::mine));
  EXPECT_TRUE(screen.canToggleCategory(Cat::enterprise));
  EXPECT_FALSE(screen.canToggleCategory(Cat::otherPersonal));
  screen.toggleCategory(Cat::otherPersonal);
  EXPECT_EQ(screen.expandedCategory.value(), Cat::enterprise);
  screen.toggleCategory(Cat::mine);
  EXPECT_EQ(screen.expandedCategory.value(), Cat::mine);
  screen.toggleCategory(Cat::mine);
  EXPECT_EQ(screen.expandedCategory.value(), std::nullopt);

  EXPECT_TRUE(screen.canCreateSpace(Cat::mine));
  EXPECT_FALSE(screen.canCreateSpace(Cat::enterprise));
  // Creating needs an access token as well as the absence of a personal space. Each condition is
  // broken in turn, with a sign-in between them so that the last check is false because of the
  // space alone.
  app::UserLoginStorage::setAccessToken(QString());
  EXPECT_FALSE(screen.canCreateSpace(Cat::mine));
  signIn("acct-1");
  manager->resetScripts();
  serveSpaces(spaceList({space("m1", "personal", "acct-1")}));
  run(screen.refreshSpaces());
  EXPECT_FALSE(screen.canCreateSpace(Cat::mine));
}

// Checks the posted address byte for byte. The host is lower-cased and put behind https whatever
// scheme was given, port 443 is dropped while 7926 and 8443 stay, and the query runs ticket,
// space, lang.
TEST_F(NetworkSpaceControllerTest, HandOverAddressesAreExactBytes) {
  struct Case {
    const char* name;
    QString managerAddress;
    std::string ticket;
    pb::Space::Summary space;
    QLocale locale;
    QByteArray expected;
  };
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  const QLocale zh(QLocale::Chinese, QLocale::China);
  // Values are form-encoded from their UTF-8 bytes: a blank becomes +, so a real + has to become
  // %2B, and 空 turns into %E7%A9%BA. The id is not trimmed on its way, as the + in front of x
  // shows.
  const std::vector<Case> cases = {
      {"gRPC port kept", "Manager.Example.COM:7926", "t1", space("s1", "personal", "x"), en,
       "https://manager.example.com:7926/service/yarv/manager/?ticket=t1&space=s1&lang=en-US"},
      {"443 left out", "manager.example.com:443", "t1", space("s1"), en,
       "https://manager.example.com/service/yarv/manager/?ticket=t1&space=s1&lang=en-US"},
      {"no port", "manager.example.com", "t1", space("s1"), zh,
       "https://manager.example.com/service/yarv/manager/?ticket=t1&space=s1&lang=zh-CN"},
      {"another scheme in front", "grpc://manager.example.com:8443", "t1", space("s1"), en,
       "https://manager.example.com:8443/service/yarv/manager/?ticket=t1&space=s1&lang=en-US"},
      {"blanks and reserved characters", "manager.example.com", "a b+c/d=e&f", space(" x y/z?#", "personal", "x"),
       en,
       "https://manager.example.com/service/yarv/manager/"
       "?ticket=a+b%2Bc%2Fd%3De%26f&space=+x+y%2Fz%3F%23&lang=en-US"},
      {"non-ASCII id", "manager.example.com", "t~._-", space("空间", "personal", "x"), en,
       "https://manager.example.com/service/yarv/manager/?ticket=t~._-&space=%E7%A9%BA%E9%97%B4&lang=en-US"},
      {"system space sends no space", "manager.example.com", "t1", space("sys", "system"), en,
       "https://manager.example.com/service/yarv/manager/?ticket=t1&lang=en-US"},
  };
  auto& screen = openScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set straight on the observable, so the address changes without a join and the ticket calls
    // still reach the test manager through client.
    yarv->currentAddress.set(c.managerAddress);
    i18n::translator().setLocale(c.locale);
    manager->resetScripts();
    serveTicket(c.ticket);
    urls.clear();
    run(screen.requestOpenSpace(c.space));
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0], c.expected);
    // A strict parse and a second encoding must give the same bytes, so code that carries the
    // address as a QUrl passes it on unchanged.
    const QUrl parsed = QUrl::fromEncoded(urls[0], QUrl::StrictMode);
    EXPECT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.toEncoded(), c.expected);
    // A posted address arms the guard; without this step the next case would be ignored and urls
    // would stay empty.
    loop.advance(CommonNetworkSpaceController::kReopenGuard);
  }

  // Creating the personal space.
  yarv->currentAddress.set("manager.example.com");
  urls.clear();
  // The ticket reply and the locale are those of the last case, hence t1 and en-US. The request
  // names an intent instead of a space.
  run(screen.requestCreateSpace());
  ASSERT_EQ(urls.size(), 1);
  EXPECT_EQ(urls[0], "https://manager.example.com/service/yarv/manager/?ticket=t1&intent=create-personal&lang=en-US");
}

TEST_F(NetworkSpaceControllerTest, NoAddressForAManagerWithoutAHost) {
  serveTicket("secret-ticket");
  auto& screen = openScreen();
  for (const QString& address : {QString(""), QString("https://"), QString("http://[::1"), QString("  ")}) {
    SCOPED_TRACE(address.toStdString());
    EXPECT_EQ(app::ClientHandover::managerOrigin(address), std::nullopt);
    yarv->currentAddress.set(address);
    screenToasts.clear();
    run(screen.requestOpenSpace(space("s1")));
    EXPECT_TRUE(urls.isEmpty());
    EXPECT_EQ(screenToasts, QStringList{"networkSpaceOpenFailed"});
    // A failed attempt must not arm the guard, or the next address in the loop would be ignored
    // without a toast.
    EXPECT_FALSE(screen.reopenGuardArmed());
    // Two layers of optional come back: the outer one says that the task finished, the inner one
    // holds the error message and is empty on success.
    const auto viaEntry = await(app::NetworkSpaceEntry::openSpaceInManager("s1", [](const QUrl&) -> kit::Task<bool> {
      ADD_FAILURE() << "launched without a host";
      co_return true;
    }));
    ASSERT_TRUE(viaEntry.has_value());
    EXPECT_TRUE(viaEntry->has_value());
  }
  // The ticket is asked for only when there is a host to hand it to.
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 0);
}

TEST_F(NetworkSpaceControllerTest, TicketFailuresTellTheUser) {
  struct Case {
    const char* name;
    std::function<void()> script;
    QString toast;
    QString logLine;
  };
  // The case that removes the repository has to come last, since nothing puts it back in the
  // locator for a later one. The first case leaves toast empty because its text depends on the
  // known code; the loop then checks just that it is neither empty nor the general message.
  const std::vector<Case> cases = {
      {"known code with a message",
       [&] {
         manager->on("AuthRequestCascadeToken")
             .reply(Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "shared.device.limit_reached"));
       },
       "", "Cascade ticket request failed code="},
      {"unknown code",
       [&] {
         manager->on("AuthRequestCascadeToken")
             .reply(Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "shared.space.never_heard_of"));
       },
       "networkSpaceOpenFailed", "Cascade ticket request failed code="},
      {"empty ticket", [&] { serveTicket(""); }, "networkSpaceOpenFailed", ""},
      {"no repository", [&] { kit::Locator::instance().remove<app::UserRepository>({}, true); },
       "networkSpaceOpenFailed", "Cascade ticket unavailable: repository missing"},
  };
  auto& screen = openScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->resetScripts();
    c.script();
    screenToasts.clear();
    overlay.clear();
    logs->clear();
    toasts.toasts.clear();
    run(screen.requestOpenSpace(space("s1")));
    ASSERT_EQ(screenToasts.size(), 1);
    if (c.toast.isEmpty()) {
      EXPECT_NE(screenToasts[0], "networkSpaceOpenFailed");
      EXPECT_FALSE(screenToasts[0].isEmpty());
    } else {
      EXPECT_EQ(screenToasts[0], c.toast);
    }
    if (!c.logLine.isEmpty()) EXPECT_TRUE(logged(c.logLine)) << logs->text().toStdString();
    // The overlay comes up once and goes down once in each of these failures, so a failed request
    // does not leave the screen blocked.
    EXPECT_EQ(overlay, (QList<bool>{true, false}));
    EXPECT_TRUE(toasts.toasts.isEmpty());  // the ticket call itself is silent
    EXPECT_TRUE(urls.isEmpty());
    EXPECT_FALSE(screen.isOpening());
  }
}

TEST_F(NetworkSpaceControllerTest, DoubleTapsAndTheGuardOnVirtualTime) {
  yarv->currentAddress.set("manager.example.com");
  manager->on("AuthRequestCascadeToken").reply(Reply::delayed(std::chrono::milliseconds(100), Reply::answer(ticketOf("t1"))));
  auto& screen = openScreen();
  auto first = screen.requestOpenSpace(space("s1"));
  auto second = screen.requestOpenSpace(space("s2"));  // while the first runs
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 1);
  EXPECT_EQ(urls.size(), 1);

  // Within the guard: no overlay, no toast, no ticket.
  overlay.clear();
  // One millisecond short of the guard's length the request is still ignored. The single step
  // further down reaches the full length and the next request goes through, so the guard no longer
  // holds at the limit itself.
  loop.advance(CommonNetworkSpaceController::kReopenGuard - std::chrono::milliseconds(1));
  run(screen.requestOpenSpace(space("s1")));
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 1);
  EXPECT_TRUE(overlay.isEmpty());
  loop.advance(std::chrono::milliseconds(1));
  run(screen.requestOpenSpace(space("s1")));
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 2);
  EXPECT_EQ(urls.size(), 2);

  // A failed attempt arms nothing: the next one asks again at once.
  loop.advance(CommonNetworkSpaceController::kReopenGuard);
  manager->resetScripts();
  serveTicket("");
  run(screen.requestOpenSpace(space("s1")));
  run(screen.requestOpenSpace(space("s1")));
  // Counts carry on over resetScripts: two from before and one for each failed attempt make four.
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 4);
  // A browser that refuses releases the guard.
  serveTicket("t2");
  run(screen.requestOpenSpace(space("s1")));
  EXPECT_TRUE(screen.reopenGuardArmed());
  // No time passes after the fifth ticket; the sixth is asked for only because the guard was
  // released by hand.
  screen.releaseReopenGuard();
  run(screen.requestOpenSpace(space("s1")));
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 6);
}

TEST_F(NetworkSpaceControllerTest, ARefreshDuringALoadIsQueuedOnceAndAwaited) {
  userModel->accountId = "acct-1";
  // The first call is answered late and without the joined space, later ones at once and with it.
  // Finding joined therefore proves that a refresh waits for the follow-up load, not for the one
  // already running.
  manager->on("GetMySpace")
      .once(Reply::delayed(std::chrono::milliseconds(200), Reply::answer(spaceList({space("o1", "personal", "x")}))))
      .reply(Reply::answer(spaceList({space("o1", "personal", "x"), space("joined", "team")})));
  auto& screen = openScreen(/*awaitFirstLoad=*/false);
  ASSERT_TRUE(screen.isLoading());
  auto viaEntry = app::NetworkSpaceEntry::refreshSpaces();
  auto again = screen.refreshSpaces();
  run(std::move(viaEntry));
  EXPECT_EQ(idsOf(screen.enterpriseSpaces), std::vector<std::string>{"joined"});
  run(std::move(again));
  // The first load and one follow-up: both refreshes made during the load share it.
  EXPECT_EQ(manager->callCount("GetMySpace"), 2);
  EXPECT_FALSE(screen.isLoading());
}

TEST_F(NetworkSpaceControllerTest, TheTicketAndTheAddressAreNeverWritten) {
  yarv->currentAddress.set("manager.example.com");
  const std::string secret = "tkt-7f3a9c";
  serveTicket(secret);
  auto& screen = openScreen();
  run(screen.requestOpenSpace(space("s1")));
  ASSERT_EQ(urls.size(), 1);
  // The entry path, with a browser that refuses, logs its failure but not the address.
  QList<QByteArray> launched;
  // The guard that the screen armed a moment ago does not hold back the entry, which asks for a
  // ticket of its own; hence the two calls counted below.
  std::optional<std::optional<QString>> outcome = await(app::NetworkSpaceEntry::openSpaceInManager(
      "s1", [&](const QUrl& address) -> kit::Task<bool> {
        launched << address.toEncoded();
        co_return false;
      }));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, std::optional<QString>(i18n::tr("networkSpaceOpenFailed")));
  ASSERT_EQ(launched.size(), 1);
  // Shows that the secret really was in the address, so its absence from the logs below means
  // something.
  EXPECT_TRUE(launched[0].contains(QByteArray::fromStdString(secret)));
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 2);
  EXPECT_FALSE(logs->text().contains(QString::fromStdString(secret)));
  EXPECT_FALSE(logs->text().contains("service/yarv/manager"));
  EXPECT_FALSE(callLines.join('\n').contains(QString::fromStdString(secret)));
}

TEST_F(NetworkSpaceControllerTest, TheEntryOpensSpacesWithoutAScreen) {
  yarv->currentAddress.set("manager.example.com");
  serveTicket("t1");
  QList<QByteArray> launched;
  auto launch = [&](const QUrl& address) -> kit::Task<bool> {
    launched << address.toEncoded();
    co_return true;
  };
  // A system space still sends its id; a blank id asks for no ticket.
  const auto opened = await(app::NetworkSpaceEntry::openSpaceInManager("sys", launch));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, std::nullopt);
  EXPECT_EQ(launched, QList<QByteArray>{"https://manager.example.com/service/yarv/manager/?ticket=t1&space=sys&lang=en-US"});
  const auto blank = await(app::NetworkSpaceEntry::openSpaceInManager("  ", launch));
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->has_value());
  EXPECT_EQ(manager->callCount("AuthRequestCascadeToken"), 1);

  EXPECT_EQ(await(app::NetworkSpaceEntry::open()), std::optional<bool>(false));
  int fronted = 0;
  app::NetworkSpaceEntry::opener() = [&]() -> kit::Task<void> {
    ++fronted;
    co_return;
  };
  EXPECT_EQ(await(app::NetworkSpaceEntry::open()), std::optional<bool>(true));
  EXPECT_EQ(fronted, 1);
  // The opener outlives the test and refers to its local fronted, so it has to be removed here.
  app::NetworkSpaceEntry::opener().reset();
  // Without a live screen a refresh does nothing.
  run(app::NetworkSpaceEntry::refreshSpaces());
  EXPECT_EQ(manager->callCount("GetMySpace"), 0);
}

TEST_F(NetworkSpaceControllerTest, AScreenClosedMidLoadOrMidHandOverIsLeftAlone) {
  manager->on("GetMySpace").reply(Reply::delayed(std::chrono::milliseconds(200), Reply::answer(spaceList({space("a")}))));
  manager->on("AuthRequestCascadeToken").reply(Reply::delayed(std::chrono::milliseconds(200), Reply::answer(ticketOf("t"))));
  auto& screen = openScreen(/*awaitFirstLoad=*/false);
  auto queued = app::NetworkSpaceEntry::refreshSpaces();
  auto opening = screen.requestOpenSpace(space("s1"));
  // From here screen must not be used, as its controller has left the locator and the registry.
  // The test goes on with the two tasks alone, and running them shows that they end instead of
  // waiting for good.
  closeScreen();
  run(std::move(queued));
  run(std::move(opening));
  pumpUntil([&] { return manager->callCount("GetMySpace") >= 1; }, 0ms);
  // The condition never holds, so this pumps until pumpUntil gives up, which leaves late replies
  // time to show an effect before the checks.
  pumpUntil([] { return false; }, 0ms);
  EXPECT_TRUE(urls.isEmpty());
  // The one call is the first load; the queued refresh was dropped with the screen and did not
  // reach the manager.
  EXPECT_EQ(manager->callCount("GetMySpace"), 1);
}

}  // namespace
}  // namespace calltest
