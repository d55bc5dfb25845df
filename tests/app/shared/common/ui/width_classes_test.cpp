/*
 * Checks how a width becomes a width class, how ResponsiveManager applies window metrics and tells
 * its listeners, and when a PartRefreshWidght rebuilds. The class rules are tested as plain
 * functions of the previous class and the new width; the manager tests then send metrics through
 * the shared instance. Its values persist from one test to the next, so notifications are compared
 * with counts taken midway. The part tests use a virtual loop to separate immediate rebuilds from
 * deferred ones.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "app/shared/common/ui/responsive/part_refresh.h"
#include "app/shared/common/ui/responsive/responsive_manager.h"
#include "app/shared/common/ui/responsive/width_classes.h"
#include "tests/support/kit/virtual_loop.h"

namespace appui {
namespace {

using W = WidthClass;

// With no previous class the steps lie at 500, 900 and just above 1440. With one, each step shifts
// by 10 against the move: pad becomes pc at 910, but pc falls back to pad at 890. A call moves one
// class at most, so phone at 1920 gives pad and largePc at 300 gives pc.
TEST(WidthClasses, StepsAndHysteresis) {
  struct Case {
    std::optional<W> previous;
    double width;
    W expected;
  } cases[] = {
      {std::nullopt, 499, W::phone}, {std::nullopt, 500, W::pad},     {std::nullopt, 899.5, W::pad},
      {std::nullopt, 900, W::pc},    {std::nullopt, 1440, W::pc},     {std::nullopt, 1440.5, W::largePc},
      {W::phone, 509, W::phone},     {W::phone, 510, W::pad},         {W::phone, 1920, W::pad},
      {W::pad, 490, W::phone},       {W::pad, 490.5, W::pad},         {W::pad, 909, W::pad},
      {W::pad, 910, W::pc},          {W::pc, 890, W::pad},            {W::pc, 891, W::pc},
      {W::pc, 1449, W::pc},          {W::pc, 1450, W::largePc},       {W::largePc, 1430, W::pc},
      {W::largePc, 1431, W::largePc}, {W::largePc, 300, W::pc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextWidthClass(c.previous, c.width), c.expected)
        << (c.previous ? static_cast<int>(*c.previous) : -1) << " at " << c.width;
  }
}

// The band here is 20 wide on either side of 500: a phone stays a phone at 500 and turns at 520, a
// pad stays a pad at 481 and turns at 480.
TEST(WidthClasses, PhonePadRule) {
  using T = ResponsiveDeviceType;
  EXPECT_EQ(ResponsiveUtils::layoutTypeFromSize({500, 10}, std::nullopt), T::padSize);
  EXPECT_EQ(ResponsiveUtils::layoutTypeFromSize({499, 10}, std::nullopt), T::phoneSize);
  EXPECT_EQ(ResponsiveUtils::layoutTypeFromSize({500, 10}, T::phoneSize), T::phoneSize);
  EXPECT_EQ(ResponsiveUtils::layoutTypeFromSize({520, 10}, T::phoneSize), T::padSize);
  EXPECT_EQ(ResponsiveUtils::layoutTypeFromSize({481, 10}, T::padSize), T::padSize);
  EXPECT_EQ(ResponsiveUtils::layoutTypeFromSize({480, 10}, T::padSize), T::phoneSize);
}

TEST(ResponsiveManagerTest, MovesOneStepPerSyncAndNotifiesOnlyOnChange) {
  ResponsiveManager& manager = ResponsiveManager::instance();
  int widthChanges = 0;
  int classChanges = 0;
  auto a = manager.windowWidth.listen([&](double) { ++widthChanges; });
  auto b = manager.appWidthState.listen([&](W) { ++classChanges; });
  // Missing metrics must leave the values alone and notify nobody.
  manager.apply(std::nullopt);
  EXPECT_EQ(widthChanges, 0);
  // Physical pixels over the ratio: 800 physical at 2.0 is 400 logical.
  manager.apply(WindowMetrics{800, 2.0, 3840, 2.0});
  EXPECT_EQ(manager.windowWidth.value(), 400);
  EXPECT_EQ(manager.appWidthState.value(), W::phone);
  EXPECT_EQ(manager.deviceWidthState.value(), W::largePc);
  const int widthsBefore = widthChanges;
  const int classesBefore = classChanges;
  manager.apply(WindowMetrics{800, 2.0, 3840, 2.0});
  EXPECT_EQ(widthChanges, widthsBefore) << "same width: nobody told";
  EXPECT_EQ(classChanges, classesBefore);
  // Each apply climbs a single class, from phone through pad and pc to largePc. The widths differ
  // by one pixel so that every call brings a new width.
  manager.apply(WindowMetrics{1920, 1.0, 3840, 2.0});
  EXPECT_EQ(manager.appWidthState.value(), W::pad);
  manager.apply(WindowMetrics{1921, 1.0, 3840, 2.0});
  EXPECT_EQ(manager.appWidthState.value(), W::pc);
  manager.apply(WindowMetrics{1922, 1.0, 3840, 2.0});
  EXPECT_EQ(manager.appWidthState.value(), W::largePc);
}

TEST(ResponsiveManagerTest, FollowsWindowResizes) {
  ResponsiveManager& manager = ResponsiveManager::instance();
  QWidget window;
  window.resize(1000, 400);
  window.show();
  manager.init(&window);
  EXPECT_TRUE(manager.isInitialized());
  // init reads the width at once, and the resize below must arrive without a loop being run.
  EXPECT_EQ(manager.windowWidth.value(), 1000);
  window.resize(700, 400);
  EXPECT_EQ(manager.windowWidth.value(), 700);
  EXPECT_GT(ResponsiveManager::readMetrics(&window)->displayPhysicalWidth, 0);
}

TEST(PartRefresh, RefreshInsideBuildSchedulesExactlyOneLaterRebuild) {
  testsupport::VirtualLoop loop;
  int round = 0;
  PartRefreshWidght part([&](QWidget*, const PartRefreshWidght::Refresh& refresh) {
    // The counter is 1 during the second build, so that build asks twice for a refresh from inside
    // itself. Both requests merge into one rebuild, which waits for the loop: the count stays at 2
    // until the drain makes it 3.
    if (round++ == 1) {
      refresh();
      refresh();
    }
    return new QLabel(QString::number(round));
  });
  EXPECT_EQ(part.buildCount(), 1);
  part.refresh();  // idle: at once
  EXPECT_EQ(part.buildCount(), 2);
  EXPECT_TRUE(part.refreshPending());
  loop.drain();
  EXPECT_EQ(part.buildCount(), 3);
  EXPECT_FALSE(part.refreshPending());
  EXPECT_EQ(static_cast<QLabel*>(part.content())->text(), "3");
}

TEST(PartRefresh, DeferredRefreshOfAGonePartDoesNothing) {
  testsupport::VirtualLoop loop;
  bool first = true;
  auto part = std::make_unique<PartRefreshWidght>([&](QWidget*, const PartRefreshWidght::Refresh& refresh) {
    if (first) {
      first = false;
      refresh();
    }
    return new QWidget;
  });
  // The first build runs in the constructor and leaves a refresh pending. The part is destroyed
  // before the loop gets to it, so the drain must not touch the dead widget; reaching the end is
  // the result.
  part.reset();
  loop.drain();
  SUCCEED();
}

}  // namespace
}  // namespace appui
