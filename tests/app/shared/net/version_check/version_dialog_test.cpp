/*
 * Drives the version dialogs in a window with a navigator and storage, through their buttons, the
 * barrier and Escape. The checker opens cards through NavigatorVersionDialogHost, and the effects
 * are read back from the launcher, the recorded actions, the current route, the flags and the
 * stored dismissal. Dialogs appear a turn after the verdict, so the loop must be drained before a
 * card is looked up. The last test builds the same parts through registration in a locator and
 * follows a check from the channel to the manager switch.
 */
#include "app/shared/net/version_check/navigator_version_dialog_host.h"
#include "app/shared/net/version_check/version_check_registration.h"
#include "app/shared/net/version_check/version_dialog.h"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/kit/locator.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_text.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace orbelan::net {
namespace {

using R = GrpcInitErrorType;

// Takes the place of the browser, so a press on the website button leaves a URL to compare.
class RecordingLauncher : public UrlLauncher {
 public:
  void open(const std::string& url) override { urls.push_back(url); }
  std::vector<std::string> urls;
};

// Holds the checker together with all that its host reports to. The launcher is shared with the
// host, and the sign-out and manager callbacks write into actions instead of touching a session.
class VersionDialogs : public testsupport::AppWindowFixture {
 public:
  void SetUp() override {
    AppWindowFixture::SetUp();
    ASSERT_TRUE(storageDir.isValid());
    // Storage must be open before a reminder is considered, since the dismissal time is kept
    // there. Secrets stay in memory.
    loop.run(app::AppStorage::open(storageDir.path(), std::make_shared<platform::InMemorySecretStore>()));
    versionFlags() = {};
    // Leaving the manager navigates to this route, so it needs a page, though an empty one will
    // do.
    navigator->define("/config_manager", [](const QVariant&) { return new QWidget; });
    checker = makeVersionChecker({.launcher = launcher,
                                  .logoutVersionIncompatible = [this] { actions.push_back("logout"); },
                                  .leaveManager = [this] { actions.push_back("leaveManager"); }},
                                 "https://www.orbelan.example/download");
  }
  void TearDown() override {
    versionFlags() = {};
    // The checker goes before the window it shows dialogs in, and its callbacks point back at this
    // fixture. Storage is closed last.
    checker.reset();
    AppWindowFixture::TearDown();
    app::AppStorage::close();
  }

  // The cast is unchecked. It relies on makeVersionChecker having built this kind of host.
  NavigatorVersionDialogHost& host() const {
    return static_cast<NavigatorVersionDialogHost&>(*checker->host());
  }
  // Null while no dialog is open, which the tests use to tell open from closed.
  VersionDialog* card() const { return host().openCard(); }
  QWidget* barrier() const { return window->findChild<QWidget*>("kit.modal.barrier"); }
  // Items come in row order: index 0 is the secondary button (cancel or switch manager), index 1
  // the primary one (website). Without a button set the list is empty, so a caller must know the
  // dialog is there before indexing.
  static std::vector<tolm::MButtonSetItem*> buttons(QWidget* dialog) {
    auto* set = testsupport::firstOf<tolm::MButtonSet>(dialog);
    return set ? set->items() : std::vector<tolm::MButtonSetItem*>{};
  }
  // A missing text gives an empty string, so a wrong identifier shows up as a failed comparison
  // and not as a crash.
  static std::string textOf(QWidget* dialog, const char* identifier) {
    auto* text = dialog->findChild<tolm::MModalText*>(identifier);
    return text ? text->text().toStdString() : std::string();
  }
  // The key goes directly to the widget around the card, so the result does not depend on keyboard
  // focus. A card must be open.
  void pressEscape() {
    QWidget* dialogHost = card()->parentWidget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialogHost, &press);
    loop.drain();
  }
  // The click lands at (2, 2), in the corner of the barrier and away from the card. The assertion
  // ends just this helper, not the calling test.
  void tapBarrier() {
    ASSERT_NE(barrier(), nullptr);
    QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(2, 2));
    loop.drain();
  }

  QTemporaryDir storageDir;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::vector<std::string> actions;
  std::shared_ptr<VersionChecker> checker;
};

TEST_F(VersionDialogs, SceneTextsAndButtons) {
  // Each key is returned as its own text, so the table can name keys and the test holds in any
  // language. The lookup is global and is put back at the end.
  appui::setTextLookup([](const QString& key) { return key; });
  struct Case {
    R verdict;
    const char* route;
    const char* value;
    const char* title;
    const char* message;
    const char* secondary;
  } cases[] = {
      {R::forceUpdate, "/start", "force-update", "versionUpdateTitle", "versionUpdateForcedWebsite", "switchManager"},
      {R::incompatible, "/start", "incompatible", "versionUpdateIncompatibleTitle", "versionUpdateIncompatibleMessage",
       "switchManager"},
      {R::hasNewVersion, "/home", "available", "versionUpdateTitle", "versionUpdateAvailableWebsite", "cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The first two cases share /start, so the page is pushed only when the route differs. The
    // reminder needs /home.
    if (navigator->currentRoute() != c.route) auto pushed = navigator->push(c.route);
    loop.drain();
    checker->showVersionDialog({}, c.verdict);
    EXPECT_EQ(card(), nullptr) << "the dialog follows the answer, one turn later";
    loop.drain();
    ASSERT_NE(card(), nullptr);
    QWidget* dialogHost = card()->parentWidget();
    EXPECT_EQ(dialogHost->objectName(), "common.version.dialog");
    EXPECT_EQ(dialogHost->property("semanticsValue").toString(), c.value);
    EXPECT_EQ(card()->card()->width(), 320);
    EXPECT_EQ(textOf(card(), "common.version.dialog.title"), c.title);
    EXPECT_EQ(textOf(card(), "common.version.dialog.message"), c.message);
    const auto row = buttons(card());
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0]->data().text, c.secondary);
    EXPECT_EQ(row[0]->data().semanticIdentifier, "common.version.dialog.secondary");
    EXPECT_EQ(row[1]->data().text, "versionUpdateVisitWebsite");
    EXPECT_EQ(row[1]->data().semanticIdentifier, "common.version.dialog.primary");
    // Closing through the host runs no button action, so the next case starts without a card and
    // without a dismissal.
    host().popDialog();
    loop.drain();
  }
  appui::setTextLookup(nullptr);
}

TEST_F(VersionDialogs, BlockingDialogStaysUntilSwitchManager) {
  auto pushed = navigator->push("/next");  // a page above the sign-in page
  loop.drain();
  EXPECT_FALSE(checker->showVersionDialog({}, R::forceUpdate).proceed);
  loop.drain();
  ASSERT_NE(card(), nullptr);
  tapBarrier();
  pressEscape();
  ASSERT_NE(card(), nullptr) << "neither the barrier nor Escape closes a blocking dialog";

  buttons(card())[1]->activate();  // the website: the dialog stays behind the browser
  loop.drain();
  EXPECT_EQ(launcher->urls, std::vector<std::string>{"https://www.orbelan.example/download"});
  ASSERT_NE(card(), nullptr);

  // Switching manager from a page other than /home takes the leaveManager path and ends on
  // /config_manager. The block stays set, since closing the dialog does not make the version
  // acceptable.
  buttons(card())[0]->activate();
  loop.drain();
  EXPECT_EQ(card(), nullptr);
  EXPECT_EQ(actions, std::vector<std::string>{"leaveManager"});
  EXPECT_EQ(navigator->currentRoute(), "/config_manager");
  EXPECT_TRUE(versionFlags().versionBlocked);
}

TEST_F(VersionDialogs, SwitchManagerOnHomeSignsOutAndTheSignInCallbackWins) {
  auto home = navigator->push("/home");
  loop.drain();
  checker->showVersionDialog({}, R::incompatible);
  loop.drain();
  // On /home the same button signs out instead, and sets the flags that let the next check pass
  // and ask for a reconnect before login.
  buttons(card())[0]->activate();
  loop.drain();
  EXPECT_EQ(actions, std::vector<std::string>{"logout"});
  EXPECT_TRUE(versionFlags().skipNextVersionCheck);
  EXPECT_TRUE(versionFlags().reconnectBeforeLogin);

  int callbacks = 0;
  checker->showVersionDialog([&] { ++callbacks; }, R::forceUpdate);
  loop.drain();
  buttons(card())[0]->activate();
  loop.drain();
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(card(), nullptr);
  // The size is still 1 from the earlier sign-out: the callback replaced both the sign-out and the
  // manager switch.
  EXPECT_EQ(actions.size(), 1u);
}

// Closes the reminder in four ways and expects the same aftermath: a stored dismissal, an
// unchanged route and no new reminder. The test shows that the rest begins, not when it ends.
TEST_F(VersionDialogs, EveryWayOutOfTheReminderRestsItForTwoDays) {
  auto home = navigator->push("/home");
  loop.drain();
  struct Case {
    const char* name;
    std::function<void(VersionDialogs*)> close;
    // URLs expected after closing: one for the website button, none for the other ways out.
    size_t urls;
  } cases[] = {
      {"cancel", [](VersionDialogs* t) { buttons(t->card())[0]->activate(); }, 0},
      {"website", [](VersionDialogs* t) { buttons(t->card())[1]->activate(); }, 1},
      {"barrier", [](VersionDialogs* t) { t->tapBarrier(); }, 0},
      {"escape", [](VersionDialogs* t) { t->pressEscape(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher->urls.clear();
    // The previous case stored a dismissal, which would keep this reminder from opening. The
    // assertion after it confirms that one is due again.
    app::AppStorage::store().remove(app::storage_keys::kVersionIgnoreTimestamp);
    ASSERT_TRUE(app::UserLoginStorage::shouldShowVersionUpdate());
    EXPECT_TRUE(checker->showVersionDialog({}, R::hasNewVersion).proceed);
    loop.drain();
    ASSERT_NE(card(), nullptr);
    c.close(this);
    loop.drain();
    EXPECT_EQ(card(), nullptr);
    EXPECT_FALSE(app::UserLoginStorage::shouldShowVersionUpdate());
    EXPECT_EQ(launcher->urls.size(), c.urls);
    EXPECT_EQ(navigator->currentRoute(), "/home");
    // Within the rest period no reminder opens.
    checker->showVersionDialog({}, R::hasNewVersion);
    loop.drain();
    EXPECT_EQ(card(), nullptr);
  }
}

// Registers the check in an empty locator, then follows it from no connection, through a refusal,
// to the manager switch. No sign-out or manager callback is passed, so the defaults run and their
// effect on channel and session can be seen.
TEST_F(VersionDialogs, RegistrationWiresTheCheckToTheChannelAndTheDialogs) {
  kit::Locator locator;
  auto check = registerVersionCheck(
      locator, {.websiteUrl = "https://www.orbelan.example/download",
                .appVersion = [] { return std::string("1.2.3"); },
                .managerVersion = [] { return std::optional<VersionInfo>(VersionInfo{"1.3", "", "", {}}); },
                .dialogs = {.launcher = launcher}});
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(locator.find<CheckVersionCompatibility>(), check);
  // The second call brings empty settings, yet the first check comes back, so the earlier website
  // and version functions stay in force.
  EXPECT_EQ(registerVersionCheck(locator, {}), check) << "a second registration changes nothing";
  auto client = locator.find<GrpcClient>();
  ASSERT_NE(client, nullptr);
  EXPECT_NE(locator.find<ManagerEndpointStore>(), nullptr);
  EXPECT_NE(locator.find<Ipv4Resolver>(), nullptr);
  EXPECT_NE(locator.find<GrpcChannelFactory>(), nullptr);
  auto checker = locator.find<VersionChecker>();
  ASSERT_NE(checker, nullptr);

  EXPECT_EQ(check->checkVersionCompatibility(), R::success) << "no channel yet: nothing to check";
  // Only the connection changes: 1.2.3 was below the 1.3 minimum before as well, but is compared
  // only once the channel is up.
  client->setConnected(true);
  EXPECT_EQ(check->checkVersionCompatibility(), R::forceUpdate);
  loop.drain();
  auto& dialogs = static_cast<NavigatorVersionDialogHost&>(*checker->host());
  ASSERT_NE(dialogs.openCard(), nullptr);
  buttons(dialogs.openCard())[1]->activate();
  EXPECT_EQ(launcher->urls, std::vector<std::string>{"https://www.orbelan.example/download"});

  // Switching away from the sign-in page leaves the manager: channel down, session gone.
  app::UserLoginStorage::setUser("alice");
  // The session is filled first, so the empty network ID checked below proves it was cleared and
  // not merely never set.
  app::UserLoginStorage::setNetwork("net-1");
  buttons(dialogs.openCard())[0]->activate();
  loop.drain();
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(app::UserLoginStorage::getNetworkID(), "");
  EXPECT_EQ(navigator->currentRoute(), "/config_manager");
  locator.clear();
}

}  // namespace
}  // namespace orbelan::net
