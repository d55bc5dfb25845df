#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;
class QSvgRenderer;

namespace tolm {

// The picture of an empty or error state: a built-in illustration, an image from
// the application's assets (SVG or raster), or an image loaded from an http(s)
// address; `edge` square, scaled to fit with its aspect kept.
class StateImage : public QWidget {
 public:
  enum class Kind { defaultIllustration, simpleIllustration, blueIllustration, network, svgAsset, rasterAsset };

  StateImage(const QString& source, double edge, QWidget* parent = nullptr);
  ~StateImage() override;

  static Kind kindOf(const QString& source);
  // Contains "/", or ends (any case) in .png, .svg, .webp, .jpg, .jpeg or .gif.
  static bool looksLikeAssetPath(const QString& source);
  // Where an asset lives: the Qt resource ":/<path>", a file below the program's
  // folder, or the path itself; empty when none exists.
  static QString locateAsset(const QString& path);

  Kind kind() const { return kind_; }
  // An asset or network picture has arrived (always true for illustrations).
  bool hasPicture() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void load(const QString& source);

  Kind kind_;
  QImage raster_;
  QSvgRenderer* svg_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace tolm
