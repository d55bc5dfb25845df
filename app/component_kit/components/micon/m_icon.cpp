/*
 * Turns icon properties into a painted widget in two stages. A property change resolves colours,
 * sizes and the image source against the theme and stores the results; painting renders that
 * stored state into a cached image and draws it rotated about the widget's centre. The cache is
 * checked only against the device pixel ratio, so whatever changes the content has to go through
 * the rebuild, which empties it. Turning changes just the painter's angle, so animation ticks
 * reuse the cached image.
 */
#include "app/component_kit/components/micon/m_icon.h"

#include <cmath>

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "app/component_kit/components/micon/micon_assets.h"
#include "app/component_kit/components/micon/micon_icon_table.h"
#include "app/component_kit/components/micon/micon_rendering.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_read.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

constexpr int kSpinPeriodMs = 1000;
// Edge in logical pixels for a side of the fallback picture when neither its own length nor a font
// size resolves.
constexpr double kFallbackEdge = 24;

bool endsWithSvg(const std::string& path) {
  if (path.size() < 4) {
    return false;
  }
  std::string suffix = path.substr(path.size() - 4);
  for (char& c : suffix) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return suffix == ".svg";
}

}  // namespace

MIcon::MIcon(MIconProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setAttribute(Qt::WA_TranslucentBackground);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(1.0);
  spin_->setDuration(kSpinPeriodMs);
  // -1 loops until stopped; with a linear curve a full turn ends at the angle where the next
  // begins, so there is no jump.
  spin_->setLoopCount(-1);
  spin_->setEasingCurve(QEasingCurve::Linear);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  rebuild();
  updateSpin();
}

// Ends the ticks before the members are destroyed; the animation is a child object and is deleted
// later, by the base destructor.
MIcon::~MIcon() { spin_->stop(); }

void MIcon::setProps(MIconProps props) {
  props_ = std::move(props);
  rebuild();
  updateSpin();
}

std::string MIcon::effectiveIcon() const { return props_.loading ? "loading" : props_.icon; }

bool MIcon::isDisabled() const { return props_.disabled || props_.loading; }

bool MIcon::isSpinning() const { return spin_->state() == QAbstractAnimation::Running; }

// Needs only a repaint, because the cached image is stored unrotated.
void MIcon::setExtraTurn(double turns) {
  extraTurn_ = turns;
  update();
}

// The parts add up without wrapping: rotate 90, an extra turn of 0.25 and a spin value of 0.5 give
// 90 + 90 + 180 = 360. The spin value counts only while turning is wanted, so a stopped animation
// leaves no leftover tilt.
double MIcon::drawAngle() const {
  double angle = props_.rotate + extraTurn_ * 360.0;
  if (props_.spin || props_.loading) {
    angle += spin_->currentValue().toDouble() * 360.0;
  }
  return angle;
}

// The theme is held by pointer, so a tree given in the properties must stay alive for as long as
// rebuilds can read it.
const Json& MIcon::themeTree() const { return props_.theme ? *props_.theme : tolmTheme(); }

// Acts only when the wanted state differs from the running one, so a property update during a turn
// lets it carry on from its current angle.
void MIcon::updateSpin() {
  const bool wanted = props_.spin || props_.loading;
  if (wanted && !isSpinning()) {
    spin_->start();
  } else if (!wanted && isSpinning()) {
    spin_->stop();
  }
}

void MIcon::rebuild() {
  const ThemeResolver resolver(themeTree());
  const Json& layout = props_.variant.layout();
  const Json& appearance = props_.variant.appearance();

  // Tint: the disabled colour while disabled, an explicit fill over the variant's.
  const auto color = styleColor(resolver, appearance, "color");
  const auto disabledColor = styleColor(resolver, appearance, "disabledColor");
  baseTint_ = isDisabled() && disabledColor ? disabledColor : color;
  tint_.reset();
  // With fillUnset the tint stays empty, which the renderers take as "keep the image's own
  // colours". Otherwise a fill from the properties that does not resolve falls back to the base
  // tint directly, without trying the appearance "fill".
  if (!props_.fillUnset) {
    if (props_.fill) {
      tint_ = resolver.resolveColor(Json(*props_.fill));
    } else {
      tint_ = styleColor(resolver, appearance, "fill");
    }
    if (!tint_) {
      tint_ = baseTint_;
    }
  }

  const std::optional<double> width = props_.width ? props_.width : styleDimension(resolver, layout, "width");
  const std::optional<double> height =
      props_.height ? props_.height : styleDimension(resolver, layout, "height");
  const std::optional<double> size = styleDimension(resolver, appearance, "fontSize");

  // Both sources are emptied first, so nothing of the previous icon survives and the emptiness
  // checks below tell whether this load worked.
  svgDocument_.clear();
  rasterSource_ = QImage();
  const std::string name = effectiveIcon();
  // The table is asked first, so a name found there is never treated as a file path.
  if (auto document = micon::resolveSvg(name)) {
    contentKind_ = ContentKind::tableSvg;
    svgDocument_ = QByteArray(document->data(), static_cast<qsizetype>(document->size()));
    contentSize_ = micon::drawingSize(micon::svgOwnSize(svgDocument_), width, height);
  } else if (micon::looksLikeAssetPath(name)) {
    const micon::PackageAsset asset = micon::parsePackageAsset(name);
    const QString file = micon::assetFilePath(asset);
    if (endsWithSvg(asset.path)) {
      QFile source(file);
      if (source.open(QIODevice::ReadOnly)) {
        svgDocument_ = source.readAll();
      }
      // A file that cannot be opened and an empty file end the same way, as no content.
      contentKind_ = svgDocument_.isEmpty() ? ContentKind::nothing : ContentKind::assetSvg;
      contentSize_ = micon::drawingSize(micon::svgOwnSize(svgDocument_), width, height);
    } else {
      rasterSource_.load(file);
      contentKind_ = rasterSource_.isNull() ? ContentKind::nothing : ContentKind::assetRaster;
      contentSize_ = micon::drawingSize(QSizeF(rasterSource_.size()), width, height);
    }
    if (contentKind_ == ContentKind::nothing) {
      qWarning("MIcon: cannot load asset %s", qPrintable(file));
    }
  } else {
    // Unknown names show the loading picture in its own colours rather than nothing.
    contentKind_ = ContentKind::fallback;
    tint_.reset();
    if (auto document = micon::resolveSvg("loading")) {
      svgDocument_ = QByteArray(document->data(), static_cast<qsizetype>(document->size()));
    }
    // Each side falls back on its own: width 32 with no height and a font size of 14 gives 32 by
    // 14, and the picture is then fitted inside that.
    contentSize_ = QSizeF(width.value_or(size.value_or(kFallbackEdge)),
                          height.value_or(size.value_or(kFallbackEdge)));
  }

  // The font size sets only the widget's box, not the drawing: a 14 by 14 drawing with font size
  // 20 sits centred in a 20 by 20 widget with 3 pixels around it.
  boxSize_ = size && !width && !height ? QSizeF(*size, *size) : contentSize_;

  const Json* cursor = jsonValueEntry(props_.variant.itemDefaults(), "cursor");
  pointer_ = cursor && textForm(*cursor) == "pointer";
  if (pointer_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  setToolTip(QString::fromStdString(props_.title));

  cache_ = QImage();
  // Widget sizes are whole pixels, so fractions round up: a box 14.5 wide gives a widget 15 wide.
  const QSize fixed(static_cast<int>(std::ceil(boxSize_.width())),
                    static_cast<int>(std::ceil(boxSize_.height())));
  setFixedSize(fixed);
  updateGeometry();
  update();
}

QSize MIcon::sizeHint() const {
  return {static_cast<int>(std::ceil(boxSize_.width())), static_cast<int>(std::ceil(boxSize_.height()))};
}

// A null image means there is nothing to draw; for the fallback kind paintEvent then paints a
// question mark instead.
QImage MIcon::renderContent(double devicePixelRatio) const {
  switch (contentKind_) {
    case ContentKind::tableSvg:
    case ContentKind::assetSvg:
      return micon::renderSvg(svgDocument_, contentSize_, tint_, devicePixelRatio);
    case ContentKind::assetRaster:
      return micon::renderRaster(rasterSource_, contentSize_, tint_, devicePixelRatio);
    case ContentKind::fallback:
      return micon::renderSvg(svgDocument_, contentSize_, std::nullopt, devicePixelRatio);
    case ContentKind::nothing:
      break;
  }
  return {};
}

void MIcon::paintEvent(QPaintEvent*) {
  const double ratio = devicePixelRatioF();
  // A changed ratio, as on a move to a screen with another scale, renders again at the new density
  // instead of stretching the old image.
  if (cache_.isNull() || cacheRatio_ != ratio) {
    cache_ = renderContent(ratio);
    cacheRatio_ = ratio;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity());
  // Puts the origin at the widget's centre, so the rotation turns about it and the target
  // rectangle can be laid out symmetrically around zero.
  painter.translate(width() / 2.0, height() / 2.0);
  const double angle = drawAngle();
  if (angle != 0) {
    painter.rotate(angle);
  }
  const QRectF target(-contentSize_.width() / 2, -contentSize_.height() / 2, contentSize_.width(),
                      contentSize_.height());
  if (!cache_.isNull()) {
    painter.drawImage(target, cache_);
  } else if (contentKind_ == ContentKind::fallback) {
    // No loading picture at all: a circled question mark in the base tint.
    painter.setPen(QPen(baseTint_.value_or(Qt::black), 1.5));
    // The inset of 1 keeps the outline inside the target, since a pen 1.5 wide spreads 0.75 to
    // each side.
    painter.drawEllipse(target.adjusted(1, 1, -1, -1));
    QFont font = painter.font();
    // Qt needs a pixel size above zero, hence the minimum; a target 24 high gives 14.
    font.setPixelSize(std::max(1, static_cast<int>(target.height() * 0.6)));
    painter.setFont(font);
    painter.drawText(target, Qt::AlignCenter, QStringLiteral("?"));
  }
}

}  // namespace tolm
