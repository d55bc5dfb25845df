// The screenshot uploader: tile math, the tiles by status, and the taps they report.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "app/shared/common/widgets/app_image_uploader.h"
#include "app/shared/common/widgets/image_uploader_layout.h"
#include "widget_test_support.h"

namespace common {
namespace {

// With three tiles of 96 in a width of 400, the 112 left over is shared by the two gaps between
// them: 56 each. An exact fit (288) or a row too narrow for three (250) gives 0 and not a negative
// gap. Without a known width the gap is 8, and a single tile per row has no gap to share anything
// among.
TEST(UploaderLayout, GapsFillARowEdgeToEdge) {
  EXPECT_EQ(uploaderTileGap(400, 3, 96), 56);
  EXPECT_EQ(uploaderTileGap(288, 3, 96), 0);
  EXPECT_EQ(uploaderTileGap(250, 3, 96), 0);
  EXPECT_EQ(uploaderTileGap(std::nullopt, 3, 96), 8);
  EXPECT_EQ(uploaderTileGap(500, 1, 96), 0);
}

// At 400 wide, tiles step by 96 + 56 = 152, so the third ends exactly at 400 and still fits. The
// fourth starts a new row at 96 + 16 = 112.
TEST(UploaderLayout, TilesWrapWhenTheRowIsFull) {
  EXPECT_EQ(uploaderTilePositions(4, 400, 96, 56, 16),
            (std::vector<QPoint>{{0, 0}, {152, 0}, {304, 0}, {0, 112}}));
  // 250 wide: no gap, the third tile of a row wraps.
  EXPECT_EQ(uploaderTilePositions(3, 250, 96, 0, 16), (std::vector<QPoint>{{0, 0}, {96, 0}, {0, 112}}));
  // Narrower than one tile: still one per row.
  EXPECT_EQ(uploaderTilePositions(2, 50, 96, 0, 16), (std::vector<QPoint>{{0, 0}, {0, 112}}));
  EXPECT_TRUE(uploaderTilePositions(0, 400, 96, 56, 16).empty());
}

struct UploaderFixture : ::testing::Test {
  QTemporaryDir folder;
  QString picture;
  // One list for all four callbacks, so a test compares the order, the kind and the index of the
  // taps together, and an unexpected extra tap also fails it.
  std::vector<std::string> taps;

  void SetUp() override {
    picture = folder.filePath("shot.png");
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor("#4A90E2"));
    // A real file has to exist, because a tile whose path can't be loaded shows the broken image.
    // A failed ASSERT here also keeps the test body from running.
    ASSERT_TRUE(image.save(picture));
  }
  // The callbacks capture the fixture, so they stay valid for uploaders that live inside a test
  // body.
  AppImageUploaderProps props(std::vector<UploadItem> items) {
    return {.items = std::move(items),
            .onAdd = [this] { taps.push_back("add"); },
            .onRemove = [this](int i) { taps.push_back("remove " + std::to_string(i)); },
            .onRetry = [this](int i) { taps.push_back("retry " + std::to_string(i)); },
            .onPreview = [this](int i) { taps.push_back("preview " + std::to_string(i)); }};
  }
  UploadItem item(UploadStatus status) { return {.localPath = picture, .status = status}; }
};

TEST_F(UploaderFixture, AddTileShowsWhileFewerThanTheMaximum) {
  AppImageUploader empty(props({}));
  EXPECT_TRUE(empty.tiles().empty());
  ASSERT_NE(empty.addTile(), nullptr);
  EXPECT_EQ(empty.addTile()->objectName(), "feedback.upload.screenshot.button");

  AppImageUploader four(props(std::vector<UploadItem>(4, item(UploadStatus::success))));
  four.resize(400, four.heightForWidth(400));
  four.show();
  testing::settle();
  EXPECT_EQ(four.tiles().size(), 4u);
  ASSERT_NE(four.addTile(), nullptr);
  // The add tile takes the fifth cell: second row (96 + 16 = 112), second column (96 + 56 = 152).
  EXPECT_EQ(four.addTile()->pos(), QPoint(152, 112));  // after the fourth

  AppImageUploader five(props(std::vector<UploadItem>(5, item(UploadStatus::success))));
  EXPECT_EQ(five.tiles().size(), 5u);
  EXPECT_EQ(five.addTile(), nullptr);
  // At 400 five tiles make rows of three and two; at 250 only two fit beside each other, which
  // makes three rows.
  EXPECT_EQ(five.heightForWidth(400), 96 + 16 + 96);
  EXPECT_EQ(five.heightForWidth(250), 3 * 96 + 2 * 16);
}

TEST_F(UploaderFixture, TapsByStatus) {
  AppImageUploader uploader(props({item(UploadStatus::idle), item(UploadStatus::uploading),
                                   item(UploadStatus::success), item(UploadStatus::failed)}));
  // Nothing is reported for index 1: a tile that is still uploading ignores a tap on its face.
  for (UploadTile* tile : uploader.tiles()) tile->tapFace();
  EXPECT_EQ(taps, (std::vector<std::string>{"preview 0", "preview 2", "retry 3"}));
  EXPECT_NE(uploader.tiles()[1]->spinner(), nullptr);
  EXPECT_EQ(uploader.tiles()[0]->spinner(), nullptr);
  EXPECT_EQ(uploader.tiles()[3]->retryText(), "feedbackImageRetry");
  EXPECT_EQ(uploader.tiles()[3]->failedText(), "feedbackImageUploadFailed");
}

TEST_F(UploaderFixture, EveryTileCanBeDeletedWhateverItsStatus) {
  QWidget window;
  auto* uploader = new AppImageUploader(props({item(UploadStatus::uploading), item(UploadStatus::failed)}), &window);
  uploader->resize(400, 200);
  window.resize(400, 200);
  window.show();
  testing::settle();
  for (UploadTile* tile : uploader->tiles()) {
    EXPECT_EQ(tile->deleteButton()->geometry(), QRect(96 - 4 - 18, 4, 18, 18));
    QTest::mouseClick(tile->deleteButton(), Qt::LeftButton);
  }
  // The point lies well away from the delete button, which covers x 74 to 91 and y 4 to 21, so
  // this click reaches the face of the failed tile.
  QTest::mouseClick(uploader->tiles()[1], Qt::LeftButton, {}, QPoint(40, 60));
  EXPECT_EQ(taps, (std::vector<std::string>{"remove 0", "remove 1", "retry 1"}));
  QTest::mouseClick(uploader->addTile(), Qt::LeftButton);
  EXPECT_EQ(taps.back(), "add");
}

TEST_F(UploaderFixture, RebuildFromInsideATapIsSafe) {
  QWidget window;
  AppImageUploader* uploader = nullptr;
  std::vector<UploadItem> items{item(UploadStatus::failed), item(UploadStatus::success)};
  AppImageUploaderProps p = props(items);
  // The handler replaces the uploader's props while the click that called it is still being
  // delivered. The copied props carry this same handler along, and `uploader` is captured by
  // reference because it is only assigned further down.
  p.onRemove = [&](int index) {
    items.erase(items.begin() + index);
    AppImageUploaderProps next = uploader->props();
    next.items = items;
    uploader->setProps(next);
  };
  uploader = new AppImageUploader(p, &window);
  uploader->resize(400, 300);
  window.show();
  testing::settle();
  QTest::mouseClick(uploader->tiles()[0]->deleteButton(), Qt::LeftButton);
  testing::settle();
  ASSERT_EQ(uploader->tiles().size(), 1u);
  EXPECT_EQ(uploader->tiles()[0]->status(), UploadStatus::success);
  // The remaining tile was at index 1. It must now report 0, or its next tap would name an item
  // that is gone.
  EXPECT_EQ(uploader->tiles()[0]->index(), 0);
}

TEST_F(UploaderFixture, UnreadableImageShowsTheBrokenImageAndSmallTilesAreCompact) {
  AppImageUploaderProps p = props({{.localPath = folder.filePath("missing.png"), .status = UploadStatus::idle},
                                   item(UploadStatus::success)});
  AppImageUploader normal(p);
  EXPECT_TRUE(normal.tiles()[0]->showsBrokenImage());
  EXPECT_FALSE(normal.tiles()[1]->showsBrokenImage());
  EXPECT_FALSE(normal.tiles()[0]->isCompact());
  p.tileSize = 64;
  AppImageUploader small(p);
  EXPECT_TRUE(small.tiles()[0]->isCompact());
  EXPECT_EQ(small.tiles()[0]->deleteButton()->geometry(), QRect(64 - 2 - 14, 2, 14, 14));
}

TEST(DashedBorder, DashesFiveLongFiveApartInsideTheInsetOutline) {
  const DashedRRectStyle style{.color = Qt::gray, .strokeWidth = 0.5, .radius = 8};
  const QRectF area(0, 0, 96, 96);
  const QPainterPath dashes = dashedRRectPath(area, style);
  QPainterPath contour;
  contour.addRoundedRect(area.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
  // Each dash and its space take 10. The outline is about 4 × 79.5 for the sides plus 50.3 for the
  // corners, some 368 in all, so 37 dashes start, the last one cut short.
  const int expected = static_cast<int>(std::ceil(contour.length() / 10));
  int starts = 0;
  for (int i = 0; i < dashes.elementCount(); ++i) {
    if (dashes.elementAt(i).isMoveTo()) ++starts;
    const QPointF point = dashes.elementAt(i);
    // The outline runs 0.25 inside the area, half the stroke width; checking against 0.2 leaves a
    // little room for rounding.
    EXPECT_TRUE(area.adjusted(0.2, 0.2, -0.2, -0.2).contains(point)) << point.x() << "," << point.y();
  }
  EXPECT_EQ(starts, expected);
  // Insetting a width of 0.3 by 0.25 on both sides leaves nothing to draw.
  EXPECT_TRUE(dashedRRectPath(QRectF(0, 0, 0.3, 10), style).isEmpty());
}

}  // namespace
}  // namespace common
