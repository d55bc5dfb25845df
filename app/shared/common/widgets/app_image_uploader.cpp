/*
 * Shows picked images as a grid of square tiles, with a separate tile for adding more.
 * AppImageUploader holds the props and turns them into child widgets in rebuild(), which runs at
 * construction and on every setProps(). Each UploadTile copies its index, status and callbacks,
 * and reports taps by index without changing the list itself. Positions come from shared layout
 * functions, used both to place the tiles and to answer heightForWidth(), so the reported height
 * matches the placement.
 */
#include "app/shared/common/widgets/app_image_uploader.h"

#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/assets/shared_icons.h"
#include "app/shared/common/widgets/image_uploader_layout.h"
#include "app/component_kit/core/accessibility.h"

namespace common {
namespace {

using tolm::TolmTheme;

// These edges do not follow the tile size. Centring subtracts them from the tile edge: the spinner
// in a 96 tile sits at (96 - 24) / 2 = 36.
constexpr int kSpinnerEdge = 24;
constexpr int kAddIconEdge = 20;
constexpr int kBrokenIconEdge = 32;

// The size is in pixels, and a fraction is dropped: 13.5 becomes 13.
QFont pixelFont(double size, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(static_cast<int>(size));
  font.setWeight(weight);
  return font;
}

// Used by both tile kinds, so that fill, image clip and solid outline share one corner radius.
QPainterPath tileShape(const QRectF& area) {
  QPainterPath shape;
  const double radius = TolmTheme::radius.medium();
  shape.addRoundedRect(area, radius, radius);
  return shape;
}

// The picked file, scaled and cropped to cover the tile; null when it cannot be read.
QImage coverImage(const QString& path, int edge) {
  QImageReader reader(path);
  // Applies the orientation stored in the file, without which a rotated photo would appear
  // sideways. The square box below is covered equally well if width and height swap.
  reader.setAutoTransform(true);
  const QSize source = reader.size();
  // Some formats do not report a size before decoding. Those are read at full size and reduced by
  // the scaling below.
  if (source.isValid() && !source.isEmpty()) {
    // Decode no larger than needed for a sharp tile at twice the density.
    reader.setScaledSize(source.scaled(QSize(edge * 2, edge * 2), Qt::KeepAspectRatioByExpanding));
  }
  QImage image = reader.read();
  if (image.isNull()) return image;
  const QSize target(edge * 2, edge * 2);
  image = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // Cuts the centre square. For edge 96 the target is 192: a 4000x3000 photo becomes 256x192, and
  // the cut starts at x = (256 - 192) / 2 = 32.
  return image.copy((image.width() - target.width()) / 2, (image.height() - target.height()) / 2, target.width(),
                    target.height());
}

}  // namespace

// A child lying on top of its tile, so a click here removes the item without also triggering the
// face. It knows nothing of the list; the tile supplies a callback bound to its index.
class UploadTileDeleteButton : public QWidget {
 public:
  UploadTileDeleteButton(int edge, const QString& icon, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
    setObjectName("feedback.upload.screenshot.delete");
    setFixedSize(edge, edge);
    setCursor(Qt::PointingHandCursor);
    auto* image = new tolm::MIcon({.variant = tolm::micon::embeddedIconVariant(),
                                   .icon = sharedIconPath(icon),
                                   .width = static_cast<double>(edge),
                                   .height = static_cast<double>(edge),
                                   .fillUnset = true},
                                  this);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Public so that the tile can run the same removal from its Delete and Backspace keys.
  void tap() {
    if (onTap_) onTap_();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The widget that was pressed also gets the release when the pointer has left it. Checking the
    // position lets the user cancel by dragging off before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      tap();
      return;
    }
    QWidget::mouseReleaseEvent(event);
  }
  // The default handler ignores a press, which would pass it on to the tile below.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  std::function<void()> onTap_;
};

// Everything is taken from the item and props once; a tile has no setters, so a change of status
// or size needs a new tile. The compact flag is true for an edge of 69 and false for 70.
UploadTile::UploadTile(int index, const UploadItem& item, const AppImageUploaderProps& props, QWidget* parent)
    : QWidget(parent),
      index_(index),
      status_(item.status),
      compact_(props.tileSize < kCompactTileBelow),
      retryText_(lookUpText(props.lookup, "feedbackImageRetry")),
      failedText_(lookUpText(props.lookup, "feedbackImageUploadFailed")),
      onRetry_(props.onRetry),
      onPreview_(props.onPreview) {
  tolm::setAccessibleKind(this, tolm::AccessibleKind::button, true);
  setObjectName(props.itemIdentifier.isEmpty() ? QStringLiteral("upload-tile") : props.itemIdentifier);
  setAccessibleName(lookUpText(props.lookup, "feedbackScreenshotPreview"));
  setFixedSize(props.tileSize, props.tileSize);
  // Only these two states load the file. While uploading or after a failure image_ stays null and
  // broken_ stays false, so the tile shows its plain fill.
  if (status_ == UploadStatus::idle || status_ == UploadStatus::success) {
    image_ = coverImage(item.localPath, props.tileSize);
    broken_ = image_.isNull();
    if (broken_) {
      auto* icon = new tolm::MIcon({.variant = tolm::micon::embeddedIconVariant(),
                                    .icon = sharedIconPath("broken_image.svg"),
                                    .width = kBrokenIconEdge,
                                    .height = kBrokenIconEdge,
                                    .fillUnset = true},
                                   this);
      icon->setObjectName("upload-tile-broken-image");
      // Lets clicks on the icon reach the tile, so a broken image can still be tapped for preview.
      icon->setAttribute(Qt::WA_TransparentForMouseEvents);
      icon->move((props.tileSize - kBrokenIconEdge) / 2, (props.tileSize - kBrokenIconEdge) / 2);
    }
  } else if (status_ == UploadStatus::uploading) {
    auto* spinner = new tolm::MSpinner(
        {.variant = tolm::mspinner::getTolmVariant("default-spinner"), .size = kSpinnerEdge}, this);
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner->move((props.tileSize - kSpinnerEdge) / 2, (props.tileSize - kSpinnerEdge) / 2);
    spinner_ = spinner;
  }
  // An uploading tile has no face action, so it gets neither the hand cursor nor keyboard focus.
  // Its delete button below is created all the same.
  if (status_ != UploadStatus::uploading) {
    setCursor(Qt::PointingHandCursor);
    // Keyboard: Space or Enter acts on the face, Delete or Backspace removes the item.
    setFocusPolicy(Qt::StrongFocus);
    new tolm::FocusRing(this, this, TolmTheme::radius.medium());
  }

  // The button sits in the top right corner. In a 96 tile it is moved to (96 - 4 - 18, 4) = (74,
  // 4); in a compact 64 tile to (64 - 2 - 14, 2) = (48, 2).
  const int edge = compact_ ? 14 : 18;
  const int inset = compact_ ? 2 : 4;
  // Copied because props is a reference to the caller's object, while the lambda lives as long as
  // the button and must not depend on it.
  auto onRemove = props.onRemove;
  const int at = index;
  delete_ = new UploadTileDeleteButton(edge, props.deleteIcon, [onRemove, at] { if (onRemove) onRemove(at); }, this);
  delete_->setAccessibleName(lookUpText(props.lookup, "feedbackDelete"));
  delete_->move(props.tileSize - inset - edge, inset);
}

void UploadTile::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      tapFace();
      return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // The cast holds because the constructor is the only place that sets delete_, always to this
      // type. The header knows the class by forward declaration alone, hence the QWidget pointer.
      static_cast<UploadTileDeleteButton*>(delete_)->tap();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// The status fixed at construction picks the action: preview for a readable or broken image, retry
// after a failure, nothing during an upload. Mouse and keyboard both end here.
void UploadTile::tapFace() {
  switch (status_) {
    case UploadStatus::idle:
    case UploadStatus::success:
      if (onPreview_) onPreview_(index_);
      break;
    case UploadStatus::failed:
      if (onRetry_) onRetry_(index_);
      break;
    case UploadStatus::uploading:
      break;
  }
}

void UploadTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    tapFace();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// Paints from back to front: fill, image, failure texts, outline. The outline comes last so that
// the image cannot cover it.
void UploadTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF area(rect());
  const QPainterPath shape = tileShape(area);
  painter.fillPath(shape, TolmTheme::colorBg.secondary());
  if (!image_.isNull()) {
    // The clip must end with the image, or it would also cut the texts and outline drawn later.
    painter.save();
    painter.setClipPath(shape);
    painter.drawImage(area, image_);
    painter.restore();
  }
  if (status_ == UploadStatus::failed) {
    const double size = compact_ ? TolmTheme::fontSize.caption() : TolmTheme::fontSize.bodyText();
    painter.setFont(pixelFont(size, QFont::Medium));
    painter.setPen(TolmTheme::colorFg.brand());
    painter.drawText(area, Qt::AlignCenter, retryText_);
    // "Upload failed." is a little wider than a 96 tile at body size: step down to
    // the caption size before cutting it.
    QFont failedFont = pixelFont(size);
    // Leaves 2 pixels free on each side, matching the text rectangle below: a 96 tile has room for
    // 92.
    const double room = area.width() - 4;
    if (QFontMetricsF(failedFont).horizontalAdvance(failedText_) > room) {
      failedFont = pixelFont(TolmTheme::fontSize.caption());
    }
    painter.setFont(failedFont);
    painter.setPen(TolmTheme::colorFg.danger());
    const QFontMetricsF metrics(failedFont);
    // Cuts with an ellipsis only if the text is still too wide in the font chosen above; text that
    // fits comes back unchanged.
    const QString failed = metrics.elidedText(failedText_, Qt::ElideRight, room);
    painter.drawText(QRectF(2, 0, area.width() - 4, area.height() - 4), Qt::AlignHCenter | Qt::AlignBottom, failed);
  }
  const double border = TolmTheme::borderWidth.light();
  painter.setPen(QPen(TolmTheme::colorBorder.assist(), border));
  // A pen is centred on its path, so the path moves inward by half the width. At width 1 the inset
  // is 0.5; without it the outer half of the line would fall outside the widget.
  painter.drawPath(tileShape(area.adjusted(border / 2, border / 2, -border / 2, -border / 2)));
}

// The dashed style is read from the theme once here and reused by every paint, while the fill
// colour is read at each paint.
UploadAddTile::UploadAddTile(const AppImageUploaderProps& props, QWidget* parent)
    : QWidget(parent),
      onAdd_(props.onAdd),
      border_{.color = TolmTheme::colorBorder.assist(),
              .strokeWidth = TolmTheme::borderWidth.light(),
              .radius = TolmTheme::radius.medium()} {
  tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
  setObjectName(props.addIdentifier.isEmpty() ? QStringLiteral("upload-add-tile") : props.addIdentifier);
  setAccessibleName(lookUpText(props.lookup, "accessibleAddScreenshot"));
  setFixedSize(props.tileSize, props.tileSize);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  new tolm::FocusRing(this, this, TolmTheme::radius.medium());
  auto* icon = new tolm::MIcon({.variant = tolm::micon::embeddedIconVariant(),
                                .icon = sharedIconPath("icon_add_img.svg"),
                                .width = kAddIconEdge,
                                .height = kAddIconEdge,
                                .fillUnset = true},
                               this);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  icon->move((props.tileSize - kAddIconEdge) / 2, (props.tileSize - kAddIconEdge) / 2);
}

void UploadAddTile::tap() {
  if (onAdd_) onAdd_();
}

void UploadAddTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(tileShape(QRectF(rect())), TolmTheme::colorBg.secondary());
  paintDashedRRect(painter, QRectF(rect()), border_);
}

void UploadAddTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void UploadAddTile::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

AppImageUploader::AppImageUploader(AppImageUploaderProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  setObjectName("app-image-uploader");
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  rebuild();
}

// Replaces every tile, even for a small change. Pointers obtained earlier from tiles() or
// addTile() must not be kept across this call.
void AppImageUploader::setProps(AppImageUploaderProps props) {
  props_ = std::move(props);
  rebuild();
}

void AppImageUploader::rebuild() {
  // Old tiles go later: the form usually rebuilds from inside a tile's own tap.
  for (UploadTile* tile : tiles_) {
    // Deletion waits for the event loop, so the old tile is hidden now to keep it from showing
    // among the new ones.
    tile->hide();
    tile->deleteLater();
  }
  tiles_.clear();
  if (add_) {
    add_->hide();
    add_->deleteLater();
    add_ = nullptr;
  }
  for (int i = 0; i < static_cast<int>(props_.items.size()); ++i) {
    auto* tile = new UploadTile(i, props_.items[static_cast<std::size_t>(i)], props_, this);
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    tile->show();
    tiles_.push_back(tile);
  }
  if (uploaderShowsAddTile(static_cast<int>(props_.items.size()), props_.maximumCount)) {
    add_ = new UploadAddTile(props_, this);
    add_->show();
  }
  placeTiles();
  // The number of tiles may have changed the needed height, so the parent layout has to ask again.
  updateGeometry();
}

int AppImageUploader::tileCount() const { return static_cast<int>(tiles_.size()) + (add_ ? 1 : 0); }

double AppImageUploader::tileGap() const { return uploaderTileGap(width(), props_.columns, props_.tileSize); }

// Relies on one position per counted tile, in order. The add tile is counted last by tileCount(),
// so it takes the last position.
void AppImageUploader::placeTiles() {
  const auto positions = uploaderTilePositions(tileCount(), width(), props_.tileSize, tileGap(), props_.runSpacing);
  for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->move(positions[i]);
  if (add_) add_->move(positions.back());
}

// Works from the width passed in, not the current one, because layouts ask about widths they have
// not applied yet. The last tile's bottom is the height: y 112 with an edge of 96 gives 208. With
// no tiles it is 0.
int AppImageUploader::heightForWidth(int width) const {
  const double gap = uploaderTileGap(width, props_.columns, props_.tileSize);
  const auto positions = uploaderTilePositions(tileCount(), width, props_.tileSize, gap, props_.runSpacing);
  return positions.empty() ? 0 : positions.back().y() + props_.tileSize;
}

// Asks for one full row: with 3 columns of 96 that is 288 plus two gaps, and the height follows
// from that width.
QSize AppImageUploader::sizeHint() const {
  const int width = props_.columns * props_.tileSize + (props_.columns - 1) * static_cast<int>(kUnboundedTileGap);
  return {width, heightForWidth(width)};
}

// The gap depends on the width, so the tiles move, but they need not be rebuilt.
void AppImageUploader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeTiles();
}

}  // namespace common
