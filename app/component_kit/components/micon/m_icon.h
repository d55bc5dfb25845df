#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "app/component_kit/core/json.h"
#include "app/component_kit/variants/variant_config.h"

class QVariantAnimation;

namespace tolm {

// Properties of an icon.
struct MIconProps {
  VariantConfig variant;        // micon::getTolmVariant() or an MIconVariantConfig
  std::string icon;             // a name of the built-in table or an image path
  std::string title;            // tooltip; empty = none
  double rotate = 0;            // degrees, clockwise
  bool spin = false;            // one turn per second
  bool disabled = false;        // drawn at 40 % opacity in the disabled tint
  bool loading = false;         // the "loading" icon, turning, disabled look
  std::optional<std::string> fill;  // tint colour or token path, over appearance "fill"
  std::optional<double> width;      // over layout "width"
  std::optional<double> height;     // over layout "height"
  bool fillUnset = false;           // the image's own colours, no tint
  const Json* theme = nullptr;      // token tree; nullptr means tolmTheme()
};

// The kit's icon: a document of the built-in table or an image asset, tinted,
// optionally rotated and turning. It sizes itself to its drawing (or to the
// appearance "fontSize" box when neither width nor height is known).
class MIcon : public QWidget {
 public:
  // How the content was found.
  enum class ContentKind { tableSvg, assetSvg, assetRaster, fallback, nothing };

  explicit MIcon(MIconProps props, QWidget* parent = nullptr);
  ~MIcon() override;

  const MIconProps& props() const { return props_; }
  // A property update: rebuilds the look; starts or stops the turning.
  void setProps(MIconProps props);

  std::string effectiveIcon() const;  // "loading" while loading, else the icon
  bool isDisabled() const;            // disabled or loading

  // The resolved look of the last build.
  ContentKind contentKind() const { return contentKind_; }
  std::optional<QColor> tint() const { return tint_; }
  QSizeF contentSize() const { return contentSize_; }  // what the image is drawn at
  QSizeF boxSize() const { return boxSize_; }          // the widget's size
  double opacity() const { return isDisabled() ? 0.4 : 1.0; }
  bool showsPointer() const { return pointer_; }

  // The turning: one turn per second while spin or loading.
  bool isSpinning() const;
  const QVariantAnimation* spinAnimation() const { return spin_; }

  // A turn applied on top of everything else, for a parent that turns the icon with
  // its own animation (the spinner). 1.0 is a full turn.
  void setExtraTurn(double turns);
  // The angle the content is drawn at, in degrees clockwise.
  double drawAngle() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void updateSpin();
  QImage renderContent(double devicePixelRatio) const;
  const Json& themeTree() const;

  MIconProps props_;
  QVariantAnimation* spin_ = nullptr;
  double extraTurn_ = 0;

  ContentKind contentKind_ = ContentKind::nothing;
  QByteArray svgDocument_;
  QImage rasterSource_;
  std::optional<QColor> tint_;
  std::optional<QColor> baseTint_;
  QSizeF contentSize_;
  QSizeF boxSize_;
  bool pointer_ = false;

  mutable QImage cache_;
  mutable double cacheRatio_ = 0;
};

}  // namespace tolm
