/*
 * Drives the device service against a scripted manager and checks both what is sent and what the
 * user sees afterwards. Each test queues replies by method name, awaits a service call through the
 * fixture, then inspects the recorded requests, the device model's list and the user model's
 * online count. The fixture signs in first and installs a fake device provider for the whole
 * process, since the service is not given one directly. The feedback tests also depend on a stored
 * snapshot of the last description sent, which decides whether the next opening sends again.
 */
#include "app/shared/net/device/device_service.h"

#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/models/user/user_model.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using testmanager::Reply;

// The serial number is a separate argument because the feedback tests match devices by it,
// independently of the current flag.
pb::Device::Info device(const std::string& id, const std::string& serial, bool current, bool connected) {
  pb::Device::Info info;
  info.set_id(id);
  info.set_serialnumber(serial);
  info.set_current(current);
  info.set_connected(connected);
  info.set_name("host-" + id);
  return info;
}

pb::Device::List listOf(std::initializer_list<pb::Device::Info> devices) {
  pb::Device::List list;
  for (const auto& d : devices) *list.add_deviceinfos() = d;
  return list;
}

class DeviceServiceTest : public CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    provider.record = {QStringLiteral("{SERIAL-1}"), QStringLiteral("desk-07"), QStringLiteral("Debian GNU/Linux 12")};
    provider.version = QStringLiteral("2.4.1");
    // Installed before the service is built. The service receives only the user model and the
    // repository, so this process-wide setting is how the fake reaches it.
    platform::setDeviceInfoProvider(&provider);
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    signIn();
    userModel = std::make_unique<app::UserModel>();
    repository = std::make_unique<app::UserRepository>(*client);
    service = std::make_unique<app::DeviceService>(*userModel, *repository);
  }
  // Takes things down in reverse order of creation, because the service was built on references to
  // the user model and the repository. The provider pointer is cleared too, as it points into this
  // fixture object, which is about to go away.
  void TearDown() override {
    service.reset();
    repository.reset();
    userModel.reset();
    platform::setDeviceInfoProvider(nullptr);
    CallLayerFixture::TearDown();
  }

  std::vector<std::string> shownIds() const {
    std::vector<std::string> ids;
    for (const auto& d : service->deviceModel().deviceList.value()) ids.push_back(d.id());
    return ids;
  }
  void openFeedback() { ASSERT_TRUE(await(service->syncDeviceInfoIfNeededForFeedbackEntry())); }
  template <typename T>
  bool await(kit::Task<T> task) {
    // True says only that the task delivered a value, not what the value was. A test that cares
    // about a bool result uses awaitBool instead, which keeps "no value" apart from false.
    return CallLayerFixture::await(std::move(task)).has_value();
  }
  // A void task has no value to report, so a wrapper sets a flag once it has finished. The wrapper
  // task is held in a local until pumping ends and is declared after the flag it writes to. If
  // pumping stops before the task completes, the result is false.
  bool await(kit::Task<void> task) {
    bool done = false;
    auto runner = markDone(std::move(task), &done);
    pumpUntil([&] { return done; });
    return done;
  }
  static kit::Task<void> markDone(kit::Task<void> task, bool* done) {
    co_await task;
    *done = true;
  }
  std::optional<bool> awaitBool(kit::Task<bool> task) { return CallLayerFixture::await(std::move(task)); }

  platform::FakeDeviceInfoProvider provider;
  std::unique_ptr<app::UserModel> userModel;
  std::unique_ptr<app::UserRepository> repository;
  std::unique_ptr<app::DeviceService> service;
};

TEST_F(DeviceServiceTest, ListShowsThisDeviceFirstAndCountsTheOnlineOnes) {
  // The current device is sent last on purpose, so its place at the front of the shown list proves
  // the reordering.
  manager->on("DeviceList").once(Reply::answer(listOf({device("a", "S-A", false, true),
                                                       device("b", "S-B", false, false),
                                                       device("me", "SERIAL-1", true, true)})));
  int failures = 0;
  ASSERT_TRUE(await(service->getBindingDeviceList([&] { ++failures; })));
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"me", "a", "b"}));
  // Counts a and me, the two connected entries; b is offline.
  EXPECT_EQ(userModel->onlineDeviceCount.value(), 2);
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(manager->callCount("DeviceList"), 1);
  EXPECT_EQ(manager->calls("DeviceList")[0].authorization(), app::UserLoginStorage::getAccessToken().toStdString());
  // The user model sees the same list through its device model.
  ASSERT_NE(userModel->deviceModel(), nullptr);
  // Two paths to the same list are compared: the one through the service above, and the one
  // through the user model here.
  EXPECT_EQ(userModel->deviceModel()->devices().size(), 3u);
}

// Three list calls in a row: one succeeds and fills the list, one fails, and one is dropped while
// running. The awaits succeed even for the failed call, because the failure is reported through
// the callback and not by the task.
TEST_F(DeviceServiceTest, FailedListCallsOnFailureUnlessTheCallWasDropped) {
  manager->on("DeviceList").once(Reply::answer(listOf({device("a", "S-A", false, true)})));
  ASSERT_TRUE(await(service->getBindingDeviceList()));

  int failures = 0;
  manager->on("DeviceList").once(Reply::error(grpc::StatusCode::INTERNAL, "yarv.device.not_found"));
  ASSERT_TRUE(await(service->getBindingDeviceList([&] { ++failures; })));
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"a"}));  // the old list stays

  // A logout while the call runs drops it: no failure callback.
  manager->on("DeviceList").once(Reply::delayed(200ms, Reply::answer(listOf({}))));
  bool done = false;
  auto running = markDone(service->getBindingDeviceList([&] { ++failures; }), &done);
  // The count is cumulative, so 3 means the delayed call has reached the manager. Invalidating
  // earlier could hit before the call is under way and would not test a running one.
  manager->waitForCalls("DeviceList", 3);
  client->invalidatePendingApiRequests("logout");
  pumpUntil([&] { return done; });
  ASSERT_TRUE(done);
  // Still 1 from the earlier error. The list is still "a" as well, so the delayed empty answer was
  // not applied.
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"a"}));
}

TEST_F(DeviceServiceTest, RenameSendsTheNameAndReloadsTheList) {
  manager->on("DeviceList").reply(Reply::answer(listOf({device("me", "SERIAL-1", true, true)})));
  EXPECT_EQ(awaitBool(service->renameDevice(QStringLiteral("me"), QStringLiteral("办公室 laptop"))), true);
  ASSERT_EQ(manager->callCount("DeviceRename"), 1);
  // The name holds Chinese characters and a space, so the check also covers that the text arrives
  // unchanged.
  const auto request = manager->calls("DeviceRename")[0].request<pb::Device::RenameReq>();
  EXPECT_EQ(request.deviceid(), "me");
  EXPECT_EQ(request.newname(), "办公室 laptop");
  EXPECT_EQ(manager->callCount("DeviceList"), 1);

  manager->on("DeviceRename").once(Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "yarv.device.name_invalid"));
  EXPECT_EQ(awaitBool(service->renameDevice(QStringLiteral("me"), QStringLiteral("x"))), false);
  EXPECT_EQ(manager->callCount("DeviceList"), 1);  // no reload after a failure
}

// The first unbind is refused and must leave list and count alone; the second goes through and
// must update both without a new list being scripted.
TEST_F(DeviceServiceTest, UnbindRemovesTheDeviceOnlyWhenTheManagerAgreed) {
  manager->on("DeviceList").once(Reply::answer(listOf({device("me", "SERIAL-1", true, true),
                                                       device("old", "S-O", false, true)})));
  ASSERT_TRUE(await(service->getBindingDeviceList()));
  ASSERT_EQ(userModel->onlineDeviceCount.value(), 2);

  manager->on("DeviceUnbind").once(Reply::error(grpc::StatusCode::INTERNAL, "yarv.device.not_found"));
  EXPECT_EQ(awaitBool(service->unbindDevice(QStringLiteral("old"))), false);
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"me", "old"}));

  EXPECT_EQ(awaitBool(service->unbindDevice(QStringLiteral("old"))), true);
  EXPECT_EQ(manager->calls("DeviceUnbind").back().request<pb::Device::UnbindReq>().deviceid(), "old");
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"me"}));
  // Was 2 with both devices online; removing "old" leaves only this one.
  EXPECT_EQ(userModel->onlineDeviceCount.value(), 1);
}

// The first opening sends the full description, the second sends nothing because nothing changed,
// and the third sends again after the version moved from 2.4.1 to 2.5.0. Neither listed device is
// flagged as current, so the match can only come from the serial number.
TEST_F(DeviceServiceTest, FeedbackEntrySendsTheDescriptionOnceWhileNothingChanged) {
  manager->on("DeviceList").reply(Reply::answer(listOf({device("other", "S-O", false, false),
                                                        device("mine", "SERIAL-1", false, true)})));
  openFeedback();
  ASSERT_EQ(manager->callCount("DeviceUpdateInfo"), 1);
  const auto sent = manager->calls("DeviceUpdateInfo")[0].request<pb::Device::UpdateInfoReq>();
  EXPECT_EQ(sent.deviceid(), "mine");  // found by serial number
  EXPECT_EQ(sent.category(), 7);
  EXPECT_EQ(sent.type(), 2);
  EXPECT_EQ(sent.os(), "windows");
  EXPECT_EQ(sent.language(), 1);
  EXPECT_EQ(sent.name(), "desk-07");
  EXPECT_EQ(sent.model(), "Debian GNU/Linux 12");
  // The provider reports "{SERIAL-1}"; the braces are gone both here and in the comparison with
  // the listed devices.
  EXPECT_EQ(sent.serialnumber(), "SERIAL-1");
  EXPECT_EQ(sent.version(), "2.4.1");

  openFeedback();
  // Still the one call from the first opening.
  EXPECT_EQ(manager->callCount("DeviceUpdateInfo"), 1);

  // A new version is sent again.
  provider.version = QStringLiteral("2.5.0");
  openFeedback();
  ASSERT_EQ(manager->callCount("DeviceUpdateInfo"), 2);
  EXPECT_EQ(manager->calls("DeviceUpdateInfo")[1].request<pb::Device::UpdateInfoReq>().version(), "2.5.0");
  EXPECT_EQ(manager->callCount("DeviceList"), 1);  // the held list serves the second search
}

// No listed serial equals SERIAL-1, so the entry with the current flag is used as the second
// choice.
TEST_F(DeviceServiceTest, FeedbackEntryFindsTheCurrentDeviceWhenNoSerialMatches) {
  manager->on("DeviceList").once(Reply::answer(listOf({device("other", "S-O", false, false),
                                                       device("flagged", "S-X", true, true)})));
  openFeedback();
  ASSERT_EQ(manager->callCount("DeviceUpdateInfo"), 1);
  EXPECT_EQ(manager->calls("DeviceUpdateInfo")[0].request<pb::Device::UpdateInfoReq>().deviceid(), "flagged");
}

// Goes through three openings. With no matching device nothing is sent; with a match but a refused
// update one call is made; the last opening succeeds. The snapshot is stored only after that
// success, which is what makes the retry happen.
TEST_F(DeviceServiceTest, FeedbackEntrySendsNothingWithoutAMatchAndRetriesAfterAFailure) {
  manager->on("DeviceList").once(Reply::answer(listOf({device("other", "S-O", false, false)})));
  openFeedback();
  EXPECT_EQ(manager->callCount("DeviceUpdateInfo"), 0);
  EXPECT_FALSE(app::AppVersionStorage::getFeedbackDeviceInfoSnapshot());

  manager->on("DeviceList").reply(Reply::answer(listOf({device("mine", "SERIAL-1", true, true)})));
  // The held list would otherwise serve the next search, and it contains only "other". Clearing it
  // forces a new load that picks up the reply scripted just above.
  service->deviceModel().clearDevices();
  manager->on("DeviceUpdateInfo").once(Reply::error(grpc::StatusCode::INTERNAL, "yarv.device.not_found"));
  openFeedback();
  EXPECT_EQ(manager->callCount("DeviceUpdateInfo"), 1);
  EXPECT_FALSE(app::AppVersionStorage::getFeedbackDeviceInfoSnapshot());

  openFeedback();  // the snapshot was not stored, so this opening tries again
  EXPECT_EQ(manager->callCount("DeviceUpdateInfo"), 2);
  EXPECT_TRUE(app::AppVersionStorage::getFeedbackDeviceInfoSnapshot());
}

}  // namespace
}  // namespace calltest
