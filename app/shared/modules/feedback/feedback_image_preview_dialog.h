// The screenshot preview of the feedback screens: one picture at a time in a pager
// with zoom and pan, a counter, a strip of thumbnails and a close button, over the
// whole window. Local mode shows picked files; remote mode fetches a thread's files
// through a download callback: all thumbnails at once, full pictures one at a time
// through a queue that a click on a thumbnail reorders. Closes itself when the
// window crosses the phone/pad width boundary.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/common/ui/responsive/width_classes.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/feedback/feedback_failure.h"

namespace appui {
class PartSlot;
}

namespace kit {
class ClockAnimation;
}

namespace app {

struct FeedbackImagePreviewItem {
  QString fileId;  // empty in the local mode
  QString name;    // file name (remote) or path (local); for log lines
  std::optional<QString> localPath;
  bool exists = true;
};

// (file id, compressed) → the file's bytes or a failure.
using PreviewDownload = std::function<kit::Task<FeedbackResult<QByteArray>>(QString fileId, bool compressed)>;

struct FeedbackImagePreviewConfig {
  std::vector<FeedbackImagePreviewItem> items;
  bool dialogLayout = true;
  PreviewDownload download;
  int initialIndex = 0;
};

// A fetch's outcome: bytes (possibly empty) or a failure text.
struct PreviewFetchResult {
  std::optional<QByteArray> bytes;
  QString failure;
  bool failed() const { return !bytes.has_value(); }
};

// Below 1024 "n B"; up to 0xFFFFF "x.y KB"; above "x.yz MB" (no spaces).
QString formatBytes(qint64 n);
// Width and height from a PNG or JPEG header, without decoding.
std::optional<QSize> readImagePixels(const QByteArray& bytes);
// (available − n × thumb) / (n − 1) clamped to 0 … 8; 0 for n < 2 or unbounded.
double mobileThumbnailSpacing(std::optional<double> available, int count, double thumbnailWidth);
// The information line of one fetched picture.
QString previewInfoLine(const FeedbackImagePreviewItem& item, const QByteArray& bytes, qint64 durationMs,
                        bool compressed);

// The close button's width: content − 2 × inset, clamped to 0 … 343.
double previewCloseButtonWidth(double contentWidth, double inset);

class PreviewPage;
class PreviewThumbnail;

class FeedbackImagePreviewDialog final : public QWidget {
 public:
  static FeedbackImagePreviewConfig local(bool dialogLayout, int initialIndex, const QStringList& paths);
  static FeedbackImagePreviewConfig remote(bool dialogLayout, PreviewDownload download,
                                           const std::vector<manager::v25::client::File::Summary>& files);
  // Opens over the whole window of `context` and completes when it closes.
  static kit::Task<void> open(QWidget* context, FeedbackImagePreviewConfig config);

  explicit FeedbackImagePreviewDialog(FeedbackImagePreviewConfig config, QWidget* parent = nullptr);
  ~FeedbackImagePreviewDialog() override;

  int count() const { return static_cast<int>(config_.items.size()); }
  int currentIndex() const { return currentIndex_; }
  const std::deque<int>& imageQueue() const { return imageQueue_; }
  bool isClosing() const { return closing_; }
  bool isClosed() const { return closed_; }
  bool wideLayout() const;
  std::optional<appui::ResponsiveDeviceType> layoutType() const { return layoutType_; }
  // What index's full picture / thumbnail has come to; none while pending.
  std::optional<PreviewFetchResult> imageResult(int index) const;
  std::optional<PreviewFetchResult> thumbnailResult(int index) const;
  bool imageFailed(int index) const { return imageFailed_.contains(index); }
  PreviewPage* page(int index) const;
  PreviewThumbnail* thumbnailAt(int index) const;
  QWidget* closeButton() const { return closeButton_; }
  QWidget* pickerSlot() const { return pickerSlot_; }
  QWidget* counterLabel() const { return counter_; }
  QWidget* strip() const { return strip_; }
  QWidget* pager() const { return pager_; }
  // The pager's position in pages (2.5: halfway from the third page to the fourth);
  // a page change slides it to the new index over 180 ms.
  double pagerPosition() const;
  const kit::ClockAnimation& slide() const { return *slide_; }

  void setCurrentIndex(int index);
  void retryImage(int index);
  void retryThumbnail(int index);
  void queueImageNext(int index);
  void thumbnailClicked(int index);
  // Runs the layout for a window of `size` (also the self-closing check).
  void layoutFor(QSize size);
  void closeDialog();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // One pending result; a retry replaces it, and a fetch completes only the one it
  // found when it started, once.
  struct Pending {
    std::optional<PreviewFetchResult> result;
  };
  using Slot = std::shared_ptr<Pending>;
  void runImageQueue();
  static kit::Task<void> drainImageQueue(QPointer<FeedbackImagePreviewDialog> self);
  static kit::Task<void> downloadAt(QPointer<FeedbackImagePreviewDialog> self, int index, bool thumbnail);
  static kit::Task<PreviewFetchResult> loadImage(FeedbackImagePreviewItem item, PreviewDownload download,
                                                  bool compressed);
  void closeIfBreakpointChanged(QSize size);
  void refresh();
  // One index changed: its page and its thumbnail.
  void refreshIndex(int index);
  void refreshPage(int index);
  void refreshThumbnail(int index);
  // Puts each page at its place for the pager's position; pages out of view hide.
  void placePages();

  FeedbackImagePreviewConfig config_;
  std::vector<Slot> images_;
  std::vector<Slot> thumbnails_;
  std::deque<int> imageQueue_;
  std::map<int, QByteArray> imageCache_;
  std::map<int, QByteArray> thumbnailCache_;
  std::set<int> imageLoading_, thumbnailLoading_, imageFailed_, thumbnailFailed_;
  std::optional<appui::ResponsiveDeviceType> layoutType_;
  bool closing_ = false;
  bool queueRunning_ = false;
  bool closed_ = false;
  int currentIndex_ = 0;
  QSize laidOut_;

  QWidget* titleBox_ = nullptr;
  QWidget* pager_ = nullptr;
  QWidget* pickerSlot_ = nullptr;
  QWidget* counter_ = nullptr;
  QWidget* strip_ = nullptr;
  QWidget* closeButton_ = nullptr;
  std::vector<PreviewPage*> pages_;
  kit::ClockAnimation* slide_ = nullptr;
  std::vector<PreviewThumbnail*> thumbs_;
  kit::Subscription networkWatch_;
};

}  // namespace app
