// The remote-disconnect notice queue in a real window: one dialog per code, a
// different code waiting in one slot and shown when the dialog on screen closes,
// nothing in the background until the application returns, nothing for a
// signed-out user or during a logout, and a removal that resets the queue; the
// listener hands the relayed events to their handler.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_lifecycle.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_event_handler.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/app/shared/support/app_window_fixture.h"
#include "tests/support/connection/vpn_rig.h"

using namespace std::chrono_literals;
using yarv::GrpcStreamChannelDesktop;

namespace {

// Drives the static notice queue of GrpcStreamChannelDesktop through showDisconnectDialogIfNeeded
// and reads the outcome in three places: the dialogs open under the window, showingCode and
// pendingCode, and the log lines collected in lines. The queue, the life-cycle state, the login
// storage and the logout lock are shared by the whole process, so SetUp puts them into a known
// state and TearDown undoes it. Calls to the queue are followed by loop.drain before dialogs are
// looked up, because dialogs open and close through the event loop. The last test goes one step
// further back and feeds events from a fake source through the subscribed listener.
class DisconnectNoticeTest : public testsupport::AppWindowFixture {
 protected:
  void SetUp() override {
    AppWindowFixture::SetUp();
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    // A non-empty token makes the user count as signed in. With an empty one the queue drops the
    // notice, as the signed-out test shows.
    app::UserLoginStorage::setAccessToken("token-1");
    rig = std::make_unique<testsupport::VpnRig>();
    // The queue is static: a code left over from an earlier test would turn this test's first
    // notice into a duplicate or make it wait.
    GrpcStreamChannelDesktop::resetForTests();
    // The sink captures this, so TearDown has to replace it with an empty one before the fixture
    // is destroyed.
    GrpcStreamChannelDesktop::setLogSink([this](const std::string& line) { lines.push_back(line); });
    appui::appLifecycle().set(appui::AppLifecycleState::resumed);
  }

  void TearDown() override {
    // Closing one dialog can bring up the waiting one, so this repeats until none is left. The
    // limit of four keeps a dialog that will not close from hanging the teardown.
    for (int i = 0; i < 4 && !dialogs().empty(); ++i) confirm();
    GrpcStreamChannelDesktop::resetForTests();
    GrpcStreamChannelDesktop::setLogSink({});
    appui::appLifecycle().set(appui::AppLifecycleState::unknown);
    rig.reset();
    // The tests set tokens without waiting for the writes, so the token store has to settle before
    // the storage is closed.
    QCoro::waitFor(app::AppStorage::tokens().settled());
    app::AppStorage::close();
    AppWindowFixture::TearDown();
  }

  // Notices in open modal hosts.
  std::vector<appui::NoticeDialog*> dialogs() const {
    std::vector<appui::NoticeDialog*> found;
    for (auto* host : testsupport::allOf<appui::MModalDialog>(window.get())) {
      // A closed host can still be found under the window, and counting it would report a dialog
      // the user has already dismissed.
      if (host->isClosed()) continue;
      if (auto* d = testsupport::firstOf<appui::NoticeDialog>(host)) found.push_back(d);
    }
    return found;
  }

  // Presses the confirm button of the newest dialog.
  void confirm() {
    // Taking the last entry as the newest relies on allOf listing the hosts in the order they were
    // created.
    auto open = dialogs();
    if (open.empty()) return;
    // The confirm button is the last item of the first visible set that has items. The break
    // ensures that one call presses one button.
    for (auto* set : testsupport::allOf<tolm::MButtonSet>(open.back())) {
      if (!set->isHidden() && !set->items().empty()) {
        set->items().back()->activate();
        break;
      }
    }
    // Lets the close take effect and a waiting notice open, so callers can check the result
    // straight away.
    loop.drain();
  }

  // Answers an empty string unless exactly one dialog is open, so a comparison with a real message
  // fails for none as well as for two.
  QString shownMessage() const {
    auto open = dialogs();
    return open.size() == 1 ? open[0]->props().message : QString();
  }

  // rfind with position 0 matches only at the start of a line. The rest is free, so a prefix
  // ending in messageCode=1 would also count a line with messageCode=12.
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  QTemporaryDir dir;
  std::unique_ptr<testsupport::VpnRig> rig;
  std::vector<std::string> lines;
};

TEST_F(DisconnectNoticeTest, TheSameCodeTwiceShowsOneDialogWithoutTitleIconOrCancel) {
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 1);
  loop.drain();
  // This call finds code 1 already showing: it logs the duplicate and neither opens a second
  // dialog nor fills the waiting slot.
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 1);
  loop.drain();
  ASSERT_EQ(dialogs().size(), 1u);
  auto* dialog = dialogs()[0];
  EXPECT_TRUE(dialog->props().title.isEmpty());
  EXPECT_FALSE(dialog->props().showIcon);
  EXPECT_FALSE(dialog->showsCancel());
  EXPECT_EQ(dialog->props().confirmText, QStringLiteral("know"));
  EXPECT_EQ(dialog->props().message, connection::VpnConnectionController::getMessage(1));
  EXPECT_EQ(count("ignore duplicate disconnect dialog same as showing messageCode=1"), 1);
  confirm();
  EXPECT_TRUE(dialogs().empty());
  // Closing has to clear the showing code, or a later notice with the same code would be dropped
  // as a duplicate.
  EXPECT_EQ(GrpcStreamChannelDesktop::showingCode(), GrpcStreamChannelDesktop::kNoCode);
}

TEST_F(DisconnectNoticeTest, ACodeWaitingBehindAnOpenDialogIsShownWhenItCloses) {
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 1);
  // The loop has not run yet, but code 1 already counts as showing, so 2 goes into the slot.
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 2);
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 3);  // one slot: 3 replaces 2
  loop.drain();
  EXPECT_EQ(GrpcStreamChannelDesktop::pendingCode(), 3);
  EXPECT_EQ(count("queue disconnect dialog while another dialog is showing messageCode=2 fromRemoteDisconnect=true"), 1);
  // Closing 1 empties the slot into a new dialog. Code 3 appears, and 2, which it replaced, never
  // does.
  confirm();
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(GrpcStreamChannelDesktop::showingCode(), 3);
  EXPECT_EQ(shownMessage(), connection::VpnConnectionController::getMessage(3));
  EXPECT_FALSE(GrpcStreamChannelDesktop::isRetryActive());
}

TEST_F(DisconnectNoticeTest, InTheBackgroundTheNoticeWaitsAndShowsOnResume) {
  appui::appLifecycle().set(appui::AppLifecycleState::inactive);
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 4);
  EXPECT_EQ(count("defer disconnect dialog until app/context ready messageCode=4 fromRemoteDisconnect=true "
                  "hasContext=true lifecycleReady=false"),
            1);
  loop.advance(1s);  // ticks without effect
  EXPECT_TRUE(dialogs().empty());
  // The retry stays active as long as a code waits for the application, and must have stopped once
  // the notice is up.
  EXPECT_TRUE(GrpcStreamChannelDesktop::isRetryActive());
  appui::appLifecycle().set(appui::AppLifecycleState::resumed);
  loop.drain();
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(GrpcStreamChannelDesktop::showingCode(), 4);
  EXPECT_FALSE(GrpcStreamChannelDesktop::isRetryActive());
  EXPECT_EQ(count("flush deferred disconnect dialog messageCode=4 fromRemoteDisconnect=true"), 1);
}

TEST_F(DisconnectNoticeTest, SignedOutOrLoggingOutShowsNothingAndDropsAWaitingCode) {
  // Keeps code 5 in the slot, so that there is something to drop when the user turns out to be
  // signed out.
  appui::appLifecycle().set(appui::AppLifecycleState::hidden);
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 5);
  ASSERT_EQ(GrpcStreamChannelDesktop::pendingCode(), 5);
  app::UserLoginStorage::setAccessToken("");
  // Code 6 does not take the place of 5: the call empties the slot, stops the retry and shows
  // nothing.
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 6);
  EXPECT_EQ(GrpcStreamChannelDesktop::pendingCode(), GrpcStreamChannelDesktop::kNoCode);
  EXPECT_FALSE(GrpcStreamChannelDesktop::isRetryActive());
  EXPECT_EQ(count("ignore disconnect dialog after user logged out"), 1);

  app::UserLoginStorage::setAccessToken("token-1");
  appui::appLifecycle().set(appui::AppLifecycleState::resumed);
  // Token and life-cycle state are restored first, so that the held logout lock is the only thing
  // left that can stop code 7.
  auto locked = app::LogoutLocker::acquire();
  loop.drain();
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 7);
  loop.drain();
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(count("ignore disconnect dialog while logout in progress"), 1);
  // The lock belongs to the process and would block notices in later tests. Only EXPECT checks
  // stand between acquire and here, so a failure cannot skip the release.
  app::LogoutLocker::release();
}

TEST_F(DisconnectNoticeTest, RemovingTheListenerLeavesTheDialogOpenButForgetsIt) {
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 8);
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 9);
  loop.drain();
  // Code 8 is on screen and 9 waits. The removal drops 9 and forgets 8 without closing its dialog.
  QCoro::waitFor(GrpcStreamChannelDesktop::removeGrpcStreamListener());
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(GrpcStreamChannelDesktop::pendingCode(), GrpcStreamChannelDesktop::kNoCode);
  // Since 8 is forgotten, it no longer counts as a duplicate and opens a second dialog beside the
  // first.
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 8);
  loop.drain();
  EXPECT_EQ(dialogs().size(), 2u);
}

TEST_F(DisconnectNoticeTest, AddingTheListenerSubscribesAfreshAndHandsEachEventOn) {
  // The fake source has to stand on the channel name before the listener subscribes, or there
  // would be nothing to answer the listen call.
  testsupport::FakeEventSource events{rig->runner, yarv::grpcStreamChannelName()};
  yarv::GrpcStreamEventDeps handlerDeps;
  // The handler's log goes into the same vector as the notice sink, so count sees the lines of
  // both.
  handlerDeps.log.line = [this](connection::LogLevel, const std::string&, const std::string& text) {
    lines.push_back(text);
  };
  yarv::GrpcStreamEventHandler::process().setDeps(handlerDeps);
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 8);
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 9);
  loop.drain();
  QCoro::waitFor(GrpcStreamChannelDesktop::addGrpcStreamListener(rig->plugin));
  loop.drain();
  EXPECT_EQ(count("addGrpcStreamListener begin"), 1);
  EXPECT_EQ(events.listenCount(), 1);
  // Adding a listener resets the queue as a removal does: the shown 8 is forgotten and the waiting
  // 9 dropped.
  EXPECT_EQ(GrpcStreamChannelDesktop::showingCode(), GrpcStreamChannelDesktop::kNoCode);
  EXPECT_EQ(GrpcStreamChannelDesktop::pendingCode(), GrpcStreamChannelDesktop::kNoCode);

  events.emitEvent(uiengine::Value(uiengine::ValueMap{{"method", "setUp"}}));
  events.emitEvent(uiengine::Value(uiengine::ValueMap{{"data", 1}, {"x", 2}}));
  events.emitEvent(uiengine::Value("not a map"));
  events.emitError(uiengine::PlatformError{"EVENT", "broken", {}});
  loop.drain();
  EXPECT_EQ(count("ACTION_SETUP accept=false"), 1);
  EXPECT_EQ(count("event missing method keys=data,x"), 1);
  // The prefix ends before the keys, so it counts both the map without a method and the event that
  // is no map.
  EXPECT_EQ(count("event missing method keys="), 2);
  EXPECT_EQ(count("grpc_stream listen error: EVENT: broken"), 2);
  EXPECT_TRUE(events.listening()) << "an error keeps the subscription";

  // A second listener replaces the first.
  QCoro::waitFor(GrpcStreamChannelDesktop::addGrpcStreamListener(rig->plugin));
  loop.drain();
  EXPECT_EQ(events.listenCount(), 2);
  events.emitEvent(uiengine::Value(uiengine::ValueMap{{"method", "reconnect"}}));
  loop.drain();
  // One line means one live subscription. Had the first listener stayed, the event would have been
  // handled twice.
  EXPECT_EQ(count("ACTION_RECONNECT"), 1);

  // Without an engine there is nothing to listen on.
  yarv::TunnelPluginChannel unwired(nullptr);
  QCoro::waitFor(GrpcStreamChannelDesktop::addGrpcStreamListener(unwired));
  EXPECT_EQ(count("grpcStream is null (EventChannel listen not started)"), 1);
  EXPECT_EQ(count("grpcStream is null: EventChannel not started (wireguard.grpcStream == null)"), 1);
  // The handler is one object for the process and its log captures this, so the dependencies have
  // to go before the fixture does.
  yarv::GrpcStreamEventHandler::process().setDeps({});
}

}  // namespace
