// The screenshot grid of the feedback form: one tile per picked image (the image,
// an upload spinner, or the failure face with a retry), a delete button on every
// tile, and a dashed add tile while more images may be added. It draws the list it
// is given and reports taps; the form owns the list and rebuilds it on every change.
#pragma once

#include <functional>
#include <vector>

#include <QImage>
#include <QWidget>

#include "app/shared/common/widgets/dashed_rrect_painter.h"
#include "app/shared/common/widgets/text_lookup.h"
#include "app/shared/common/widgets/upload_item.h"

namespace common {

struct AppImageUploaderProps {
  std::vector<UploadItem> items;
  int maximumCount = 5;
  int columns = 3;
  int tileSize = 96;
  int runSpacing = 16;
  std::function<void()> onAdd;
  std::function<void(int index)> onRemove;
  std::function<void(int index)> onRetry;
  std::function<void(int index)> onPreview;
  QString deleteIcon = QStringLiteral("icon_delete_img.svg");
  QString addIdentifier = QStringLiteral("feedback.upload.screenshot.button");
  QString itemIdentifier = QStringLiteral("feedback.upload.screenshot.item");
  TextLookup lookup;
};

// Tiles below this size use the compact delete button and caption-size texts.
inline constexpr int kCompactTileBelow = 70;

class UploadTileDeleteButton;

class UploadTile : public QWidget {
 public:
  UploadTile(int index, const UploadItem& item, const AppImageUploaderProps& props, QWidget* parent);

  int index() const { return index_; }
  UploadStatus status() const { return status_; }
  bool isCompact() const { return compact_; }
  bool showsBrokenImage() const { return broken_; }
  QWidget* deleteButton() const { return delete_; }
  QWidget* spinner() const { return spinner_; }
  QString retryText() const { return retryText_; }
  QString failedText() const { return failedText_; }
  // A tap on the face (not on the delete button).
  void tapFace();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int index_;
  UploadStatus status_;
  bool compact_;
  bool broken_ = false;
  QImage image_;
  QString retryText_;
  QString failedText_;
  std::function<void(int)> onRetry_;
  std::function<void(int)> onPreview_;
  QWidget* delete_ = nullptr;
  QWidget* spinner_ = nullptr;
};

class UploadAddTile : public QWidget {
 public:
  UploadAddTile(const AppImageUploaderProps& props, QWidget* parent);
  const DashedRRectStyle& borderStyle() const { return border_; }
  void tap();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onAdd_;
  DashedRRectStyle border_;
};

class AppImageUploader : public QWidget {
 public:
  explicit AppImageUploader(AppImageUploaderProps props, QWidget* parent = nullptr);

  const AppImageUploaderProps& props() const { return props_; }
  // The form's new list (or other settings); the tiles are built again.
  void setProps(AppImageUploaderProps props);

  const std::vector<UploadTile*>& tiles() const { return tiles_; }
  UploadAddTile* addTile() const { return add_; }
  double tileGap() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void placeTiles();
  int tileCount() const;

  AppImageUploaderProps props_;
  std::vector<UploadTile*> tiles_;
  UploadAddTile* add_ = nullptr;
};

}  // namespace common
