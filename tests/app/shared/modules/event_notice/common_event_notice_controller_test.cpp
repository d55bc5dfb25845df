// The event-notice keeper over the real user repository and store against the test
// manager: the fetch with and without a token, filtering and order, expiry on
// virtual time, the stored entry per manager, stale results, and read and closed ids.
#include "app/shared/modules/event_notice/common_event_notice_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <ctime>

#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/storage_text.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using app::CommonEventNoticeController;
using testmanager::Reply;

// Designated initializers must follow the order of these fields, so moving one breaks the lists
// below. An empty start or end stands for a notice without that time.
struct N {
  std::string id;
  std::string name = "Title";
  std::string start;
  std::string end;
  std::string type = "notice";
  bool banner = false;
};

// Writing an empty string leaves a proto3 field at its default, so a notice without a start looks
// the same as one where it was never set.
pb::Campaign::Info notice(const N& n) {
  pb::Campaign::Info info;
  info.set_campaignid(n.id);
  info.set_type(n.type);
  auto* display = info.add_displayinfo();
  display->set_language("en");
  display->set_name(n.name);
  display->set_description("About " + n.id);
  info.set_banner(n.banner);
  info.set_starttime(n.start);
  info.set_endtime(n.end);
  return info;
}

// Keeps the given order, which several tests rely on as the server's order.
pb::Campaign::List listOf(std::initializer_list<N> items) {
  pb::Campaign::List list;
  for (const N& n : items) *list.add_data() = notice(n);
  return list;
}

std::vector<std::string> idsOf(const std::vector<pb::Campaign::Info>& notices) {
  std::vector<std::string> ids;
  for (const auto& n : notices) ids.push_back(n.campaignid());
  return ids;
}

class EventNoticeControllerTest : public CallLayerFixture {
 protected:
  // The zone is set before the base fixture and the controller start, because times without an
  // offset are read as local time. In Shanghai, UTC+8, "2026-01-01 10:00:00" is 02:00 UTC. tzset
  // makes the C library read the variable again.
  void SetUp() override {
    savedTz_ = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    CallLayerFixture::SetUp();
    auto& locator = kit::Locator::instance();
    locator.put(std::make_shared<app::UserRepository>(*client, refresh, reconnect));
    yarv = locator.put(std::make_shared<app::YarvManager>());
    yarv->joinManager(QString::fromStdString(manager->address()));
    // Stored entries are looked up under the address in lower case, so the tests need the same
    // form to find them.
    managerKey = QString::fromStdString(manager->address()).toLower();
  }
  void TearDown() override {
    // The fixture's own pointers go first, then the locator's entries in the reverse of the order
    // they came in. The repository holds on to the base fixture's client, so it must be gone
    // before the base is torn down.
    controller.reset();
    yarv.reset();
    auto& locator = kit::Locator::instance();
    locator.remove<CommonEventNoticeController>({}, true);
    locator.remove<app::YarvManager>({}, true);
    locator.remove<app::UserRepository>({}, true);
    CallLayerFixture::TearDown();
    // qgetenv gives an empty array for an unset variable, so the variable is removed in that case
    // instead of being set to an empty text.
    if (savedTz_.isEmpty()) qunsetenv("TZ"); else qputenv("TZ", savedTz_);
    tzset();
  }

  // Kept out of SetUp so that a test can script the server or fill the store before the controller
  // exists.
  CommonEventNoticeController& make() {
    controller = CommonEventNoticeController::instance();
    return *controller;
  }
  // The reply stands for repeated calls until resetScripts, so one serve can cover several
  // refreshes.
  void serve(const pb::Campaign::List& list) { manager->on("CampaignListActive").reply(Reply::answer(list)); }
  // The closure captures by reference and must outlive its coroutine. It does, since await
  // finishes within the same full expression. A failed ASSERT here leaves this helper, not the
  // calling test.
  void refreshOnce() {
    auto running = controller->refreshNotices();
    ASSERT_TRUE(await([&]() -> kit::Task<bool> { co_await running; co_return true; }()));
  }
  // Gives an empty object when nothing is stored or the value is not an object, so a missing entry
  // shows up as missing keys. It looks at the fixture's first manager, whichever one the
  // controller follows now.
  QJsonObject storedEntry() const {
    return app::AppStorage::store().value(CommonEventNoticeController::keyFor(managerKey)).toObject();
  }

  std::shared_ptr<app::YarvManager> yarv;
  std::shared_ptr<CommonEventNoticeController> controller;
  QString managerKey;

 private:
  QByteArray savedTz_;
};

TEST_F(EventNoticeControllerTest, FetchCarriesTheTokenOnlyWhenOneIsStored) {
  serve(listOf({{.id = "a"}}));
  make();
  refreshOnce();
  // The same controller refreshes before and after signing in, so the token has to be looked up
  // for each call and not once at construction.
  const auto pair = signIn();
  refreshOnce();
  const auto calls = manager->calls("CampaignListActive");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].authorization().has_value());
  ASSERT_TRUE(calls[1].authorization().has_value());
  // Searches for the token inside the header value, so the test does not depend on what stands in
  // front of it.
  EXPECT_NE(calls[1].authorization()->find(pair.accessToken), std::string::npos);
  EXPECT_EQ(idsOf(controller->notices.value()), std::vector<std::string>{"a"});
}

TEST_F(EventNoticeControllerTest, ServerListsAreFilteredAndOrderedNewestFirst) {
  struct Case {
    const char* name;
    pb::Campaign::List server;
    std::vector<std::string> expected;
  };
  // For "d" the blank entry is dropped before duplicates are weighed, and "second" wins over
  // "third" although that one starts later. In the last case 08:00+08:00 is 00:00 UTC, the same
  // instant as the other start, so x stays ahead of y.
  const std::vector<Case> cases = {
      {"empty id and blank names dropped",
       listOf({{.id = ""}, {.id = "blank", .name = "  \t"}, {.id = "ok"}}),
       {"ok"}},
      {"first usable notice of an id wins",
       listOf({{.id = "d", .name = " "}, {.id = "d", .name = "second", .start = "2026-01-02T00:00:00Z"},
               {.id = "d", .name = "third", .start = "2026-03-01T00:00:00Z"}}),
       {"d"}},
      {"newest start first, missing and unparsable last",
       listOf({{.id = "none"}, {.id = "old", .start = "2025-05-01 09:00:00"}, {.id = "bad", .start = "soon"},
               {.id = "new", .start = "2025-12-01T00:00:00+08:00"}}),
       {"new", "old", "none", "bad"}},
      {"equal starts keep the server's order",
       listOf({{.id = "x", .start = "2025-06-01T00:00:00Z"}, {.id = "y", .start = "2025-06-01T08:00:00+08:00"}}),
       {"x", "y"}},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the former list's reply before the next is served. The controller is the same
    // throughout, so each refresh must replace the old notices and not add to them.
    manager->resetScripts();
    serve(c.server);
    refreshOnce();
    EXPECT_EQ(idsOf(controller->notices.value()), c.expected);
  }
  // The second case's kept notice is its second entry.
  manager->resetScripts();
  serve(cases[1].server);
  refreshOnce();
  // All three entries carry the id "d", so the name is what shows which one was kept.
  EXPECT_EQ(controller->notices.at(0).displayinfo(0).name(), "second");
}

TEST_F(EventNoticeControllerTest, NoticesExpireOnOneTimerAtTheEarliestEnd) {
  // The virtual wall clock starts at 2026-01-01 00:00 UTC, 08:00 local.
  serve(listOf({{.id = "ten", .end = "2026-01-01 10:00:00"},
                {.id = "eleven", .end = "2026-01-01T11:00:00"},
                {.id = "now", .end = "2026-01-01T08:00:00"},
                {.id = "far", .end = "2100-01-01T00:00:00Z"},
                {.id = "never"},
                {.id = "garbled", .end = "tomorrow"}}));
  make();
  refreshOnce();
  // An end equal to now has ended already, and does not count as unread.
  EXPECT_EQ(idsOf(controller->active()), (std::vector<std::string>{"ten", "eleven", "far", "never", "garbled"}));
  EXPECT_EQ(controller->unreadCount(), 5);
  EXPECT_TRUE(controller->expiryTimerActive());

  const int revisionBefore = controller->revision.value();
  // Stops 1 ms short of 10:00 local, where all five must still be there. The next millisecond
  // removes "ten".
  loop.advance(std::chrono::hours(2) - std::chrono::milliseconds(1));
  EXPECT_EQ(controller->active().size(), 5u);
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(idsOf(controller->notices.value()), (std::vector<std::string>{"eleven", "far", "never", "garbled"}));
  // Dropping the notice and lowering the count must reach listeners as a single change.
  EXPECT_EQ(controller->revision.value(), revisionBefore + 1);
  EXPECT_EQ(controller->unreadCountValue.value(), 4);

  loop.advance(std::chrono::hours(1));
  EXPECT_EQ(idsOf(controller->notices.value()), (std::vector<std::string>{"far", "never", "garbled"}));
  // The next end is in 2100: the timer waits for it and fires nothing early.
  loop.advance(std::chrono::hours(24 * 400));
  // 400 days are 34,560,000,000 ms, far above the 2,147,483,647 ms a 32-bit interval can hold,
  // about 24.8 days. A wait cut down to that size would show here.
  EXPECT_EQ(controller->notices.size(), 3u);
  EXPECT_TRUE(controller->expiryTimerActive());
}

TEST_F(EventNoticeControllerTest, StoredEntryRoundTripsAndIsRestoredBeforeAnyFetch) {
  serve(listOf({{.id = "n1", .start = "2025-12-02T00:00:00Z", .banner = true},
                {.id = "a1", .start = "2025-12-01T00:00:00Z", .type = "activity", .banner = true}}));
  make();
  refreshOnce();
  // One id goes into each list, so a mix-up of read and closed ids could not pass unnoticed.
  controller->markRead({"a1"});
  controller->closeBanner("n1");

  const QJsonObject entry = storedEntry();
  EXPECT_EQ(entry.value("read").toArray(), QJsonArray({"a1"}));
  EXPECT_EQ(entry.value("banners").toArray(), QJsonArray({"n1"}));
  // The content is JSON text inside the JSON entry, so it is parsed a second time. Its keys are
  // numbers written as strings: "1" at the top holds the list, and inside a notice "1" is the id,
  // "4" the display entries and "7" the banner flag.
  const QJsonObject content = QJsonDocument::fromJson(entry.value("content").toString().toUtf8()).object();
  const QJsonObject first = content.value("1").toArray().at(0).toObject();
  EXPECT_EQ(first.value("1").toString(), "n1");
  // Compares with a JSON true, so a 1 or the text "true" would fail.
  EXPECT_EQ(first.value("7"), QJsonValue(true));
  EXPECT_EQ(first.value("4").toArray().at(0).toObject().value("2").toString(), "Title");
  EXPECT_FALSE(first.contains("3"));  // unset fields have no key
  pb::Campaign::List back;
  ASSERT_TRUE(net::fromStorageText(entry.value("content").toString().toStdString(), back));
  EXPECT_EQ(back.data_size(), 2);

  // A restart: the new keeper shows the stored state before it fetches anything.
  manager->clearCalls();
  // Both the locator's reference and the fixture's must go. If either stayed, the old object would
  // live on and the test would not see a restart.
  kit::Locator::instance().remove<CommonEventNoticeController>({}, true);
  controller.reset();
  make();
  EXPECT_EQ(manager->callCount("CampaignListActive"), 0);
  EXPECT_EQ(idsOf(controller->notices.value()), (std::vector<std::string>{"n1", "a1"}));
  EXPECT_EQ(controller->readIds(), QStringList({"a1"}));
  EXPECT_EQ(controller->closedBannerIds(), QStringList({"n1"}));
  // "n1" was closed, so the banner falls to "a1". That one has been read, which leaves "n1" as the
  // single unread notice: closing a banner does not read it.
  EXPECT_EQ(idsOf(controller->banners()), std::vector<std::string>{"a1"});
  EXPECT_EQ(controller->unreadCount(), 1);
}

TEST_F(EventNoticeControllerTest, BrokenEntriesLeaveNoNoticesAndKeepWhatWasRead) {
  pb::Campaign::List one = listOf({{.id = "n1"}});
  const QString good = QString::fromStdString(net::toStorageText(one));
  struct Case {
    const char* name;
    QJsonValue entry;
    QStringList read;
    QStringList closed;
    size_t notices;
  };
  // The results fit an order of read, banners, content that stops at the first broken part. With
  // banners set to 7, the read id "r" survives but the good content is not taken. In the intact
  // case the number 3 among the read ids is skipped.
  const std::vector<Case> cases = {
      {"intact", QJsonObject{{"content", good}, {"read", QJsonArray{"n1", 3}}, {"banners", QJsonArray{"n1"}}},
       {"n1"}, {"n1"}, 1},
      {"not a map", QJsonValue(QStringLiteral("garbage")), {}, {}, 0},
      {"read not a list", QJsonObject{{"content", good}, {"read", "n1"}}, {}, {}, 0},
      {"banners not a list", QJsonObject{{"content", good}, {"read", QJsonArray{"r"}}, {"banners", 7}}, {"r"}, {}, 0},
      {"content does not parse", QJsonObject{{"content", "{"}, {"read", QJsonArray{"r"}}, {"banners", QJsonArray{"b"}}},
       {"r"}, {"b"}, 0},
      {"content of another shape", QJsonObject{{"content", "{\"1\": 5}"}}, {}, {}, 0},
  };
  make();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an address of its own, m0, m1 and so on, because setting the same manager
    // again changes nothing and would not load the entry.
    const QString address = QStringLiteral("m%1.example.com").arg(index++);
    // The entry must be in the store before setManager, which is what reads it.
    app::AppStorage::store().set(CommonEventNoticeController::keyFor(address), c.entry);
    controller->setManager(address);
    EXPECT_EQ(controller->readIds(), c.read);
    EXPECT_EQ(controller->closedBannerIds(), c.closed);
    EXPECT_EQ(controller->notices.size(), c.notices);
  }
  EXPECT_EQ(manager->callCount("CampaignListActive"), 0);
}

TEST_F(EventNoticeControllerTest, ManagerKeyIgnoresCaseAndBlanks) {
  make();
  controller->setManager("manager.example.com");
  const int revision = controller->revision.value();
  // Trimmed and put in lower case this is the manager already set, so the call must return without
  // raising the revision.
  controller->setManager("  Manager.EXAMPLE.com ");
  EXPECT_EQ(controller->revision.value(), revision);
  EXPECT_EQ(controller->key(), "event_notice.v1:manager.example.com");
}

TEST_F(EventNoticeControllerTest, ResultAfterAManagerChangeChangesNothing) {
  serve(listOf({{.id = "old"}}));
  make();
  refreshOnce();
  // Set to true so that the reset by the manager change can be seen below.
  controller->homeReady.set(true);
  manager->resetScripts();
  // The 300 ms delay keeps the call open while the manager changes.
  manager->on("CampaignListActive").reply(Reply::delayed(std::chrono::milliseconds(300), Reply::answer(listOf({{.id = "late"}}))));
  auto running = controller->refreshNotices();
  // Loading is true before anything is awaited, so the refresh starts as soon as it is called.
  EXPECT_TRUE(controller->loading.value());
  // The change is made on the manager object, not on the controller, so this also covers that the
  // controller follows it.
  yarv->joinManager("other.example.com");
  EXPECT_EQ(controller->managerKey(), "other.example.com");
  EXPECT_FALSE(controller->loading.value());
  EXPECT_FALSE(controller->homeReady.value());
  EXPECT_TRUE(controller->notices.empty());
  // Lets the old call run to its end. The checks before it cover the change itself, those after it
  // the late answer.
  ASSERT_TRUE(await([&]() -> kit::Task<bool> { co_await running; co_return true; }()));
  EXPECT_TRUE(controller->notices.empty());
  EXPECT_FALSE(controller->loading.value());
  // Undefined means that no value was ever written for the new manager, not even an empty one.
  EXPECT_TRUE(app::AppStorage::store().value(CommonEventNoticeController::keyFor("other.example.com")).isUndefined());
  EXPECT_EQ(idsOf(controller->active()), std::vector<std::string>{});
  // The old manager's entry still holds its own notices.
  pb::Campaign::List stored;
  ASSERT_TRUE(net::fromStorageText(storedEntry().value("content").toString().toStdString(), stored));
  EXPECT_EQ(stored.data(0).campaignid(), "old");
}

TEST_F(EventNoticeControllerTest, OverlappingRefreshesShareOneCallAndHomeIsReadyAfterAFailure) {
  // The reply is scripted for one call, and the delay keeps it running while prepareHome starts.
  manager->on("CampaignListActive").once(Reply::delayed(std::chrono::milliseconds(100), Reply::status(grpc::StatusCode::UNAVAILABLE, "down")));
  make();
  auto first = controller->refreshNotices();
  // Started before the first call is awaited, so it has to join that call. A second one would show
  // in the count.
  auto home = controller->prepareHome();
  ASSERT_TRUE(await([&]() -> kit::Task<bool> {
    co_await first;
    co_await home;
    co_return true;
  }()));
  EXPECT_EQ(manager->callCount("CampaignListActive"), 1);
  // A failed fetch still makes home ready, so a manager that is down does not hold it back, and
  // the user sees no toast for it.
  EXPECT_TRUE(controller->homeReady.value());
  EXPECT_FALSE(controller->loading.value());
  EXPECT_TRUE(toasts.toasts.isEmpty());
}

TEST_F(EventNoticeControllerTest, MarkReadAndCloseBanner) {
  // "gone" ended a year before the clock's start, so it is neither active nor a banner. The other
  // three begin unread.
  serve(listOf({{.id = "n1", .start = "2025-12-03T00:00:00Z", .banner = true},
                {.id = "n2", .start = "2025-12-02T00:00:00Z", .banner = true},
                {.id = "act", .start = "2025-12-01T00:00:00Z", .type = "activity", .banner = true},
                {.id = "gone", .end = "2025-01-01T00:00:00Z", .banner = true}}));
  make();
  refreshOnce();
  struct Step {
    const char* name;
    std::function<void()> action;
    bool revisionRaised;
    std::string banner;
    int unread;
  };
  // The steps build on one another, so their order matters. Reading "n1" and "act" takes the
  // unread count from 3 to 1, and closing banners leaves it there. Repeats, activities and unknown
  // ids must not raise the revision.
  const std::vector<Step> steps = {
      {"read two", [&] { controller->markRead({"n1", "act"}); }, true, "n1", 1},
      {"read again", [&] { controller->markRead({"n1"}); }, false, "n1", 1},
      {"close an activity", [&] { controller->closeBanner("act"); }, false, "n1", 1},
      {"close an unknown id", [&] { controller->closeBanner("gone"); }, false, "n1", 1},
      {"close a notice", [&] { controller->closeBanner("n1"); }, true, "n2", 1},
      {"close it again", [&] { controller->closeBanner("n1"); }, false, "n2", 1},
      {"close the next", [&] { controller->closeBanner("n2"); }, true, "act", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = controller->revision.value();
    step.action();
    EXPECT_EQ(controller->revision.value() > before, step.revisionRaised);
    // Of several candidates one banner is offered at a time. The check also guards the index on
    // the next line.
    ASSERT_EQ(controller->banners().size(), 1u);
    EXPECT_EQ(controller->banners()[0].campaignid(), step.banner);
    EXPECT_EQ(controller->unreadCount(), step.unread);
  }
  // The stored lists follow the order of the actions without duplicates, and the refused ids "act"
  // and "gone" are missing from the closed ones.
  EXPECT_EQ(storedEntry().value("read").toArray(), QJsonArray({"n1", "act"}));
  EXPECT_EQ(storedEntry().value("banners").toArray(), QJsonArray({"n1", "n2"}));
}

}  // namespace
}  // namespace calltest
