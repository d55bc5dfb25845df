/*
 * Drives the loading overlay, the feedback toasts and the loading widget and reads the resulting
 * widgets back. Most tests run in a fixture that supplies a window and a loop with a hand-moved
 * clock: a test puts feedback up through static or free functions, moves time with loop.advance or
 * lets pending work run with loop.drain, then inspects positions, names or rendered pixels. The
 * overlay, the current toast and the error sink are global state, so tests reach them through
 * accessors and the sink is cleared after use.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "app/shared/common/ui/feedback/error_toast_sink.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/ui/feedback/loading_widget.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace appui {
namespace {

using Feedback = testsupport::AppWindowFixture;
using namespace std::chrono_literals;

// Shows are not counted: two shows share one widget, and one hide ends both. isShown must turn
// false at once, while the widget is looked for after a drain because its removal may wait for the
// loop.
TEST_F(Feedback, OverlayShowTwiceHideOnceLeavesNothing) {
  LoadingOverlay::show();
  LoadingOverlay::show();
  loop.drain();
  EXPECT_EQ(testsupport::allOf<LoadingOverlayWidget>(window.get()).size(), 1u);
  LoadingOverlay::hide();
  EXPECT_FALSE(LoadingOverlay::isShown());
  loop.drain();
  EXPECT_TRUE(testsupport::allOf<LoadingOverlayWidget>(window.get()).empty());
  LoadingOverlay::hide();  // nothing shown: nothing happens
}

TEST_F(Feedback, OverlayCoversTheWindowAndBlocksInput) {
  auto* button = new QPushButton("under", window.get());
  button->setGeometry(10, 10, 100, 30);
  button->show();
  QSignalSpy clicked(button, &QPushButton::clicked);
  LoadingOverlay::show();
  auto* layer = LoadingOverlay::layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->objectName(), "common.loading.overlay");
  EXPECT_EQ(layer->geometry(), window->rect());
  // The layer starts at the window's origin, so its point (50, 25) lies over the button, which
  // spans x 10 to 109 and y 10 to 39.
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(50, 25));
  EXPECT_EQ(clicked.count(), 0);
  button->setFocus();
  EXPECT_FALSE(button->hasFocus() && clicked.count() > 0);
  window->resize(500, 400);
  // There is no drain after the resize, so the layer must take the new size, and the box its new
  // centre, within the resize itself.
  EXPECT_EQ(layer->geometry(), window->rect()) << "follows the window";
  EXPECT_EQ(layer->box()->geometry().center(), layer->rect().center());
}

TEST_F(Feedback, OverlayCancelIconCallsBackEachTapAndStays) {
  int cancels = 0;
  LoadingOverlay::show([&] { ++cancels; });
  // The box is due from kBoxDelay on, so the clock goes there before the icon is clicked.
  loop.advance(LoadingOverlayWidget::kBoxDelay);
  QWidget* close = LoadingOverlay::layer()->closeIcon();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(close, Qt::LeftButton);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(cancels, 2);
  // A tap just runs the callback; taking the overlay down is left to whoever showed it.
  EXPECT_TRUE(LoadingOverlay::isShown());
}

// Pixels of the dark box (black at 80 % over the white window) in a frame.
int darkBoxPixels(const QImage& frame) {
  int dark = 0;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const QColor c = frame.pixelColor(x, y);
      // Black at 80 % over white leaves 255 * 0.2 = 51 in each channel, under the limit of 80.
      // Testing the largest channel keeps white and strongly coloured pixels out of the count.
      if (std::max({c.red(), c.green(), c.blue()}) < 80) ++dark;
    }
  }
  return dark;
}

// Frame by frame on the clock: a wait that ends within the delay never shows the
// box; a longer one shows it from the delay on, whole, until the overlay goes.
TEST_F(Feedback, OverlayBoxShowsOnlyWhenTheWaitLasts) {
  // The window is painted white explicitly, since a dark default palette would count as box
  // pixels.
  QPalette white = window->palette();
  white.setColor(QPalette::Window, Qt::white);
  window->setPalette(white);
  window->setAutoFillBackground(true);
  const kit::Duration frame = 16ms;
  struct Case {
    const char* what;
    kit::Duration wait;
    bool boxSeen;
  } cases[] = {{"a wait of a page change", 50ms, false},
               {"a wait just under the delay", LoadingOverlayWidget::kBoxDelay - 1ms, false},
               {"a long wait", 1000ms, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadingOverlay::show();
    int framesWithBox = 0;
    kit::Duration waited{0};
    while (waited < c.wait) {
      // The last step is trimmed so that the wait ends exactly on time: 50 ms runs as 16, 16, 16
      // and 2. Without this the case 1 ms under the delay would step past it.
      const kit::Duration step = std::min(frame, c.wait - waited);
      loop.advance(step);
      waited += step;
      const int dark = darkBoxPixels(window->grab().toImage());
      const bool due = waited >= LoadingOverlayWidget::kBoxDelay;
      if (dark > 0) ++framesWithBox;
      // The box: 88 by 88 less its rounded corners, and the spinner's white arc.
      if (due) {
        // Half of the 7744 pixels, 3872, leaves ample room for the corners and the arc, yet fails
        // for a box that is only partly drawn.
        EXPECT_GT(dark, 88 * 88 / 2) << "at " << waited.count() << " ms";
      } else {
        EXPECT_EQ(dark, 0) << "at " << waited.count() << " ms";
      }
    }
    LoadingOverlay::hide();
    // Lets the overlay go before the grab, and gives the next case an empty window to start from.
    loop.drain();
    EXPECT_EQ(darkBoxPixels(window->grab().toImage()), 0) << "gone with the overlay";
    EXPECT_EQ(framesWithBox > 0, c.boxSeen);
  }
}

TEST_F(Feedback, OverlayWithoutWindowDoesNothing) {
  // With no root navigator there is nowhere to put the overlay, so show must return without
  // marking it as shown.
  appui::setRootNavigator(nullptr, nullptr);
  LoadingOverlay::show();
  EXPECT_FALSE(LoadingOverlay::isShown());
}

// The width is the measured text plus 44, held between 128 and 300: 84 gives 128, 100 gives 144
// and 256 gives 300. From 257 on the text no longer fits on one line at that limit, so centring is
// dropped.
TEST(ToastGeometry, WidthRule) {
  struct Case {
    double measured;
    int width;
    bool centered;
  } cases[] = {{0, 128, true}, {50, 128, true}, {84, 128, true}, {100, 144, true},
               {256, 300, true}, {257, 300, false}, {1000, 300, false}};
  for (const Case& c : cases) {
    const ToastGeometry g = toastGeometry(c.measured);
    EXPECT_EQ(g.width, c.width) << c.measured;
    EXPECT_EQ(g.centered, c.centered) << c.measured;
  }
}

TEST_F(Feedback, ToastTextRulesAndSemantics) {
  showFeedbackToast("   ");
  EXPECT_EQ(currentFeedbackToast(), nullptr);
  showFeedbackNormalToast("  leading", QString("login.error.toast"));
  auto* toast = currentFeedbackToast();
  ASSERT_NE(toast, nullptr);
  // Blank text is refused, but accepted text keeps its leading spaces, both on screen and in the
  // accessible name.
  EXPECT_EQ(toast->label()->text(), "  leading");
  EXPECT_EQ(toast->objectName(), "login.error.toast");
  EXPECT_EQ(toast->label()->objectName(), "login.error.toast.message");
  EXPECT_EQ(toast->label()->accessibleName(), "  leading");
  EXPECT_EQ(feedbackToastMessageSemanticsIdentifier("a.b"), "a.b.message");
}

TEST_F(Feedback, LongToastWrapsLeftAlignedWithinThreeHundred) {
  // The text is 15 * 12 = 180 characters, far over the widest single line, so the width stops at
  // 300 and the height has to grow.
  showFeedbackToast(QString("a long message ").repeated(12));
  auto* toast = currentFeedbackToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->width(), 300);
  EXPECT_FALSE(toast->centered());
  EXPECT_TRUE(toast->label()->alignment() & Qt::AlignLeft);
  EXPECT_GT(toast->height(), 2 * 20);
}

TEST_F(Feedback, ToastSlidesInStaysAndLeavesOnTheClock) {
  showFeedbackErrorToast("gone soon");
  // The toast deletes itself when its time is up; a QPointer then turns null where a plain pointer
  // would dangle.
  QPointer<FeedbackToast> toast = currentFeedbackToast();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->type(), FeedbackToastType::error);
  EXPECT_GT(toast->y(), toast->restingPosition().y()) << "starts below its place";
  // Checkpoints on the clock: at 500 ms the toast is at rest, at 2000 ms it still is, at 2250 ms
  // it is sliding down, and by 2510 ms it is gone.
  loop.advance(500ms);
  EXPECT_EQ(toast->pos(), toast->restingPosition());
  EXPECT_EQ(toast->restingPosition().y(), window->height() - 42 - toast->height());
  loop.advance(1500ms);
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->pos(), toast->restingPosition()) << "stays 1500 ms";
  loop.advance(250ms);
  ASSERT_TRUE(toast);
  EXPECT_GT(toast->y(), toast->restingPosition().y());
  loop.advance(260ms);
  EXPECT_FALSE(toast);
  EXPECT_EQ(currentFeedbackToast(), nullptr);
}

TEST_F(Feedback, NextToastReplacesTheCurrentOne) {
  showFeedbackErrorToast("error first");
  showFeedbackNormalToast("then normal");
  // The replaced toast may leave through the loop, so the count of one holds after a drain.
  loop.drain();
  const auto toasts = testsupport::allOf<FeedbackToast>(window.get());
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_EQ(toasts.front()->type(), FeedbackToastType::normal);
  // The type of the result matters as well as its value: the text "true" gives an error toast, the
  // bool true a normal one.
  showFeedbackResToast("res", QString("true"));
  EXPECT_EQ(currentFeedbackToast()->type(), FeedbackToastType::error);
  showFeedbackResToast("res", true);
  EXPECT_EQ(currentFeedbackToast()->type(), FeedbackToastType::normal);
}

TEST_F(Feedback, CallLayerErrorsBecomeErrorToasts) {
  installFeedbackErrorToastSink();
  neterrors::ErrorToasts::sink()->showErrorToast("Manager unreachable", QString("api.error.toast"));
  auto* toast = currentFeedbackToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->type(), FeedbackToastType::error);
  EXPECT_EQ(toast->objectName(), "api.error.toast");
  // The sink is global and would outlast this test, so it is taken out again.
  neterrors::ErrorToasts::setSink(nullptr);
}

TEST(LoadingWidgetTest, SizeAndBottomSpacing) {
  LoadingWidget standard;
  LoadingWidget compact(14, 100);
  EXPECT_EQ(standard.spinner()->sizeHint(), QSize(24, 24));
  EXPECT_EQ(compact.spinner()->sizeHint(), QSize(14, 14));
  // The height is the spinner plus the spacing below it: 14 + 100 = 114.
  EXPECT_EQ(compact.sizeHint().height(), 114);
}

}  // namespace
}  // namespace appui
