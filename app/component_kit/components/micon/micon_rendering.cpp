/*
 * Measures SVG documents and draws SVG or raster content into transparent images. The caller first
 * derives a logical size from the content's own size and any given width or height, then renders
 * at that size; the pixel buffer is larger by the device pixel ratio, and the content is fitted
 * inside with its aspect kept. Tinting comes last, since it recolours the pixels already covered.
 */
#include "app/component_kit/components/micon/micon_rendering.h"

#include <cmath>

#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace tolm::micon {
namespace {

constexpr double kEmPixels = 14.0;

// A width or height attribute of the root element in pixels.
std::optional<double> rootLength(const QByteArray& document, const char* attribute) {
  // The search stays inside the opening tag, and the whitespace required before the name keeps
  // "width" from matching within "stroke-width". A value in another unit, such as "100%", does not
  // match and counts as not given.
  const QRegularExpression pattern(
      QStringLiteral("<svg[^>]*\\s%1\\s*=\\s*['\"]\\s*([0-9.]+)\\s*(em|px)?\\s*['\"]")
          .arg(QLatin1String(attribute)));
  const auto match = pattern.match(QString::fromUtf8(document));
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  bool ok = false;
  const double value = match.captured(1).toDouble(&ok);
  if (!ok || value <= 0) {
    return std::nullopt;
  }
  // "2em" gives 28, while "24px" and a plain "24" both give 24.
  return match.captured(2) == QLatin1String("em") ? value * kEmPixels : value;
}

QImage transparentImage(QSizeF size, double devicePixelRatio) {
  // Rounds up, so 14.5 at ratio 1.5 (21.75) gives 22 pixels; the minimum of 1 avoids a null image,
  // which cannot be painted on.
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(size.width() * devicePixelRatio))),
                     std::max(1, static_cast<int>(std::ceil(size.height() * devicePixelRatio))));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // With the ratio set, a painter on this image works in logical units, so callers do no scaling
  // of their own.
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

QRectF fitInside(QSizeF content, QSizeF box) {
  if (content.isEmpty()) {
    return QRectF(QPointF(0, 0), box);
  }
  // Content of 20 by 10 in a 14 by 14 box becomes 14 by 7, placed 3.5 from the top.
  const QSizeF scaled = content.scaled(box, Qt::KeepAspectRatio);
  return QRectF(QPointF((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2),
                scaled);
}

}  // namespace

QSizeF svgOwnSize(const QByteArray& document) {
  const auto width = rootLength(document, "width");
  const auto height = rootLength(document, "height");
  QSvgRenderer renderer(document);
  const QSizeF viewBox = renderer.viewBoxF().size();
  if (width && height) {
    return {*width, *height};
  }
  if (!viewBox.isEmpty()) {
    // The missing side follows the view box: width "1em" with a view box of 24 by 12 gives 14 by
    // 7.
    if (width) {
      return {*width, *width * viewBox.height() / viewBox.width()};
    }
    if (height) {
      return {*height * viewBox.width() / viewBox.height(), *height};
    }
    return viewBox;
  }
  return QSizeF(renderer.defaultSize());
}

QSizeF drawingSize(QSizeF ownSize, std::optional<double> width, std::optional<double> height) {
  if (width && height) {
    return {*width, *height};
  }
  const bool hasAspect = ownSize.width() > 0 && ownSize.height() > 0;
  if (width) {
    // Without a usable aspect the one given side serves for both, making a square.
    return {*width, hasAspect ? *width * ownSize.height() / ownSize.width() : *width};
  }
  if (height) {
    return {hasAspect ? *height * ownSize.width() / ownSize.height() : *height, *height};
  }
  return ownSize;
}

QImage tinted(QImage image, const std::optional<QColor>& tint) {
  if (!tint || image.isNull()) {
    return image;
  }
  QPainter painter(&image);
  // Source-in keeps the existing coverage: an edge pixel at half alpha gets an opaque tint at half
  // alpha, so edges stay smooth.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), *tint);
  return image;
}

QImage renderSvg(const QByteArray& document, QSizeF size, const std::optional<QColor>& tint,
                 double devicePixelRatio) {
  QSvgRenderer renderer(document);
  if (!renderer.isValid() || size.isEmpty()) {
    return {};
  }
  QImage image = transparentImage(size, devicePixelRatio);
  {
    // The inner block ends this painter before tinted() opens its own, as an image takes one
    // active painter at a time.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSizeF content = renderer.viewBoxF().size();
    renderer.render(&painter, fitInside(content, size));
  }
  return tinted(std::move(image), tint);
}

QImage renderRaster(const QImage& source, QSizeF size, const std::optional<QColor>& tint,
                    double devicePixelRatio) {
  if (source.isNull() || size.isEmpty()) {
    return {};
  }
  QImage image = transparentImage(size, devicePixelRatio);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitInside(QSizeF(source.size()), size), source);
  }
  return tinted(std::move(image), tint);
}

}  // namespace tolm::micon
