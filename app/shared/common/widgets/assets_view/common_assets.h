#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

namespace app {

// The shared folders: icons under "assets/icons/", images under "assets/images/".
// Files are named as the screens know them ("appbar_back.png"); a drawing of the
// same base name (".svg") stands in for a missing bitmap.
namespace common_assets {
QString iconPath(const QString& fileName);
QString imagePath(const QString& fileName);
QString flagPath(const QString& isoCode);
// The file drawn at `size` device-independent pixels, fitted inside (contain) and
// centred; tinted when a colour is given.
QPixmap render(const QString& path, QSize size, const std::optional<QColor>& tint = std::nullopt,
               qreal devicePixelRatio = 2.0);
}  // namespace common_assets

// A reference to a file of the shared icon folder.
struct CommonAssetIcon {
  QString fileName;
  QString path() const { return common_assets::iconPath(fileName); }
};

// A fixed-size view of one picture.
class AssetView : public QWidget {
 public:
  AssetView(QString path, QSize size, std::optional<QColor> tint, QWidget* parent = nullptr);
  const QString& path() const { return path_; }
  const std::optional<QColor>& tint() const { return tint_; }
  void setTint(std::optional<QColor> tint);
  // A corner radius that clips the picture.
  void setCornerRadius(qreal radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString path_;
  std::optional<QColor> tint_;
  qreal radius_ = 0;
};

// An icon of the shared icon folder, contain, optionally tinted.
class CommonIconAsset : public AssetView {
 public:
  CommonIconAsset(const QString& fileName, int width, std::optional<int> height = std::nullopt,
                  std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
};

// An image of the shared image folder, contain, untinted.
class CommonImageAsset : public AssetView {
 public:
  CommonImageAsset(const QString& fileName, int width, int height, QWidget* parent = nullptr);
};

}  // namespace app
