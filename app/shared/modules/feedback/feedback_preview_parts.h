// The pieces of the screenshot preview: a page (spinner, picture with zoom and pan,
// broken view, not-found view) and a thumbnail of the strip.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsView;

namespace app {

// Decodes a picture from memory under Qt's allocation limit; a null image when it
// cannot be decoded or declares more pixels than the limit allows.
QImage decodePreviewImage(const QByteArray& bytes, QSize fitInside = {});
// Whether the header describes a picture that decodePreviewImage may decode.
bool previewImageReadable(const QByteArray& bytes);

class PreviewPage final : public QWidget {
 public:
  enum class Face { spinner, notFound, picture, broken };

  explicit PreviewPage(QWidget* parent = nullptr);
  // `bytes` for the picture face; `networkUp` picks the broken view's text. A page
  // that is not live keeps only the bytes; it decodes when it becomes live.
  void show(Face face, const QByteArray& bytes, bool networkUp, std::function<void()> onRetry);
  void setLive(bool live);
  bool isLive() const { return live_; }
  Face face() const { return face_; }
  QGraphicsView* viewer() const { return viewer_; }
  QWidget* stateView() const { return state_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void clear();
  void build();
  Face face_ = Face::spinner;
  bool live_ = false;
  std::function<void()> onRetry_;
  bool built_ = false;
  bool networkUp_ = true;
  QByteArray shownBytes_;
  QWidget* content_ = nullptr;
  QGraphicsView* viewer_ = nullptr;
  QWidget* state_ = nullptr;
};

class PreviewThumbnail final : public QWidget {
 public:
  enum class Content { spinner, picture, notFound, failed, blank };

  PreviewThumbnail(std::function<void()> onClick, QWidget* parent = nullptr);
  void set(Content content, const QByteArray& bytes, bool current, bool defaultBackground);
  Content content() const { return content_; }
  bool isCurrent() const { return current_; }
  bool hasDefaultBackground() const { return defaultBackground_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> onClick_;
  Content content_ = Content::spinner;
  QByteArray bytes_;
  QImage image_;
  bool current_ = false;
  bool defaultBackground_ = false;
  QWidget* spinner_ = nullptr;
};

}  // namespace app
