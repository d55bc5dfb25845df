/*
 * Turns in-memory image bytes into a zoomable full page and into a small strip tile, with a
 * spinner or message where there is no picture. Both paths share one decoder, which turns away
 * pictures whose declared pixels exceed Qt's allocation limit and shrinks large ones while
 * reading. A page records what to display first and builds its child widget only while live, so a
 * call to show and a switch to live may come in either order. A tile decodes when it is given new
 * bytes and paints the stored result itself.
 */
#include "app/shared/modules/feedback/feedback_preview_parts.h"

#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/feedback/loading_widget.h"

namespace app {

namespace {

// The kit's own state pictures: the shared assets hold no error or empty picture.
constexpr char kErrorPicture[] = "";
constexpr char kEmptyPicture[] = "";

// Zooms with the wheel around the pointer and pans by dragging.
class ZoomView final : public QGraphicsView {
 public:
  explicit ZoomView(QWidget* parent) : QGraphicsView(parent) {
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setFrameShape(QFrame::NoFrame);
    // Dragging still works with the bars hidden, because the hand drag moves their values.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("background: transparent"));
    setFocusPolicy(Qt::NoFocus);
  }
  void fit() {
    // A resize can arrive before a scene is set, so there may be nothing to fit yet.
    if (scene() == nullptr || scene()->items().isEmpty()) return;
    // Starts again from scale 1, so each fit, including one caused by a resize, discards the
    // user's zoom.
    resetTransform();
    const QRectF item = scene()->itemsBoundingRect();
    // Never enlarge a small picture beyond its own size when it fits already.
    if (item.width() <= viewport()->width() && item.height() <= viewport()->height()) {
      centerOn(item.center());
      return;
    }
    fitInView(item, Qt::KeepAspectRatio);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    // Both axes are always scaled alike, so m11 alone gives the current zoom. A step that would
    // leave 0.05 to 20 is dropped whole: at 18, zooming in would give 22.5, so the view stays at
    // 18.
    const double scale = transform().m11() * factor;
    if (scale < 0.05 || scale > 20) return;
    this->scale(factor, factor);
  }
  void resizeEvent(QResizeEvent* event) override {
    QGraphicsView::resizeEvent(event);
    fit();
  }
};

// The retry callback is used only for the error form; the empty form has no action.
QWidget* stateBox(QWidget* parent, bool error, const QString& description, std::function<void()> onRetry) {
  auto* box = new QWidget(parent);
  box->setAutoFillBackground(true);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Window, tolm::TolmTheme::colorBg.bgDefault());
  box->setPalette(palette);
  auto* layout = new QVBoxLayout(box);
  tolm::MStateViewProps props;
  props.status = error ? "error" : "empty";
  if (error) {
    props.errorDescription = description.toStdString();
    props.errorImage = kErrorPicture;
    props.errorActionText = appui::translate(QStringLiteral("feedbackRetry")).toStdString();
    props.onErrorAction = std::move(onRetry);
  } else {
    props.emptyDescription = description.toStdString();
    props.emptyImage = kEmptyPicture;
  }
  layout->addWidget(new tolm::MStateView(std::move(props)), 0, Qt::AlignCenter);
  return box;
}

}  // namespace

QImage decodePreviewImage(const QByteArray& bytes, QSize fitInside) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize declared = reader.size();
  // The limit is in megabytes, and 0 means no limit. Widening to 64 bits before multiplying
  // matters: 30000 by 30000 at 4 bytes a pixel is 3.6 billion, beyond a 32-bit int.
  const qint64 limitBytes = static_cast<qint64>(QImageReader::allocationLimit()) * 1024 * 1024;
  if (declared.isValid() && limitBytes > 0 &&
      static_cast<qint64>(declared.width()) * declared.height() * 4 > limitBytes) {
    return {};
  }
  // For a 128 by 192 target the bound is 256 by 384, so a 4000 by 3000 picture is read at 256 by
  // 192.
  if (declared.isValid() && fitInside.isValid() &&
      (declared.width() > fitInside.width() * 2 || declared.height() > fitInside.height() * 2)) {
    // Decode smaller than the page needs only twice over: room to zoom, less memory.
    reader.setScaledSize(declared.scaled(fitInside * 2, Qt::KeepAspectRatio));
  }
  return reader.read();
}

// Looks at the header without decoding pixels, so damaged data can pass here and still fail in
// decodePreviewImage. A format that declares no size passes too.
bool previewImageReadable(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!reader.canRead()) return false;
  const QSize declared = reader.size();
  const qint64 limitBytes = static_cast<qint64>(QImageReader::allocationLimit()) * 1024 * 1024;
  return !declared.isValid() || limitBytes <= 0 ||
         static_cast<qint64>(declared.width()) * declared.height() * 4 <= limitBytes;
}

PreviewPage::PreviewPage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void PreviewPage::clear() {
  if (content_ != nullptr) {
    // Deletion waits for the event loop, since a retry click may lead here from inside this very
    // widget. Hiding it keeps it from sharing the page with its successor meanwhile.
    content_->hide();
    content_->deleteLater();
  }
  content_ = nullptr;
  viewer_ = nullptr;
  state_ = nullptr;
}

void PreviewPage::show(Face face, const QByteArray& bytes, bool networkUp, std::function<void()> onRetry) {
  const bool sameBytes = bytes.isSharedWith(shownBytes_) || bytes == shownBytes_;
  // Downgrading before the comparison below lets repeated unreadable bytes count as the same
  // broken face, which avoids a rebuild.
  if (face == Face::picture && !sameBytes && !previewImageReadable(bytes)) face = Face::broken;
  // Bytes matter only to the picture face and the network state only to the broken text, so other
  // changes in them keep the current widget.
  if (built_ && face == face_ && (face != Face::picture || sameBytes) &&
      (face != Face::broken || networkUp == networkUp_)) {
    return;
  }
  built_ = true;
  face_ = face;
  networkUp_ = networkUp;
  shownBytes_ = face == Face::picture ? bytes : QByteArray();
  onRetry_ = std::move(onRetry);
  clear();
  if (live_) build();
}

void PreviewPage::setLive(bool live) {
  if (live == live_) return;
  live_ = live;
  // Only live pages hold a decoded picture.
  clear();
  // A page made live before its first show call stays empty until that call.
  if (live_ && built_) build();
}

void PreviewPage::build() {
  QImage image;
  if (face_ == Face::picture) {
    image = decodePreviewImage(shownBytes_, size().isValid() && !size().isEmpty() ? size() : QSize(1000, 1000));
    // The header check can pass while the decode fails; changing the face here makes the switch
    // below build the error view.
    if (image.isNull()) face_ = Face::broken;
  }
  switch (face_) {
    case Face::spinner:
      content_ = new appui::LoadingWidget(24, 0, this);
      break;
    case Face::notFound:
      content_ = state_ = stateBox(this, false, appui::translate(QStringLiteral("feedbackImageNotFound")), {});
      break;
    case Face::broken:
      content_ = state_ = stateBox(
          this, true,
          appui::translate(networkUp_ ? QStringLiteral("feedbackImageLoadFailed") : QStringLiteral("networkConnectionError")),
          onRetry_);
      break;
    case Face::picture: {
      auto* view = new ZoomView(this);
      // A view does not own its scene, so the scene is made its child to be deleted along with it.
      auto* scene = new QGraphicsScene(view);
      auto* item = scene->addPixmap(QPixmap::fromImage(image));
      item->setTransformationMode(Qt::SmoothTransformation);
      view->setScene(scene);
      content_ = viewer_ = view;
      break;
    }
  }
  // The spinner keeps its own size in the centre; other faces fill the page.
  static_cast<QVBoxLayout*>(layout())->addWidget(content_, 1, face_ == Face::spinner ? Qt::AlignCenter : Qt::Alignment());
  content_->show();
  if (auto* zoom = dynamic_cast<ZoomView*>(viewer_)) zoom->fit();
}

void PreviewPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (auto* zoom = dynamic_cast<ZoomView*>(viewer_)) zoom->fit();
}

PreviewThumbnail::PreviewThumbnail(std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)) {
  setCursor(Qt::PointingHandCursor);
}

void PreviewThumbnail::set(Content content, const QByteArray& bytes, bool current, bool defaultBackground) {
  const bool changedBytes = !bytes.isSharedWith(bytes_) && bytes != bytes_;
  content_ = content;
  current_ = current;
  defaultBackground_ = defaultBackground;
  if (changedBytes) {
    bytes_ = bytes;
    // Decoding here rather than in paintEvent means a repaint only scales a picture of at most 256
    // by 384.
    image_ = content == Content::picture ? decodePreviewImage(bytes, QSize(128, 192)) : QImage();
  }
  if (content == Content::spinner && spinner_ == nullptr) {
    spinner_ = new appui::LoadingWidget(24, 0, this);
    // The tile has no layout, so the spinner is sized by hand here and again in resizeEvent.
    spinner_->setGeometry(rect());
    spinner_->show();
  } else if (content != Content::spinner && spinner_ != nullptr) {
    spinner_->deleteLater();
    spinner_ = nullptr;
  }
  update();
}

void PreviewThumbnail::resizeEvent(QResizeEvent*) {
  if (spinner_ != nullptr) spinner_->setGeometry(rect());
}

void PreviewThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.fillRect(rect(), defaultBackground_ ? tolm::TolmTheme::colorBg.bgDefault() : tolm::TolmTheme::colorBg.bgToast());
  if (content_ == Content::picture && !image_.isNull()) {
    // A 256 by 192 picture in a 128 by 192 tile is drawn at 128 by 96, starting 48 pixels down.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, image_);
  } else if (content_ == Content::notFound || content_ == Content::failed ||
             (content_ == Content::picture && image_.isNull())) {
    QFont f = font();
    f.setPixelSize(12);
    painter.setFont(f);
    painter.setPen(tolm::TolmTheme::colorFg.auxiliary());
    const QString key = content_ == Content::notFound ? QStringLiteral("feedbackImageNotFound")
                                                      : QStringLiteral("feedbackImageLoadFailed");
    painter.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, appui::translate(key));
  }
  if (current_) {
    painter.setPen(QPen(tolm::TolmTheme::colorBg.brand(), 5));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the 5 pixel pen keeps the whole border inside the tile instead of clipping
    // its outer half.
    painter.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
  }
}

void PreviewThumbnail::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onClick_) onClick_();
}

}  // namespace app
