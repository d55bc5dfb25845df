/*
 * Shows one square picture whose kind is decided once, from the source string, in the constructor.
 * load then fills svg_ or raster_ for assets, or starts a download that fills raster_ later;
 * illustrations need no loading. paintEvent switches on the same kind and paints nothing for an
 * asset or network picture that is absent or failed to load, while the widget keeps its size.
 */
#include "app/component_kit/components/mstate_view/state_image.h"

#include <cmath>

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>

#include "app/component_kit/components/mstate_view/state_illustrations.h"

namespace tolm {
namespace {

const char* keyOf(StateImage::Kind kind) {
  switch (kind) {
    case StateImage::Kind::simpleIllustration: return "mstateview-simple-image";
    case StateImage::Kind::blueIllustration: return "mstateview-blue-image";
    case StateImage::Kind::network: return "mstateview-network-image";
    case StateImage::Kind::svgAsset:
    case StateImage::Kind::rasterAsset: return "mstateview-asset-image";
    case StateImage::Kind::defaultIllustration: break;
  }
  return "mstateview-default-image";
}

bool isWebAddress(const QString& source) {
  return source.startsWith("http://") || source.startsWith("https://");
}

}  // namespace

StateImage::StateImage(const QString& source, double edge, QWidget* parent)
    : QWidget(parent), kind_(kindOf(source)) {
  // A negative edge becomes 0, and the fixed size means a late or failed picture never moves the
  // layout around it.
  const int side = std::max(0, static_cast<int>(std::lround(edge)));
  setFixedSize(side, side);
  setObjectName(keyOf(kind_));
  // load reads kind_, which the initialiser list has already set.
  load(source);
}

StateImage::~StateImage() = default;

bool StateImage::looksLikeAssetPath(const QString& source) {
  if (source.contains('/')) return true;
  const QString lower = source.toLower();
  for (const char* suffix : {".png", ".svg", ".webp", ".jpg", ".jpeg", ".gif"}) {
    if (lower.endsWith(suffix)) return true;
  }
  return false;
}

StateImage::Kind StateImage::kindOf(const QString& source) {
  if (source == "simple") return Kind::simpleIllustration;
  if (source == "blue") return Kind::blueIllustration;
  if (isWebAddress(source)) return Kind::network;
  if (looksLikeAssetPath(source)) {
    return source.toLower().endsWith(".svg") ? Kind::svgAsset : Kind::rasterAsset;
  }
  return Kind::defaultIllustration;
}

// The first existing file wins. "/img/a.png" is tried as ":/img/a.png", then as img/a.png below
// the program's folder, then as the absolute path itself.
QString StateImage::locateAsset(const QString& path) {
  const QString relative = path.startsWith('/') ? path.mid(1) : path;
  const QStringList candidates = {
      path.startsWith(":/") ? path : ":/" + relative,
      QCoreApplication::applicationDirPath() + "/" + relative,
      path,
  };
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return {};
}

bool StateImage::hasPicture() const {
  switch (kind_) {
    case Kind::network:
    case Kind::rasterAsset: return !raster_.isNull();
    // The renderer exists as soon as a file is found, even if its content doesn't parse, so
    // validity is checked too.
    case Kind::svgAsset: return svg_ != nullptr && svg_->isValid();
    default: return true;
  }
}

void StateImage::load(const QString& source) {
  if (kind_ == Kind::svgAsset) {
    const QString file = locateAsset(source);
    if (!file.isEmpty()) {
      svg_ = new QSvgRenderer(file, this);
      svg_->setAspectRatioMode(Qt::KeepAspectRatio);
    }
  } else if (kind_ == Kind::rasterAsset) {
    const QString file = locateAsset(source);
    if (!file.isEmpty()) raster_.load(file);
  } else if (kind_ == Kind::network) {
    network_ = new QNetworkAccessManager(this);
    QNetworkReply* reply = network_->get(QNetworkRequest(QUrl(source)));
    // Passing this as the context drops the connection when the widget is destroyed, so the lambda
    // can't run on a dead object.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
      // The reply is released through the event loop, since deleting it directly inside its own
      // signal would be unsafe.
      reply->deleteLater();
      if (reply->error() == QNetworkReply::NoError) {
        QImage image;
        if (image.loadFromData(reply->readAll())) {
          // raster_ changes only after a full decode, so an error or undecodable data leaves the
          // picture blank.
          raster_ = image;
          update();
        }
      }
    });
  }
}

void StateImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF canvas = size();
  switch (kind_) {
    case Kind::defaultIllustration: paintDefaultStateIllustration(painter, canvas); return;
    case Kind::simpleIllustration: paintSimpleStateIllustration(painter, canvas); return;
    case Kind::blueIllustration: paintBlueStateIllustration(painter, canvas); return;
    case Kind::svgAsset:
      if (svg_ && svg_->isValid()) svg_->render(&painter, QRectF(rect()));
      return;
    case Kind::network:
    case Kind::rasterAsset:
      if (!raster_.isNull()) {
        // Scales up or down to fit and centres the rest: a 300 by 200 image on a 150 canvas
        // becomes 150 by 100 at (0, 25).
        QSizeF fitted = QSizeF(raster_.size()).scaled(canvas, Qt::KeepAspectRatio);
        const QRectF target((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2,
                            fitted.width(), fitted.height());
        painter.drawImage(target, raster_);
      }
      return;
  }
}

}  // namespace tolm
