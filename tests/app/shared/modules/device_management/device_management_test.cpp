/*
 * Drives the device management page against a scripted manager and checks what the user sees, what
 * calls go out and which toasts and overlay changes result. Each test scripts the DeviceList reply
 * before open() builds the page, since showing it loads the list. Actions then go through the
 * controller or the widgets, and the results are read from the cards, the recorded toasts and the
 * recorded overlay flags. Replies and toasts arrive through the loop, so a test settles, pumps or
 * advances it before checking. A last, separate test covers the text that sums up the device
 * counts.
 */
#include "app/shared/modules/device_management/device_management_widget.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/widgets/device_info_card.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/device_management/device_summary_count_text.h"
#include "app/shared/net/device/device_service.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "tests/app/shared/modules/feedback/feedback_form_fixture.h"
#include "tests/support/connection/fake_connectivity_service.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using testmanager::Reply;
using namespace std::chrono_literals;

// An empty `name` is replaced by "host-" plus the id, so device("b", false, true) is called
// "host-b". A device without a name can't be made with this helper.
pb::Device::Info device(const std::string& id, bool current, bool connected, const std::string& name = {}) {
  pb::Device::Info info;
  info.set_id(id);
  info.set_serialnumber("S-" + id);
  info.set_current(current);
  info.set_connected(connected);
  info.set_name(name.empty() ? "host-" + id : name);
  info.set_os("linux");
  info.set_category(7);
  return info;
}

// The devices keep the order they are given in, which the sorting test relies on.
pb::Device::List listOf(std::initializer_list<pb::Device::Info> devices) {
  pb::Device::List list;
  for (const auto& d : devices) *list.add_deviceinfos() = d;
  return list;
}

// The defaulted comparison covers message, type and id, so comparing two vectors of toasts also
// checks their number and order.
struct Toast {
  QString message;
  appui::FeedbackToastType type;
  std::optional<QString> id;
  bool operator==(const Toast&) const = default;
};

class ToastRecorder final : public appui::FeedbackToastSink {
 public:
  void showFeedbackToast(const QString& message, appui::FeedbackToastType type,
                         const std::optional<QString>& id) override {
    shown.push_back({message, type, id});
  }
  std::vector<Toast> shown;
};

// Installs a fake network status and a toast recorder in place of the process-wide ones, and
// builds the model, repository and service that the page is given.
class DeviceManagementTest : public testing::FeedbackWindowFixture {
 protected:
  // The base set-up runs first because the repository is built on the fixture's client. The
  // network status and toast sink are in place before a test can create the page.
  void SetUp() override {
    FeedbackWindowFixture::SetUp();
    connection::setNetworkStatus(&network);
    appui::setFeedbackToastSink(&toasts);
    userModel = std::make_shared<UserModel>();
    repository = std::make_shared<UserRepository>(*client);
    service = std::make_shared<DeviceService>(*userModel, *repository);
  }
  // The page goes first, while the service, network and toast sink it may use are still there.
  // Deleting a null page does nothing, which covers a test that has already deleted it. The two
  // global pointers are cleared because they point at members of this fixture, which is about to
  // be destroyed.
  void TearDown() override {
    delete page_;
    appui::setFeedbackToastSink(nullptr);
    connection::setNetworkStatus(nullptr);
    service.reset();
    FeedbackWindowFixture::TearDown();
  }

  CommonDeviceManagementWidget* open(int width = 720) {
    page_ = new CommonDeviceManagementWidget({}, userModel, service, page);
    // The hook has to be set before the controller is created, so it is installed before show().
    // From then on `overlay` collects each commonLoading flag in order.
    page_->onControllerCreated = [this](CommonDeviceManagementController& c) {
      c.uiActionBus().on(UiActionType::commonLoading, [this](const QVariant& a, const QVariant&, const QVariant&) {
        overlay.push_back(a.toBool());
      }, this);
    };
    page_->resize(width, 800);
    page_->show();
    settle();
    return page_;
  }
  // isLoaded also turns true after a failed load, so this wait ends for an error reply too. On
  // later calls isLoaded is already true and only isLoading holds the wait, so the reload must
  // have started before settle() is called.
  void settle() {
    pumpUntil([&] { return page_->controller()->isLoaded.value() && !page_->controller()->isLoading.value(); });
    loop.drain();
  }
  CommonDeviceManagementController* controller() const { return page_->controller(); }
  // Results show one turn of the kit clock later.
  void frame() { loop.advance(1ms); }
  // Returns the items of the first button set that isn't hidden, or an empty vector if there is
  // none. Callers check the size before they index.
  static std::vector<tolm::MButtonSetItem*> buttonsOf(QWidget* dialog) {
    for (auto* set : testing::allOf<tolm::MButtonSet>(dialog))
      if (!set->isHidden()) return set->items();
    return {};
  }
  // An empty optional equals neither true nor false, so a task that gives no result fails both
  // kinds of expectation.
  std::optional<bool> awaitBool(kit::Task<bool> task) { return await(std::move(task)); }
  // Reads the cards on the page, not the controller's data, so the order checked is the one on
  // screen.
  std::vector<std::string> shownIds() const {
    std::vector<std::string> ids;
    for (auto* card : page_->cards()) ids.push_back(card->device().deviceId.toStdString());
    return ids;
  }

  std::shared_ptr<testsupport::FakeConnectivityService> connectivity = std::make_shared<testsupport::FakeConnectivityService>();
  // Built from `connectivity`, which therefore has to be declared above it: members are
  // initialized in declaration order.
  connection::NetworkStatus network{connectivity, [](const std::string&, const std::string&) {}};
  ToastRecorder toasts;
  std::shared_ptr<UserModel> userModel;
  std::shared_ptr<UserRepository> repository;
  std::shared_ptr<DeviceService> service;
  // Deleted in TearDown(). A test that deletes the page earlier must set this to null, or it would
  // be deleted twice.
  CommonDeviceManagementWidget* page_ = nullptr;
  std::vector<bool> overlay;
};

// The current device sits in the middle of the reply on purpose: b, me, c has to come out as me,
// b, c, with the other two keeping their order.
TEST_F(DeviceManagementTest, ListsTheDevicesWithTheCurrentOneFirstAndNoDeleteForIt) {
  manager.on("DeviceList").reply(
      Reply::answer(listOf({device("b", false, true), device("me", true, true), device("c", false, false)})));
  open();
  const auto calls = manager.calls("DeviceList");
  ASSERT_EQ(calls.size(), 1u);
  // The list request carries the access token held in the login storage.
  EXPECT_EQ(calls[0].authorization(), std::optional<std::string>(UserLoginStorage::getAccessToken().toStdString()));
  ASSERT_EQ(page_->face(), CommonDeviceManagementWidget::Face::list);
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"me", "b", "c"}));
  const auto cards = page_->cards();
  EXPECT_NE(cards[0]->badge(), nullptr);
  EXPECT_EQ(cards[0]->menuOptions().size(), 1u);  // rename only
  // The second option is the delete entry, which the current device's card lacks.
  EXPECT_EQ(cards[1]->menuOptions().size(), 2u);
  EXPECT_TRUE(cards[1]->kindIcon()->showsOnlineDot());
  EXPECT_FALSE(cards[2]->kindIcon()->showsOnlineDot());
  // "me" and "b" are connected and "c" is not, so the current device is included in the count.
  EXPECT_EQ(controller()->connectedCount(), 2);
  EXPECT_TRUE(overlay.empty());  // a reload never shows the overlay
}

TEST_F(DeviceManagementTest, StatesFollowTheListAndTheFlags) {
  manager.on("DeviceList").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.x.y"));
  open();
  EXPECT_TRUE(controller()->isLoaded.value());  // also after a failure
  ASSERT_EQ(page_->face(), CommonDeviceManagementWidget::Face::error);
  // The view is looked up on each call, since the page may have replaced it. A missing view gives
  // an empty text, so the comparison fails without a null access.
  auto errorText = [&] {
    auto* view = page_->findChild<tolm::MStateView*>("device.list.error");
    return view != nullptr ? QString::fromStdString(view->props().errorDescription) : QString();
  };
  EXPECT_EQ(errorText(), "Failed to Load Information");
  // An empty report takes the network away. The error text changes with no reload asked for, so
  // the page follows the network status while the error is showing.
  connectivity->report({});
  loop.drain();
  EXPECT_EQ(errorText(), "Connection failed.");

  // Retry: the spinner, then the list.
  manager.on("DeviceList").once(Reply::delayed(200ms, Reply::answer(listOf({device("me", true, true)}))));
  // Calls the action behind the retry button. The 200 ms delay of the reply leaves time to see the
  // loading face before the list arrives.
  page_->findChild<tolm::MStateView*>("device.list.error")->props().onErrorAction();
  EXPECT_EQ(page_->face(), CommonDeviceManagementWidget::Face::loading);
  settle();
  EXPECT_EQ(page_->face(), CommonDeviceManagementWidget::Face::list);

  // A failed reload keeps the list on screen.
  manager.on("DeviceList").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.x.y"));
  EXPECT_TRUE(await(testing::finished(controller()->refreshDeviceList())));
  loop.drain();
  // loadFailed is set although the list stays up: the error face is for a failed load with no
  // devices to show, while a failed reload leaves the old cards in place.
  EXPECT_TRUE(controller()->loadFailed.value());
  EXPECT_EQ(page_->face(), CommonDeviceManagementWidget::Face::list);
  EXPECT_EQ(shownIds(), std::vector<std::string>{"me"});

  // A manager that holds no device for the account: the empty state.
  manager.on("DeviceList").once(Reply::answer(listOf({})));
  EXPECT_TRUE(await(testing::finished(controller()->refreshDeviceList())));
  loop.drain();
  // A successful reply with no devices does replace the old list, unlike the failed reload before
  // it.
  EXPECT_EQ(page_->face(), CommonDeviceManagementWidget::Face::empty);
  auto* empty = page_->findChild<QWidget*>("device.list.empty.message");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->accessibleName(), "No Bound Devices");
}

TEST_F(DeviceManagementTest, RenameTrimsAndRefusesLongNamesWithoutACall) {
  manager.on("DeviceList").reply(Reply::answer(listOf({device("me", true, true)})));
  open();
  struct Case {
    QString name;
    std::optional<std::string> sent;  // none: no call
    bool result;
    std::vector<Toast> toasts;
  };
  // 128 is the longest name allowed. The limit counts characters, not UTF-16 units, which the
  // Latin, Han and emoji rows tell apart.
  const QString latin128(128, QLatin1Char('a'));
  const QString han128(128, QChar(0x6C49));
  // Outside the basic plane: two UTF-16 units each, one character each.
  const auto emoji = [](int count) {
    QString text;
    // Each pass adds a surrogate pair, so emoji(65) has a size() of 130 and is still only 65
    // characters long.
    for (int i = 0; i < count; ++i) text += QString::fromUcs4(U"\U0001F600", 1);
    return text;
  };
  const Toast tooLong{"Device name cannot exceed 128 characters.", appui::FeedbackToastType::error,
                      QStringLiteral("device.rename.error.toast")};
  const Toast renamed{"Renamed successfully.", appui::FeedbackToastType::normal,
                      QStringLiteral("device.rename.success.toast")};
  // Trimming comes before counting: the first row is typed with 131 characters and sent with 128.
  // The row of 127 letters and one emoji has 129 units but 128 characters, so it passes, while
  // emoji(129) is refused. Blank names return false without a call and without a toast.
  const Case cases[] = {
      {"  " + latin128 + " ", latin128.toStdString(), true, {renamed}},
      {latin128 + "b", std::nullopt, false, {tooLong}},
      {han128, han128.toStdString(), true, {renamed}},
      {han128 + QChar(0x5B57), std::nullopt, false, {tooLong}},
      {emoji(65), emoji(65).toStdString(), true, {renamed}},
      {emoji(128), emoji(128).toStdString(), true, {renamed}},
      {QString(127, QLatin1Char('a')) + emoji(1), (QString(127, QLatin1Char('a')) + emoji(1)).toStdString(), true,
       {renamed}},
      {emoji(129), std::nullopt, false, {tooLong}},
      {"   ", std::nullopt, false, {}},
      {"", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    // Several rows start with the same eight characters, so the size in UTF-16 units is added to
    // tell them apart.
    SCOPED_TRACE(c.name.left(8).toStdString() + " / " + std::to_string(c.name.size()));
    // Calls and toasts are cleared for each row, so the expected single call or toast can't come
    // from the row before.
    manager.clearCalls();
    toasts.shown.clear();
    EXPECT_EQ(awaitBool(controller()->renameDevice("me", c.name)), c.result);
    frame();
    if (c.sent) {
      ASSERT_EQ(manager.callCount("DeviceRename"), 1u);
      // The request must hold the trimmed name, not the text as typed.
      EXPECT_EQ(manager.calls("DeviceRename")[0].request<pb::Device::RenameReq>().newname(), *c.sent);
    } else {
      EXPECT_EQ(manager.callCount("DeviceRename"), 0u);
    }
    EXPECT_EQ(toasts.shown, c.toasts);
  }

  // A refused rename.
  toasts.shown.clear();
  manager.on("DeviceRename").once(Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "yarv.device.name_invalid"));
  // "x" passes the local length check, so this false comes from the manager's refusal. It shares
  // the toast id of a name that is too long, but not its message.
  EXPECT_EQ(awaitBool(controller()->renameDevice("me", "x")), false);
  frame();
  EXPECT_EQ(toasts.shown, (std::vector<Toast>{{"Rename failed.", appui::FeedbackToastType::error,
                                                QStringLiteral("device.rename.error.toast")}}));
}

TEST_F(DeviceManagementTest, RenameInPlaceFromTheCard) {
  manager.on("DeviceList").once(Reply::answer(listOf({device("me", true, true, "old name")})));
  open();
  // Set only after open() has used up the first reply, so the reload that follows the rename is
  // answered with the new name.
  manager.on("DeviceList").reply(Reply::answer(listOf({device("me", true, true, "new name")})));
  auto* card = page_->cards()[0];
  card->enterRename();
  card->renameEditor()->setText("  new name ");
  QTest::keyClick(card->renameEditor(), Qt::Key_Return);
  // One DeviceList call belongs to open(), so the second shows that the reload was asked for.
  // loadingCount() back at zero shows that the whole operation is over.
  pumpUntil([&] { return manager.callCount("DeviceList") >= 2 && controller()->loadingCount() == 0; });
  loop.drain();
  EXPECT_EQ(manager.calls("DeviceRename")[0].request<pb::Device::RenameReq>().newname(), "new name");
  // The card is fetched again because the reload may have rebuilt the cards, leaving `card` out of
  // date.
  EXPECT_EQ(page_->cards()[0]->device().name, "new name");
  // The rename and the reload after it share one show and one hide of the overlay.
  EXPECT_EQ(overlay, (std::vector<bool>{true, false}));
}

TEST_F(DeviceManagementTest, UnbindRefusesTheCurrentDeviceAndSurvivesAFailedReload) {
  manager.on("DeviceList").once(Reply::answer(listOf({device("me", true, true), device("old", false, false)})));
  open();
  // The current device is refused before any request goes out, and without a toast.
  EXPECT_EQ(awaitBool(controller()->unbindDevice("me")), false);
  EXPECT_EQ(manager.callCount("DeviceUnbind"), 0u);
  EXPECT_TRUE(toasts.shown.empty());

  manager.on("DeviceList").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.x.y"));
  // The result is that of the unbind alone: the failed reload after it doesn't turn it into false.
  EXPECT_EQ(awaitBool(controller()->unbindDevice("old")), true);
  frame();
  EXPECT_EQ(manager.calls("DeviceUnbind")[0].request<pb::Device::UnbindReq>().deviceid(), "old");
  EXPECT_EQ(manager.callCount("DeviceList"), 2u);
  // The reload brought no new list, so "old" can only have gone because it was removed locally
  // after the manager accepted the unbind.
  EXPECT_EQ(shownIds(), std::vector<std::string>{"me"});
  EXPECT_EQ(toasts.shown, (std::vector<Toast>{{"Deleted successfully.", appui::FeedbackToastType::normal,
                                                QStringLiteral("device.delete.success.toast")}}));

  toasts.shown.clear();
  manager.on("DeviceUnbind").once(Reply::error(grpc::StatusCode::NOT_FOUND, "yarv.device.not_found"));
  // "ghost" is not in the list and not the current device; the manager's error gives false and the
  // error toast.
  EXPECT_EQ(awaitBool(controller()->unbindDevice("ghost")), false);
  frame();
  EXPECT_EQ(toasts.shown, (std::vector<Toast>{{"Delete failed.", appui::FeedbackToastType::error,
                                                QStringLiteral("device.delete.error.toast")}}));
}

TEST_F(DeviceManagementTest, DeleteAsksFirstAndEscapeOrCancelKeepTheDevice) {
  manager.on("DeviceList").once(Reply::answer(listOf({device("me", true, true), device("old", false, false)})));
  open();
  manager.on("DeviceList").reply(Reply::answer(listOf({device("me", true, true)})));
  auto* card = page_->cards()[1];
  // The Escape round has to come first. It leaves the device in place, so `card` can open the
  // dialog again in the second round, which confirms the deletion and removes it.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    // Index 1 is the delete entry; index 0 is the rename.
    card->chooseOption(card->menuOptions()[1]);
    loop.drain();
    auto* dialog = shownDialog<appui::NoticeDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->derivedIdentifier("confirm"), std::optional<QString>("device.delete.confirm"));
    EXPECT_EQ(dialog->derivedIdentifier("cancel"), std::optional<QString>("device.delete.cancel"));
    if (key == Qt::Key_Escape) {
      // The key goes to the widget that holds the dialog, not to the dialog itself.
      QTest::keyClick(dialog->parentWidget(), Qt::Key_Escape);
      loop.drain();
      EXPECT_EQ(shownDialog<appui::NoticeDialog>(), nullptr);
      EXPECT_EQ(manager.callCount("DeviceUnbind"), 0u);
      continue;
    }
    const auto buttons = buttonsOf(dialog);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1]->data().semanticIdentifier, "device.delete.confirm");
    // The second round activates the confirm button directly; Qt::Key_Return only marks the round
    // and is never pressed.
    buttons[1]->activate();
    // Waits for the unbind call and for loadingCount() to reach zero, so the reload has finished
    // before the cards are read.
    pumpUntil([&] { return manager.callCount("DeviceUnbind") == 1 && controller()->loadingCount() == 0; });
    loop.drain();
  }
  EXPECT_EQ(shownDialog<appui::NoticeDialog>(), nullptr);
  EXPECT_EQ(shownIds(), std::vector<std::string>{"me"});

  // A rename that succeeds while the confirmation is open closes it.
  manager.on("DeviceList").reply(Reply::answer(listOf({device("me", true, true), device("old", false, false)})));
  EXPECT_TRUE(await(testing::finished(controller()->refreshDeviceList())));
  loop.drain();
  // The result is kept in a local so that it stays alive while the dialog is open and the rename
  // runs.
  auto asking = page_->showUnbindDialog("old");
  loop.drain();
  ASSERT_NE(shownDialog<appui::NoticeDialog>(), nullptr);
  EXPECT_EQ(awaitBool(controller()->renameDevice("me", "renamed")), true);
  frame();
  EXPECT_EQ(shownDialog<appui::NoticeDialog>(), nullptr);
  // The one call is from the confirmed deletion above, so closing the dialog from outside does not
  // count as a confirmation.
  EXPECT_EQ(manager.callCount("DeviceUnbind"), 1u);
}

TEST_F(DeviceManagementTest, OverlappingOperationsShareOneOverlayThatTheClosingPageHides) {
  manager.on("DeviceList").reply(Reply::answer(listOf({device("me", true, true), device("a", false, true)})));
  open();
  // The 300 ms delay keeps both renames open at once, so that their loading periods overlap.
  manager.on("DeviceRename").reply(Reply::delayed(300ms, Reply::answer(pb::Empty())));
  std::optional<bool> first, second;
  // The task is started without waiting for it and its result lands in the optional. The count of
  // 2 straight after shows that both renames are already under way.
  auto one = testing::into(controller()->renameDevice("me", "one"), &first);
  auto two = testing::into(controller()->renameDevice("a", "two"), &second);
  EXPECT_EQ(controller()->loadingCount(), 2);
  EXPECT_TRUE(appui::LoadingOverlay::isShown());
  pumpUntil([&] { return first.has_value() && second.has_value(); });
  EXPECT_EQ(overlay, (std::vector<bool>{true, false}));  // shown once, hidden after the last
  EXPECT_FALSE(appui::LoadingOverlay::isShown());

  // The page goes while a rename is under way: the overlay goes with it.
  std::optional<bool> third;
  auto pending = testing::into(controller()->renameDevice("a", "three"), &third);
  EXPECT_TRUE(appui::LoadingOverlay::isShown());
  delete page_;
  // Keeps TearDown() from deleting the page a second time.
  page_ = nullptr;
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
  // The rename still finishes after the page is gone, and its end must not bring the overlay back.
  pumpUntil([&] { return third.has_value(); });
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
}

// Runs without the window fixture, so it registers the translation tables and sets the locale
// itself before it builds any text.
TEST(DeviceSummaryCountText, ReadsDashesUntilLoadedThenTheCounts) {
  i18n::translator().registerTables(i18n::Languages::keys());
  i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  // The first argument says whether the counts are loaded. While it is false the zeros are not
  // shown and no count nodes exist.
  CommonDeviceSummaryCountText text(false, 0, 0);
  EXPECT_EQ(text.plainText(), "Connected Devices:-/-");
  EXPECT_EQ(text.countNode("device.summary.connected"), nullptr);
  text.setCounts(true, 2, 5);
  EXPECT_EQ(text.plainText(), "Connected Devices:2 / 5");
  ASSERT_NE(text.countNode("device.summary.connected"), nullptr);
  EXPECT_EQ(text.countNode("device.summary.connected")->accessibleName(), "2");
  EXPECT_EQ(text.countNode("device.summary.total")->accessibleName(), "5");
  i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
  // Built after the locale change so that it reads the Chinese table. With the counts loaded, a
  // zero is shown as 0, not as a dash.
  CommonDeviceSummaryCountText chinese(true, 0, 1);
  EXPECT_EQ(chinese.plainText(), "已连接设备：0 / 1");
}

}  // namespace
}  // namespace app
