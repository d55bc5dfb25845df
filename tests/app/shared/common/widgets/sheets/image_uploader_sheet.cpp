// The screenshot uploader in every tile state, at 400 and 250 wide, compact tiles,
// and with Chinese texts.
#include "sheet_support.h"
#include "widget_sheet_support.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>

#include "app/shared/common/widgets/app_image_uploader.h"

using common::AppImageUploader;
using common::AppImageUploaderProps;
using common::UploadItem;
using common::UploadStatus;

namespace {

// A picked screenshot: a wide gradient with a few shapes, so cropping shows.
QString screenshot(const QString& folder, const QString& name, QColor from, QColor to) {
  // At 640 by 360 the picture is far from square, and the circle of radius 80 would turn into an
  // oval if a tile squeezed it instead of cropping.
  QImage image(640, 360, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 640, 360);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  painter.fillRect(image.rect(), gradient);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QPoint(320, 180), 80, 80);
  // Painting must be finished before the image is written to disk.
  painter.end();
  const QString path = folder + "/" + name;
  image.save(path);
  return path;
}

// Builds one grid in its own window and returns its picture. The grid is a child of the window,
// which snapshot deletes, so only the label is left for the caller to place.
QLabel* uploader(std::vector<UploadItem> items, int width, common::TextLookup lookup, int tileSize = 96,
                 bool addTileFocused = false) {
  auto* window = new QWidget;
  auto* grid = new AppImageUploader({.items = std::move(items), .tileSize = tileSize, .lookup = std::move(lookup)},
                                    window);
  // The height is asked for at the same width the grid then gets, so the picture is as tall as the
  // rows the items wrap to.
  const int height = grid->heightForWidth(width);
  grid->setGeometry(0, 0, width, height);
  // Room round the grid for a focus ring.
  if (addTileFocused) grid->move(4, 4);
  // With focus, a 400 wide grid gets a 408 wide window, which leaves 4 pixels on each side after
  // the move above.
  return sheet::snapshot(window, {width + (addTileFocused ? 8 : 0), height + (addTileFocused ? 8 : 0)},
                         [window, addTileFocused] {
                           // This runs as snapshot's prepare step because the window has to be
                           // shown before it can be activated and take the focus.
                           if (addTileFocused) sheet::tabInto(window, "feedback.upload.screenshot.button");
                         });
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "image_uploader", [&](sheet::Sheet& page) {
    // The pictures go into an uploader folder below the first argument, or below "sheets" without
    // one: "out" gives "out/uploader".
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets")) + "/uploader";
    // The folder has to exist first, because saving an image does not create it.
    QDir().mkpath(folder);
    const QString blue = screenshot(folder, "blue.png", QColor("#1677FF"), QColor("#69B1FF"));
    const QString green = screenshot(folder, "green.png", QColor("#52C41A"), QColor("#B7EB8F"));
    // Nothing here writes this file, so its item has a path with no picture to load.
    const QString missing = folder + "/missing.png";
    // The rows below pick items by position: 0 is idle, 1 uploading, 2 success, 3 failed. Keep
    // that order when adding states.
    const std::vector<UploadItem> all = {{blue, UploadStatus::idle, {}},
                                         {green, UploadStatus::uploading, {}},
                                         {green, UploadStatus::success, "f-1"},
                                         {blue, UploadStatus::failed, {}},
                                         {missing, UploadStatus::idle, {}}};
    page.addRow("every state, 400 wide",
                {{"idle, uploading, success, failed, unreadable", uploader(all, 400, sheet::englishTexts())}});
    // The 96 in the last case is the default tile size, written out only to reach the focus
    // argument after it.
    page.addRow("counts", {{"empty: add tile only", uploader({}, 400, sheet::englishTexts())},
                           {"four: add tile after them",
                            uploader({all[0], all[1], all[2], all[3]}, 400, sheet::englishTexts())},
                           {"add tile reached by Tab", uploader({all[0]}, 400, sheet::englishTexts(), 96, true)}});
    // The add tile and a failed tile three times enlarged, to see the dashes and borders.
    auto* zoomHost = new QWidget;
    auto* zoomGrid = new AppImageUploader({.items = {all[3]}, .lookup = sheet::englishTexts()}, zoomHost);
    zoomGrid->setGeometry(0, 0, 200, 96);
    auto* zoomed = sheet::snapshot(zoomHost, {200, 96});
    // Both sides grow by exactly three (200 to 600, 96 to 288), so ignoring the aspect ratio
    // distorts nothing. The fast transformation keeps pixel edges hard, where a smooth one would
    // blur the dashes.
    zoomed->setPixmap(zoomed->pixmap().scaled(600, 288, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    page.addRow("enlarged x3", {{"failed tile and add tile (dashed)", zoomed}});
    // Three 96 wide tiles need 288, more than 250, so at most two share a row. Four 64 wide tiles
    // need 256 and can fit in 260.
    page.addRow("narrow and Chinese",
                {{"250 wide: no gap, wraps", uploader({all[0], all[3], all[2]}, 250, sheet::englishTexts())},
                 {"Chinese failure texts", uploader({all[3], all[1]}, 400, sheet::chineseTexts())},
                 {"compact tiles (64)", uploader(all, 260, sheet::englishTexts(), 64)}});
  });
}
