// The tray's connect switch as the home page handles it, over the connection rig:
// the temporary header while the controller works, cleared afterwards, and the
// menu refresh that a failed action skips.
#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

#include "app/kit/locator.h"
#include "app/yarv/home/desktop_home_page.h"
#include "tests/app/yarv/tray/tray_fixture.h"

namespace yarv {
namespace {

using Answer = testsupport::FakeVpnService::Answer;

class HomeTraySwitchTest : public TrayFixture {
 protected:
  ~HomeTraySwitchTest() override {
    page.reset();
    DesktopHomePage::trayUtil() = nullptr;
    DesktopHomePage::trayMenu() = nullptr;
    DesktopHomePage::bodyFactory() = nullptr;
    kit::Locator::instance().clear();
  }

  void begin(bool withNetwork) {
    if (withNetwork) selectFirst();
    tray.login();
    start();
    kit::Locator::instance().put(rig.controller, {}, true);
    DesktopHomePage::trayUtil() = util.get();
    DesktopHomePage::trayMenu() = menu.get();
    DesktopHomePage::bodyFactory() = [](HomeBody body) { return new QLabel(QString::number(static_cast<int>(body))); };
    page = std::make_unique<DesktopHomePage>();
    loop.drain();
    openMenu();
  }

  // Clicks the switch with the controller's step held, and reads the header
  // while it waits and after it ended.
  struct Seen {
    QString during;  // the header's text while the controller works
    std::optional<D> temporaryDuring;
    std::optional<D> temporaryAfter;
    bool connectAsked = false;  // the controller's connect began (its cooldown runs)
  };
  Seen click(const std::function<void()>& release) {
    auto handling = page->handleTrayMenuClick(QStringLiteral("system_proxy"));
    loop.drain();
    Seen seen;
    seen.during = label("system_proxy");
    seen.temporaryDuring = util->temporaryStatusHeaderState();
    seen.connectAsked = c().isConnectCooldownActive.value();
    release();
    loop.drain();
    seen.temporaryAfter = util->temporaryStatusHeaderState();
    return seen;
  }

  std::unique_ptr<DesktopHomePage> page;
};

TEST_F(HomeTraySwitchTest, ConnectWithANetworkShowsConnectingUntilTheControllerAnswers) {
  begin(true);
  // The prechecks never answer here: the controller gives up after its limit.
  const Seen seen = click([&] { loop.advance(std::chrono::seconds(31)); });
  EXPECT_TRUE(seen.connectAsked);
  EXPECT_EQ(seen.during, i18n::tr("trayConnectingToNetwork", {{"name", "Net n1"}}));
  EXPECT_EQ(seen.temporaryDuring, D::connecting);
  EXPECT_EQ(seen.temporaryAfter, std::nullopt);
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
}

TEST_F(HomeTraySwitchTest, ConnectWithoutANetworkShowsNoTemporaryHeader) {
  begin(false);
  const Seen seen = click([&] { loop.advance(std::chrono::seconds(31)); });
  EXPECT_TRUE(seen.connectAsked);
  EXPECT_EQ(seen.temporaryDuring, std::nullopt);
  EXPECT_EQ(seen.temporaryAfter, std::nullopt);
}

// The switch connects from every state without a tunnel and disconnects from the rest.
class HomeTraySwitchFromStateTest : public HomeTraySwitchTest,
                                    public ::testing::WithParamInterface<connection::VpnDisplayState> {};

TEST_P(HomeTraySwitchFromStateTest, ConnectsOnlyWithoutATunnel) {
  const D state = GetParam();
  const bool connects = state == D::idle || state == D::disconnected;
  begin(true);
  rig.vpn->setDisplayDirectly(state);
  loop.drain();
  rig.vpn->stopAnswer = Answer::held;  // the header is read while the step waits
  const Seen seen = click([&] {
    if (!connects) rig.vpn->releaseStop();
    loop.advance(std::chrono::seconds(31));
  });
  if (connects) EXPECT_TRUE(seen.connectAsked);
  EXPECT_EQ(seen.temporaryDuring, connects ? D::connecting : D::disconnecting);
  EXPECT_EQ(rig.vpn->stops.size(), connects ? 0u : 1u);
}

using State = connection::VpnDisplayState;
INSTANTIATE_TEST_SUITE_P(EveryDisplayState, HomeTraySwitchFromStateTest,
                         ::testing::Values(State::idle, State::connecting, State::connected, State::disconnecting,
                                           State::disconnected, State::reconnecting, State::unhealthy),
                         [](const auto& info) {
                           const std::string text = connection::vpnDisplayStateText(info.param);
                           return text.substr(text.find('.') + 1);
                         });

class HomeTrayDisconnectTest : public HomeTraySwitchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HomeTrayDisconnectTest, ShowsDisconnectingAndOnlyASuccessRefreshesTheMenuAgain) {
  const bool fails = GetParam();
  begin(true);
  rig.vpn->setDisplayDirectly(D::connected);
  loop.drain();
  rig.vpn->stopAnswer = Answer::held;
  int updatesBefore = 0;
  const Seen seen = click([&] {
    updatesBefore = facility.menuUpdates;
    if (fails) {
      rig.vpn->failStop();
    } else {
      rig.vpn->releaseStop();
    }
  });
  EXPECT_EQ(seen.during, i18n::tr("trayDisconnectingFromNetwork", {{"name", "Net n1"}}));
  EXPECT_EQ(seen.temporaryDuring, D::disconnecting);
  EXPECT_EQ(seen.temporaryAfter, std::nullopt);
  EXPECT_EQ(rig.vpn->stops.size(), 1u);
  // Clearing the header rebuilds once; a success refreshes once more.
  EXPECT_EQ(facility.menuUpdates - updatesBefore, fails ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(StopOutcome, HomeTrayDisconnectTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fails" : "Succeeds"; });

}  // namespace
}  // namespace yarv
