// The connect button on virtual time over the real connection controller: its look
// per display state, who owns the spinning (a tap or the state), the 3 s tap lock,
// a disconnect started elsewhere, the switch hold and a throwing action.
#include "app/shared/modules/connection/screen/animated_vpn_button.h"

#include <QAccessible>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using D = VpnDisplayState;

class ButtonTest : public ::testing::Test {
 protected:
  VpnConnectionController& c() { return *rig.controller; }
  void show(D state) { rig.vpn->setDisplayDirectly(state); }

  // An action the test finishes by hand.
  AnimatedVpnButtonParams heldAction() {
    AnimatedVpnButtonParams p;
    p.onPressed = [this]() -> kit::Task<std::optional<bool>> {
      ++presses;
      auto wait = held.future();
      co_await wait;
      co_return true;
    };
    p.onDisabledTap = [this] { ++disabledTaps; };
    return p;
  }
  std::unique_ptr<AnimatedVPNButton> make(AnimatedVpnButtonParams params) {
    auto b = std::make_unique<AnimatedVPNButton>(c(), std::move(params), rig.log);
    b->show();
    return b;
  }
  void release() {
    held.complete();
    held = {};
    loop.drain();
  }
  // Actions a case left pressed end too, so none outlives the test.
  void TearDown() override {
    held.complete();
    loop.drain();
  }

  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  kit::Completer<void> held;
  int presses = 0;
  int disabledTaps = 0;
};

TEST_F(ButtonTest, LookPerSituation) {
  struct Case {
    const char* what;
    D state;
    bool pressable;
    bool lock;
    bool switching;
    int diameter;
    bool spinning;
    const char* label;
    double opacity;
  };
  const Case cases[] = {
      {"idle, pressable", D::idle, true, false, false, 104, false, "connect", 1.0},
      {"disconnected, not pressable", D::disconnected, false, false, false, 104, false, "connect", 0.5},
      {"idle, not pressable, action lock held", D::idle, false, true, false, 104, true, "busy", 0.5},
      {"connecting", D::connecting, false, false, false, 104, true, "busy", 0.5},
      {"connected", D::connected, true, false, false, 88, false, "disconnect", 1.0},
      {"connected, not pressable: never dimmed", D::connected, false, false, false, 88, false, "disconnect", 1.0},
      {"disconnecting", D::disconnecting, false, false, false, 104, true, "busy", 0.5},
      {"reconnecting", D::reconnecting, true, false, false, 88, false, "disconnect", 1.0},
      {"unhealthy", D::unhealthy, true, false, false, 88, false, "disconnect", 1.0},
      {"switch transaction held in the disconnect look", D::connecting, false, false, true, 88, false, "disconnect",
       1.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    show(k.state);
    c().isConnectionActionInProgress.set(k.lock);
    AnimatedVpnButtonParams p = heldAction();
    if (!k.pressable) p.onPressed = nullptr;
    p.isSwitching = p.keepConnectedVisual = k.switching;
    auto b = make(p);
    EXPECT_EQ(b->diameter(), k.diameter);
    EXPECT_EQ(b->isSpinning(), k.spinning);
    EXPECT_EQ(b->semanticsLabel(), k.label);
    EXPECT_DOUBLE_EQ(b->contentOpacity(), k.opacity);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b.get());
    ASSERT_NE(a, nullptr);
    // Assistive tools get the text a user sees, never the state word; tools that
    // drive the window read the word from the property.
    EXPECT_EQ(a->text(QAccessible::Name), b->spokenLabel());
    EXPECT_NE(b->spokenLabel(), k.label);
    EXPECT_EQ(b->property("orbelanState").toString(), k.label);
    EXPECT_EQ(a->state().disabled, !k.pressable || k.spinning);
    EXPECT_EQ(b->objectName(), "connection.vpn.button");
    // A tap on an unpressable button goes to the disabled handler unless it spins.
    disabledTaps = 0;
    b->tap();
    EXPECT_EQ(disabledTaps, !k.pressable && !k.spinning ? 1 : 0);
    c().isConnectionActionInProgress.set(false);
    loop.advance(4s);
  }
}

TEST_F(ButtonTest, ActionThatReturnsAtOnceSpinsBriefly) {
  auto p = heldAction();
  p.onPressed = [this]() -> kit::Task<std::optional<bool>> {
    ++presses;
    co_return false;  // refused during the cooldown, nothing changed
  };
  auto b = make(p);
  const int before = b->visualGeneration();
  b->tap();
  loop.drain();
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(b->isSpinning());
  EXPECT_EQ(b->visualGeneration(), before + 2);  // on and off again
  EXPECT_EQ(b->contentKey(), QString("compact-content-%1").arg(before + 2));
}

TEST_F(ButtonTest, StateTakesOverTheSpinningOfAConnect) {
  auto b = make(heldAction());
  b->tap();
  EXPECT_TRUE(b->isSpinning());
  EXPECT_TRUE(b->spinStartedByTap());
  EXPECT_EQ(b->contentKey(), "compact-spinning-1");
  c().isConnectionActionInProgress.set(true);
  show(D::connecting);
  EXPECT_FALSE(b->spinStartedByTap());  // the state owns it now
  release();                            // the action returns while still connecting
  EXPECT_TRUE(b->isSpinning());
  c().isConnectionActionInProgress.set(false);
  EXPECT_TRUE(b->isSpinning());
  show(D::connected);
  EXPECT_FALSE(b->isSpinning());
  EXPECT_TRUE(b->isConnectedVisual());
  EXPECT_EQ(b->diameter(), 88);
}

TEST_F(ButtonTest, DisconnectFromTheTraySpinsUntilTheStateCrosses) {
  show(D::connected);
  auto b = make(heldAction());
  c().isConnectionActionInProgress.set(true);  // the tray's disconnect takes the lock
  EXPECT_EQ(b->connectedAtActionStart(), std::optional<bool>(true));
  EXPECT_TRUE(b->isSpinning());
  show(D::reconnecting);  // still connected-like
  EXPECT_TRUE(b->isSpinning());
  show(D::disconnected);
  EXPECT_FALSE(b->isSpinning());  // crossed, although the lock is still held
  EXPECT_FALSE(b->isConnectedVisual());
  c().isConnectionActionInProgress.set(false);
  EXPECT_EQ(b->connectedAtActionStart(), std::nullopt);
}

TEST_F(ButtonTest, TapsWithinThreeSecondsAreIgnored) {
  auto p = heldAction();
  p.onPressed = [this]() -> kit::Task<std::optional<bool>> {
    ++presses;
    co_return false;
  };
  auto b = make(p);
  b->tap();
  loop.drain();
  EXPECT_TRUE(b->isTapLocked());
  EXPECT_DOUBLE_EQ(b->contentOpacity(), 0.5);
  b->tap();
  loop.advance(2'999ms);
  b->tap();
  EXPECT_EQ(presses, 1);
  loop.advance(1ms);
  EXPECT_FALSE(b->isTapLocked());
  b->tap();
  loop.drain();
  EXPECT_EQ(presses, 2);

  // After 3 s the lock lifts even while the first action still runs; its spinning
  // then blocks taps.
  auto slow = make(heldAction());
  slow->tap();
  loop.advance(3s);
  EXPECT_FALSE(slow->isTapLocked());
  EXPECT_TRUE(slow->isSpinning());
  slow->tap();
  EXPECT_EQ(presses, 3);
  release();
  EXPECT_FALSE(slow->isSpinning());
}

TEST_F(ButtonTest, KeepConnectedVisualWhileSpinning) {
  auto b = make(heldAction());
  b->tap();
  ASSERT_TRUE(b->isSpinning());
  auto p = heldAction();
  p.isSwitching = p.keepConnectedVisual = true;
  b->setParams(p);
  EXPECT_FALSE(b->isSpinning());
  EXPECT_TRUE(b->isConnectedVisual());
  show(D::connecting);  // not followed while held
  EXPECT_FALSE(b->isSpinning());
  EXPECT_TRUE(b->isConnectedVisual());
  show(D::idle);
  b->setParams(heldAction());  // both flags off: the look follows the state again
  EXPECT_FALSE(b->isConnectedVisual());
  EXPECT_EQ(b->semanticsLabel(), "connect");
  release();
}

TEST_F(ButtonTest, AThrowingActionIsLoggedAndSwallowed) {
  auto p = heldAction();
  p.onPressed = []() -> kit::Task<std::optional<bool>> {
    throw std::runtime_error("boom");
    co_return true;
  };
  auto b = make(p);
  b->tap();
  loop.drain();
  EXPECT_TRUE(rig.logged("|VPN button onPressed error: boom"));
  EXPECT_FALSE(b->isSpinning());
}

// How much white content the blue connect face carries in this frame: every
// pixel inside the circle counts by how far it is lighter than the gradient.
double contentInk(AnimatedVPNButton& b) {
  const QImage frame = b.grab().toImage();
  const QRectF face = QRectF(b.faceGeometry()).adjusted(3, 3, -3, -3);
  const QPointF centre = face.center();
  const double radius = face.width() / 2;
  double ink = 0;
  for (int y = int(face.top()); y <= int(face.bottom()); ++y) {
    for (int x = int(face.left()); x <= int(face.right()); ++x) {
      if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) > radius) continue;
      const QColor c = frame.pixelColor(x, y);
      ink += std::max(0, std::min({c.red(), c.green(), c.blue()}) - 100);
    }
  }
  return ink;
}

// A content swap frame by frame on the clock: the new content fades in over
// 200 ms from nothing and the old one is gone from the first frame, both when
// the spinner comes and when the label comes back.
TEST_F(ButtonTest, NewContentFadesInOverTwoHundredMilliseconds) {
  auto b = make(heldAction());
  const double label = contentInk(*b);
  ASSERT_GT(label, 0);
  struct Swap {
    const char* what;
    std::function<void()> start;
  };
  const Swap swaps[] = {
      {"the spinner replaces the label", [&] { b->tap(); }},
      {"the label replaces the spinner", [&] { release(); }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.what);
    const bool wasSpinning = b->isSpinning();
    swap.start();
    ASSERT_NE(b->isSpinning(), wasSpinning);
    std::vector<double> ink;
    std::vector<double> fade;
    for (int ms = 0; ms <= 250; ms += 25) {
      ink.push_back(contentInk(*b));
      fade.push_back(b->contentFade());
      loop.advance(25ms);
    }
    const double full = ink.back();
    ASSERT_GT(full, 0);
    // Nothing of the old content, nothing yet of the new.
    EXPECT_LT(ink[0], 0.03 * full) << ::testing::PrintToString(ink);
    EXPECT_DOUBLE_EQ(fade[0], 0.0);
    EXPECT_NEAR(fade[4], 0.5, 0.05);  // 100 ms: half way (frames come every 16 ms)
    EXPECT_DOUBLE_EQ(fade[8], 1.0);   // 200 ms: in
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_GT(ink[i], ink[i - 1]) << "frame " << i;
    EXPECT_NEAR(ink[4], 0.5 * full, 0.15 * full);
    EXPECT_NEAR(ink[8], full, 0.05 * full);
  }
  loop.advance(3s);  // the tap lock's dimming ends
  EXPECT_NEAR(contentInk(*b), label, 0.02 * label);
}

TEST_F(ButtonTest, KeyboardActivates) {
  auto b = make(heldAction());
  b->setFocus(Qt::TabFocusReason);
  QTest::keyClick(b.get(), Qt::Key_Space);
  EXPECT_EQ(presses, 1);
  release();
  loop.advance(3s);
  QTest::keyClick(b.get(), Qt::Key_Return);
  EXPECT_EQ(presses, 2);
  release();
}

}  // namespace
}  // namespace connection
