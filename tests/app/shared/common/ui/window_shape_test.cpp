// Translucent windows cut to their outline while no compositor runs, and whole
// again when one starts; what a dialog's dim covers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <memory>

#include "app/kit/window_outline.h"
#include "app/shared/common/ui/window_shape/opaque_window_shaper.h"
#include "tests/app/shared/support/app_window_fixture.h"
#include "tests/support/fake_compositor_watch.h"

namespace appui {
namespace {

// Returns a hidden window owned by the caller. The outline is set before the window is sized or
// shown; with nullopt the window has none, which is the case the shaper must leave alone.
std::unique_ptr<QWidget> translucentWindow(QSize size, std::optional<kit::WindowOutline> outline) {
  auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
  window->setAttribute(Qt::WA_TranslucentBackground);
  if (outline) kit::setWindowOutline(window.get(), *outline);
  window->resize(size);
  return window;
}

TEST(OpaqueWindowShaper, CutsOutlinedWindowsOnlyWhileNoCompositorRuns) {
  testsupport::FakeCompositorWatch compositor(false);
  const kit::WindowOutline rounded{QMargins(), 10};
  const kit::WindowOutline shadowed{QMargins(12, 8, 12, 16), 6};
  auto main = translucentWindow({384, 728}, rounded);
  auto plain = translucentWindow({100, 100}, std::nullopt);
  // Both windows are on screen before the shaper exists, so its constructor has to find them and
  // cut them without a show event.
  main->show();
  plain->show();

  // Declared before the shaper, which is handed a reference to it, so it is destroyed after the
  // shaper.
  auto cutter = platform::makeDisplayWindowCutter();
  OpaqueWindowShaper shaper(compositor, *cutter);
  EXPECT_TRUE(compositor.listened());
  EXPECT_EQ(main->mask(), kit::outlineRegion({384, 728}, rounded)) << "a window shown before the shaper";
  EXPECT_TRUE(plain->mask().isEmpty()) << "a window without an outline is left as it is";
  // The corner pixel is outside, the pixel 3 in along both edges too (radius 10), the middle inside.
  EXPECT_FALSE(main->mask().contains(QPoint(0, 0)));
  EXPECT_FALSE(main->mask().contains(QPoint(1, 1)));
  EXPECT_FALSE(main->mask().contains(QPoint(383, 727)));
  EXPECT_TRUE(main->mask().contains(QPoint(192, 0)));
  // The corner's arc is centred on (10, 10). The middle of pixel (1, 1) is about 12 away from
  // there, outside the radius, and that of pixel (5, 5) about 6.4, inside.
  EXPECT_TRUE(main->mask().contains(QPoint(5, 5)));

  main->resize(500, 600);
  EXPECT_EQ(main->mask(), kit::outlineRegion({500, 600}, rounded)) << "follows a resize";

  auto popup = translucentWindow({140, 90}, shadowed);
  popup->show();
  // The margins are cut away along with the shadow: 140 - 12 - 12 = 116 wide and 90 - 8 - 16 = 66
  // high, starting at (12, 8).
  EXPECT_EQ(popup->mask().boundingRect(), QRect(12, 8, 116, 66)) << "a window shown later: cut to its card";

  compositor.set(true);
  EXPECT_TRUE(main->mask().isEmpty()) << "a compositor blends the soft edges and shadows again";
  EXPECT_TRUE(popup->mask().isEmpty());
  // Besides showing that no mask comes back, this changes the size while the window is whole, so
  // the next cut must use the current size and not the last one it cut.
  main->resize(384, 728);
  EXPECT_TRUE(main->mask().isEmpty()) << "and a resize then cuts nothing";

  compositor.set(false);
  EXPECT_EQ(main->mask(), kit::outlineRegion({384, 728}, rounded)) << "the compositor went: cut again";
  EXPECT_EQ(popup->mask().boundingRect(), QRect(12, 8, 116, 66));
}

TEST(OpaqueWindowShaper, StartsWholeUnderACompositorAndStopsListeningWhenGone) {
  testsupport::FakeCompositorWatch compositor(true);
  auto main = translucentWindow({384, 728}, kit::WindowOutline{QMargins(), 10});
  {
    // The inner scope ends the shaper while the window and the compositor watch live on. The
    // change sent afterwards must then leave the window uncut.
    auto cutter = platform::makeDisplayWindowCutter();
    OpaqueWindowShaper shaper(compositor, *cutter);
    main->show();
    EXPECT_TRUE(main->mask().isEmpty());
  }
  EXPECT_FALSE(compositor.listened());
  compositor.set(false);
  EXPECT_TRUE(main->mask().isEmpty());
}

using DialogDim = testsupport::AppWindowFixture;

// A dialog's dim darkens the window's page, never its clear corners.
TEST_F(DialogDim, FollowsTheWindowsRoundedOutline) {
  window->setAttribute(Qt::WA_TranslucentBackground);
  kit::setWindowOutline(window.get(), {QMargins(), 10});
  auto shown = navigator->showModal(new QLabel("dialog"), {});
  loop.drain();
  QWidget* barrier = window->findChild<QWidget*>("kit.modal.barrier");
  ASSERT_NE(barrier, nullptr);
  // The picture starts fully transparent, so the alpha read below comes from what the barrier
  // paints.
  QImage picture(barrier->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  // DrawChildren without DrawWindowBackground keeps the widget's background out of the picture,
  // which could otherwise fill the corners.
  barrier->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << "corner";
  EXPECT_EQ(qAlpha(picture.pixel(picture.width() - 1, picture.height() - 1)), 0) << "corner";
  // The dim is black at about half strength, alpha 128 of 255. The middles of the edges lie clear
  // of the 10 pixel corners, so they must carry it in full.
  EXPECT_EQ(qAlpha(picture.pixel(picture.width() / 2, 0)), 0x80) << "the top edge's middle";
  EXPECT_EQ(qAlpha(picture.pixel(3, picture.height() / 2)), 0x80);
  // Takes the dialog down and lets the loop finish with it before the fixture goes.
  navigator->pop();
  loop.drain();
}

}  // namespace
}  // namespace appui
