/*
 * Finds bundled pictures by name and draws them at a requested size. The path functions turn a
 * file name or country code into a resource path, render() turns a path into a pixmap, and
 * AssetView paints that pixmap as a fixed-size widget. The two subclasses only choose the folder,
 * size and tint.
 */
#include "app/shared/common/widgets/assets_view/common_assets.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace app {
namespace common_assets {
namespace {

// The exact name wins. If "appbar_back.png" is absent, "appbar_back.svg" is tried; if both are
// absent the original path is returned, and render() then yields an empty picture.
QString resolve(const QString& folder, const QString& fileName) {
  const QString direct = QStringLiteral(":/assets/%1/%2").arg(folder, fileName);
  if (QFileInfo::exists(direct)) {
    return direct;
  }
  const QString drawing = QStringLiteral(":/assets/%1/%2.svg").arg(folder, QFileInfo(fileName).completeBaseName());
  return QFileInfo::exists(drawing) ? drawing : direct;
}

}  // namespace

QString iconPath(const QString& fileName) { return resolve(QStringLiteral("icons"), fileName); }
QString imagePath(const QString& fileName) { return resolve(QStringLiteral("images"), fileName); }

// The code is lowercased first, so "DE" looks for "de.svg". A code without a flag gets the unknown
// flag.
QString flagPath(const QString& isoCode) {
  const QString path = QStringLiteral(":/assets/flags/%1.svg").arg(isoCode.toLower());
  return QFileInfo::exists(path) ? path : QStringLiteral(":/assets/flags/unknown.svg");
}

QPixmap render(const QString& path, QSize size, const std::optional<QColor>& tint, qreal devicePixelRatio) {
  // The buffer is in physical pixels: 24x24 at ratio 2 allocates 48x48. Setting the ratio before
  // the painter starts lets all later coordinates stay device-independent.
  QPixmap pixmap(size * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QSizeF natural;
  QSvgRenderer svg;
  QImage bitmap;
  if (path.endsWith(QLatin1String(".svg")) && svg.load(path)) {
    natural = svg.defaultSize();
  } else if (bitmap.load(path)) {
    natural = bitmap.size();
  } else {
    // An unreadable file gives a fully transparent pixmap of the requested size, not a null one.
    return pixmap;
  }
  // A 100x50 picture in a 24x24 box becomes 24x12, placed at y = 6.
  const QSizeF fitted = natural.scaled(QSizeF(size), Qt::KeepAspectRatio);
  const QRectF target((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, fitted.width(),
                      fitted.height());
  if (svg.isValid()) {
    svg.render(&painter, target);
  } else {
    painter.drawImage(target, bitmap);
  }
  if (tint) {
    // Keeps the alpha already drawn and replaces the colour, so a multicoloured picture turns into
    // a single-colour silhouette.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), *tint);
  }
  return pixmap;
}

}  // namespace common_assets

AssetView::AssetView(QString path, QSize size, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), tint_(std::move(tint)) {
  setFixedSize(size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void AssetView::setTint(std::optional<QColor> tint) {
  tint_ = std::move(tint);
  update();
}

void AssetView::setCornerRadius(qreal radius) {
  radius_ = radius;
  update();
}

void AssetView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (radius_ > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.setClipPath(clip);
  }
  // Renders from the file at every paint, at twice the screen's ratio: a 24 pixel icon on a ratio
  // 1 screen uses a 48 pixel buffer.
  painter.drawPixmap(0, 0, common_assets::render(path_, size(), tint_, devicePixelRatioF() * 2));
}

// Without a height the icon is square.
CommonIconAsset::CommonIconAsset(const QString& fileName, int width, std::optional<int> height,
                                 std::optional<QColor> color, QWidget* parent)
    : AssetView(common_assets::iconPath(fileName), QSize(width, height.value_or(width)), std::move(color), parent) {}

CommonImageAsset::CommonImageAsset(const QString& fileName, int width, int height, QWidget* parent)
    : AssetView(common_assets::imagePath(fileName), QSize(width, height), std::nullopt, parent) {}

}  // namespace app
