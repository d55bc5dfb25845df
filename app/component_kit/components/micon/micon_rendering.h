#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSizeF>

namespace tolm::micon {

// The size a document draws at when nobody gives one: its declared width and height
// ("1em" counts as 14, the body text size), else its view box.
QSizeF svgOwnSize(const QByteArray& document);

// The drawing size for an optional width and height: both given are used as they
// are; one given takes the other from `ownSize`'s aspect; none gives `ownSize`.
QSizeF drawingSize(QSizeF ownSize, std::optional<double> width, std::optional<double> height);

// `iconColorFilter`: every covered pixel of `image` painted in `tint` (source-in); the
// image unchanged without a tint.
QImage tinted(QImage image, const std::optional<QColor>& tint);

// The document rendered into an image of `size` logical pixels at `devicePixelRatio`,
// scaled to fit inside and centred, then tinted. A null image when the document does
// not parse.
QImage renderSvg(const QByteArray& document, QSizeF size, const std::optional<QColor>& tint,
                 double devicePixelRatio = 1.0);

// A raster image scaled to fit inside `size`, centred, then tinted.
QImage renderRaster(const QImage& source, QSizeF size, const std::optional<QColor>& tint,
                    double devicePixelRatio = 1.0);

}  // namespace tolm::micon
