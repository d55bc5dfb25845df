// The page title bar and the width-limited page body.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>

#include "app/shared/common/widgets/app_image_uploader.h"
#include "app/shared/common/widgets/common_page_top_bar.h"
#include "app/shared/common/widgets/common_wide_page_body.h"
#include "widget_test_support.h"

namespace common {
namespace {

// The box takes the available width up to 416 and not below 0, and the body is 32 narrower, also
// not below 0. So 300 gives 300 and 300 - 32 = 268, 20 gives 20 and 0, and -5 gives 0 and 0. No
// width at all counts as ample room, 416 and 384; failure messages print it as -1.
TEST(WidePageBody, WidthsFollowTheAvailableWidth) {
  struct Case {
    std::optional<double> available;
    double box;
    double body;
  };
  for (const Case& c : std::vector<Case>{{1000, 416, 384}, {416, 416, 384}, {300, 300, 268}, {20, 20, 0},
                                         {0, 0, 0}, {-5, 0, 0}, {std::nullopt, 416, 384}}) {
    const WidePageGeometry geometry = widePageGeometry(c.available);
    EXPECT_EQ(geometry.boxWidth, c.box) << c.available.value_or(-1);
    EXPECT_EQ(geometry.bodyWidth, c.body) << c.available.value_or(-1);
  }
}

TEST(WidePageBody, LaysOutHeaderAndBodyInTheColumn) {
  auto* header = new QLabel("Header");
  header->setFixedHeight(40);
  CommonWidePageBody page({.body = new QWidget, .header = header, .bodyTopSpacing = 12});
  page.resize(1000, 600);
  page.show();
  testing::settle();
  EXPECT_EQ(page.headerRect(), QRect(0, 0, 416, 40));
  // The body starts at 40 of header + 12 of spacing = 52 and stops 24 above the page's bottom, so
  // it is 524 high.
  EXPECT_EQ(page.bodyRect(), QRect(16, 52, 384, 600 - 52 - 24));
  EXPECT_EQ(page.body()->geometry(), page.bodyRect());
  page.resize(300, 600);
  testing::settle();
  EXPECT_EQ(page.headerRect().width(), 300);
  EXPECT_EQ(page.body()->width(), 268);
}

TEST(PageTopBar, TitleStaysCentredWithOrWithoutABackButton) {
  CommonPageTopBar plain({.title = "Device Management"});
  CommonPageTopBar withBack({.title = "Device Management", .onBack = [] {}});
  for (CommonPageTopBar* bar : {&plain, &withBack}) {
    bar->resize(500, 44);
    EXPECT_EQ(bar->height(), 44);
    // QRect::center rounds down, so the middle of 500 is 249; taking it from a QRect on both sides
    // keeps the rounding equal.
    EXPECT_EQ(bar->titleRect().center().x(), QRect(0, 0, 500, 44).center().x());
    EXPECT_EQ(bar->shownTitle(), "Device Management");
  }
  EXPECT_EQ(plain.backButton(), nullptr);
  ASSERT_NE(withBack.backButton(), nullptr);
}

TEST(PageTopBar, BackButtonSitsSixteenInAndGoesBack) {
  int backs = 0;
  CommonPageTopBar bar({.title = "Settings", .onBack = [&] { ++backs; }});
  bar.resize(400, 44);
  bar.show();
  testing::settle();
  // Centred vertically: (44 - 24) / 2 = 10.
  EXPECT_EQ(bar.backButton()->geometry(), QRect(16, 10, 24, 24));
  QTest::mouseClick(bar.backButton(), Qt::LeftButton);
  EXPECT_EQ(backs, 1);
}

TEST(PageTopBar, LongTitleIsShortenedClearOfBothEnds) {
  auto* trailing = new QWidget;
  trailing->setFixedSize(60, 24);
  CommonPageTopBar bar({.title = QString("A very long page title ").repeated(6), .trailing = trailing});
  bar.resize(360, 44);
  bar.show();
  testing::settle();
  EXPECT_TRUE(bar.shownTitle().endsWith("..."));
  // There is no back button here, yet the left end keeps the same 76 free as the trailing widget
  // takes on the right, so the title stays centred.
  EXPECT_GE(bar.titleRect().left(), 16 + 60);
  EXPECT_LE(bar.titleRect().right(), trailing->geometry().left());
  // QRect::right() is the last pixel inside, hence the extra 1: 360 - 16 - 1 = 343.
  EXPECT_EQ(trailing->geometry().right(), 360 - 16 - 1);
}

// Every focusable control of the shared widgets shows the kit's focus ring when Tab
// reaches it, and Enter works it.
TEST(SharedControls, TabShowsTheFocusRingAndEnterTaps) {
  int taps = 0;
  AppImageUploaderProps uploader;
  uploader.onAdd = [&] { ++taps; };
  const struct {
    const char* name;
    std::function<QWidget*()> make;
  } cases[] = {
      {"page back button", [&] { return new PageBackButton([&] { ++taps; }); }},
      {"uploader add tile", [&] { return new UploadAddTile(uploader, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    taps = 0;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Gives Tab a known starting point, with the control under test as the next stop.
    auto* before = new QLineEdit;
    column->addWidget(before);
    QWidget* control = c.make();
    column->addWidget(control);
    testing::showActive(&window);
    before->setFocus();
    // Sent to the window, not to a widget, so that Qt's own focus handling picks where Tab goes.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), control);
    QWidget* ring = nullptr;
    // Rings may exist while hidden, so finding one by name is not enough; a visible one is
    // required.
    for (QWidget* candidate : window.findChildren<QWidget*>("kit-focus-ring")) {
      if (candidate->isVisible()) ring = candidate;
    }
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->geometry().contains(QRect(control->mapTo(&window, QPoint(0, 0)), control->size())));
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(taps, 1);
  }
}

}  // namespace
}  // namespace common
