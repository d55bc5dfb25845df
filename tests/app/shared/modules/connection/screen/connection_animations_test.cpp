// The connection screen's motion on virtual time: the selector card's size, the
// button's size, offset and content fade, and the banners' colour each start where
// they were, ease towards the new value and land on it exactly at their duration.
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "app/kit/clock_animation.h"
#include "app/shared/modules/connection/screen/connection_banners.h"
#include "tests/app/shared/modules/connection/screen/screen_fixture.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using D = VpnDisplayState;

class ConnectionAnimations : public ScreenFixture {
 protected:
  ConnectionAnimations() {
    networks({network("n1", 2)});
    select(network("n1", 2), {node("a", "Alpha"), node("b", "Beta"), node("c", "Gamma")});
  }

  struct Motion {
    const char* what;
    std::function<void()> start;
    std::function<double()> shown;
    std::function<bool()> running;
    double from;
    double to;
    kit::Duration duration;
    bool easesOut;
  };

  // From the start value, past the middle by half time when it eases out, still
  // running 1 ms before the duration and on the end (at rest) at the duration.
  void expectMotion(const Motion& m) {
    SCOPED_TRACE(m.what);
    m.start();
    settle();
    EXPECT_NEAR(m.shown(), m.from, 0.5);
    EXPECT_TRUE(m.running());
    loop.advance(m.duration / 2);
    const double travelled = (m.shown() - m.from) / (m.to - m.from);
    EXPECT_GT(travelled, 0.1);
    EXPECT_LT(travelled, 1.0);
    if (m.easesOut) EXPECT_GT(travelled, 0.55) << "an ease-out curve is past the middle at half time";
    loop.advance(m.duration - m.duration / 2 - 1ms);
    EXPECT_TRUE(m.running());
    loop.advance(1ms);
    EXPECT_FALSE(m.running());
    EXPECT_NEAR(m.shown(), m.to, 0.5);
  }
};

TEST_F(ConnectionAnimations, SelectorCardGrowsAndShrinksOver180ms) {
  open();
  ConnectionSelectorCard* card = cards().nodeCard();
  ASSERT_EQ(card->height(), 55);
  auto shown = [card] { return static_cast<double>(card->height()); };
  auto running = [card] { return card->sizeAnimation().isRunning(); };
  // Auto row and three nodes: 4 × 36 + 16.5, rounded up.
  const double open = 55 + 161;
  expectMotion({"opening", [&] { pageController().onNodeMenuStateChanged(true); }, shown, running, 55, open, 180ms,
                true});
  EXPECT_EQ(card->menuHeight(), 161);
  expectMotion({"closing", [&] { pageController().onNodeMenuStateChanged(false); }, shown, running, open, 55, 180ms,
                true});
  EXPECT_EQ(card->sizeAnimation().length(), 180ms);
}

// A card that is not on screen (never shown, or hidden again) has nothing to
// show moving: it takes its new size at once, opening and closing.
TEST_F(ConnectionAnimations, ASelectorCardNotOnScreenTakesItsNewSizeAtOnce) {
  auto propsWithMenu = [](bool expanded) {
    SelectorCardProps props;
    props.semanticsId = QStringLiteral("offscreen.card");
    props.enabled = true;
    props.expanded = expanded;
    for (int i = 0; i < 3; ++i) props.menuItems.push_back({.build = [] { return new QWidget; }});
    return props;
  };
  struct Row {
    const char* name;
    bool shownThenHidden;
  };
  for (const Row& row : {Row{"never shown", false}, Row{"shown, then hidden", true}}) {
    SCOPED_TRACE(row.name);
    ConnectionSelectorCard card;
    card.resize(300, 55);
    if (row.shownThenHidden) {
      card.show();
      settle();
      card.hide();
    }
    ASSERT_FALSE(card.isVisible());
    card.setProps(propsWithMenu(true));
    EXPECT_GT(card.menuHeight(), 0);
    EXPECT_EQ(card.height(), card.targetHeight());
    EXPECT_FALSE(card.sizeAnimation().isRunning());
    card.setProps(propsWithMenu(false));
    EXPECT_EQ(card.height(), 55);
    EXPECT_FALSE(card.sizeAnimation().isRunning());
  }
}

TEST_F(ConnectionAnimations, ButtonSizeOffsetAndContentFade) {
  open();
  AnimatedVPNButton* button = cards().button();
  ASSERT_NE(button, nullptr);
  ASSERT_DOUBLE_EQ(button->shownDiameter(), 104);
  ASSERT_EQ(cards().shownButtonOffset(), 64);
  EXPECT_DOUBLE_EQ(button->contentFade(), 1.0);

  expectMotion({"content fades in when the spinner takes its place",
                [&] { rig.vpn->setDisplayDirectly(D::connecting); }, [button] { return button->contentFade(); },
                [button] { return button->fadeAnimation().isRunning(); }, 0, 1, 200ms, false});
  ASSERT_TRUE(button->isSpinning());

  // Connected: the circle shrinks to 88 and moves down to 40 above the edge, together.
  expectMotion({"circle size", [&] { rig.vpn->setDisplayDirectly(D::connected); },
                [button] { return button->shownDiameter(); },
                [button] { return button->sizeAnimation().isRunning(); }, 104, 88, 200ms, true});
  EXPECT_EQ(cards().shownButtonOffset(), 40);
  EXPECT_EQ(button->sizeAnimation().length(), 200ms);

  expectMotion({"offset", [&] { rig.vpn->setDisplayDirectly(D::idle); },
                [this] { return static_cast<double>(cards().shownButtonOffset()); },
                [this] { return cards().offsetAnimation().isRunning(); }, 40, 64, 200ms, true});
  EXPECT_DOUBLE_EQ(button->shownDiameter(), 104);
  // The button's place follows the shown offset: 64 above the bottom edge, less the shadow's room.
  EXPECT_EQ(button->geometry().bottom() + 1, cards().height() - 64 + 16);
}

TEST_F(ConnectionAnimations, BannerColourChangesOver200ms) {
  ConnectionUnhealthyWidget unhealthy;
  ReconnectWidget reconnect(std::nullopt);
  const QColor first = BannerStrip::themeColor();
  const QColor next(20, 40, 200, 128);
  for (BannerStrip* banner : {static_cast<BannerStrip*>(&unhealthy), static_cast<BannerStrip*>(&reconnect)}) {
    EXPECT_EQ(banner->shownColor().rgba(), first.rgba()) << "a new banner shows its colour at once";
    EXPECT_FALSE(banner->colorAnimation().isRunning());
    expectMotion({"colour", [banner, next] { banner->setStripColor(next); },
                  [banner] { return static_cast<double>(banner->shownColor().blue()); },
                  [banner] { return banner->colorAnimation().isRunning(); }, static_cast<double>(first.blue()),
                  static_cast<double>(next.blue()), 200ms, false});
    EXPECT_EQ(banner->shownColor().rgba(), next.rgba());
    banner->setStripColor(first);
    loop.advance(200ms);
  }
}

}  // namespace
}  // namespace connection
