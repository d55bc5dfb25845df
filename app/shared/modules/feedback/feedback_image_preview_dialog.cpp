/*
 * Shows a set of pictures full size over the window, fetches their bytes and lets the user page
 * through them. The constructor makes one result slot per picture and per thumbnail, starts every
 * thumbnail fetch at once and feeds the full pictures one by one through a queue. Each fetch runs
 * through downloadAt, which records the outcome in slot, cache and failure set and then redraws
 * that index from them. The coroutines hold the dialog by QPointer and test it again after each
 * wait, since it may be gone by then. Window sizes reach layoutFor, which places the widgets and
 * closes the dialog when the width class changes.
 */
#include "app/shared/modules/feedback/feedback_image_preview_dialog.h"

#include <QDebug>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QtEndian>

#include <algorithm>
#include <cmath>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/clock_animation.h"
#include "app/kit/clock.h"
#include "app/kit/navigator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_preview_parts.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

namespace {

// Fixed pixel sizes used by layoutFor; the pager gets the height left over, so raising one of the
// heights makes the picture area smaller.
constexpr int kTitleWidth = 180;
constexpr int kTitleHeight = 41;
constexpr int kCloseHeight = 44;
constexpr int kCounterHeight = 18;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Anything other than FeedbackApiException counts as a transfer error, so a further alternative in
// the variant would be printed under that name until it gets its own test.
QString failureTypeName(const FeedbackFailure& failure) {
  if (std::holds_alternative<FeedbackApiException>(failure)) return QStringLiteral("FeedbackApiException");
  return QStringLiteral("FeedbackTransferError");
}

// Printed to the debug console only, never to the log file.
void printImageLoadError(const FeedbackImagePreviewItem& item, const QString& errorType, const QString& error,
                         qint64 durationMs) {
  qDebug().noquote() << QStringLiteral("[FeedbackImagePreview] load failed fileId=%1 name=%2 local=%3 durationMs=%4 "
                                       "errorType=%5 error=%6")
                            .arg(item.fileId, item.name, boolText(item.localPath.has_value()))
                            .arg(durationMs)
                            .arg(errorType, error);
}

connection::NetworkStatus& network() { return connection::networkStatus(); }

}  // namespace

// 0xFFFFF is 1048575, the last value below 1048576, so the MB form starts at "1.00MB". 1536 gives
// "1.5KB", and 1048575 itself rounds to "1024.0KB".
QString formatBytes(qint64 n) {
  if (n < 1024) return QString::number(n) + QStringLiteral("B");
  if (n <= 0xFFFFF) return QString::number(static_cast<double>(n) / 1024.0, 'f', 1) + QStringLiteral("KB");
  return QString::number(static_cast<double>(n) / 1048576.0, 'f', 2) + QStringLiteral("MB");
}

// Reads only header bytes and checks the length before each access, so short or foreign data gives
// no size.
std::optional<QSize> readImagePixels(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
  const qsizetype length = bytes.size();
  // 24 bytes cover the 8-byte signature, the first chunk's length and type (4 bytes each), then
  // the width at 16 and the height at 20, both big-endian.
  if (length >= 24 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') {
    return QSize(static_cast<int>(qFromBigEndian<quint32>(data + 16)), static_cast<int>(qFromBigEndian<quint32>(data + 20)));
  }
  if (length >= 4 && data[0] == 0xFF && data[1] == 0xD8) {
    qsizetype position = 2;
    // The furthest read below is the byte at position + 8, which this bound keeps inside the data.
    while (position + 9 < length) {
      // A segment starts with 0xFF; on any other byte the scan moves on by one until it finds the
      // next.
      if (data[position] != 0xFF) {
        ++position;
        continue;
      }
      const uchar marker = data[position + 1];
      const int segment = qFromBigEndian<quint16>(data + position + 2);
      // 0xC0 to 0xCF are the frame headers that carry the size, except 0xC4 (Huffman tables) and
      // 0xCC (arithmetic coding conditioning). A length of 7 is the least that holds the length
      // field, the precision byte, the height and the width.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC && segment >= 7) {
        // JPEG stores the height before the width, the reverse of PNG.
        const int height = qFromBigEndian<quint16>(data + position + 5);
        const int width = qFromBigEndian<quint16>(data + position + 7);
        return QSize(width, height);
      }
      // The stored length counts its own two bytes but not the two marker bytes, hence the extra
      // 2: a segment at 2 with length 16 leads to 20. It also moves the scan forward when the
      // length is 0.
      position += segment + 2;
    }
  }
  return std::nullopt;
}

// With 304 available and five thumbnails of 60, 4 is left for four gaps, so each is 1. With 359
// the gap would be 14.75 and is held at 8; six thumbnails in 359 come out below zero and get 0, so
// they touch but do not overlap. The count test also keeps the division away from zero.
double mobileThumbnailSpacing(std::optional<double> available, int count, double thumbnailWidth) {
  if (count < 2 || !available) return 0;
  return std::clamp((*available - count * thumbnailWidth) / (count - 1), 0.0, 8.0);
}

// With an inset of 16, a content width of 375 gives exactly 343 and 320 gives 288; wider content
// no longer widens the button.
double previewCloseButtonWidth(double contentWidth, double inset) {
  return std::clamp(contentWidth - 2 * inset, 0.0, 343.0);
}

QString previewInfoLine(const FeedbackImagePreviewItem& item, const QByteArray& bytes, qint64 durationMs,
                        bool compressed) {
  const std::optional<QSize> pixels = readImagePixels(bytes);
  // KB per second: 204800 bytes in 500 ms are 200 KB in 0.5 s, so 400.0. A fetch that took less
  // than a millisecond has duration 0 and would divide by zero, so its speed is printed as 0.
  const double speed =
      durationMs == 0 ? 0.0 : static_cast<double>(bytes.size()) / 1024.0 / (static_cast<double>(durationMs) / 1000.0);
  return QStringLiteral("fileId=%1 name=%2 local=%3 compressed=%4 bytes=%5 size=%6 %7 durationMs=%8 speed=%9KB/s")
      .arg(item.fileId, item.name, boolText(item.localPath.has_value()), boolText(compressed))
      .arg(bytes.size())
      .arg(formatBytes(bytes.size()),
           pixels ? QStringLiteral("pixels=%1x%2").arg(pixels->width()).arg(pixels->height())
                  : QStringLiteral("pixels=unknown"))
      .arg(durationMs)
      .arg(durationMs == 0 ? QStringLiteral("0") : QString::number(speed, 'f', 1));
}

// The items get no file id, and the path serves as name and as location. They are all marked as
// existing, so a file that cannot be opened later shows as a failed load, not as "not found".
FeedbackImagePreviewConfig FeedbackImagePreviewDialog::local(bool dialogLayout, int initialIndex,
                                                             const QStringList& paths) {
  FeedbackImagePreviewConfig config;
  config.dialogLayout = dialogLayout;
  config.initialIndex = initialIndex;
  for (const QString& path : paths) config.items.push_back({QString(), path, path, true});
  return config;
}

// The items have no local path, which is what sends loadImage to the download callback. A file
// whose summary says it does not exist is never requested.
FeedbackImagePreviewConfig FeedbackImagePreviewDialog::remote(
    bool dialogLayout, PreviewDownload download, const std::vector<manager::v25::client::File::Summary>& files) {
  FeedbackImagePreviewConfig config;
  config.dialogLayout = dialogLayout;
  config.download = std::move(download);
  for (const auto& file : files) {
    config.items.push_back(
        {QString::fromStdString(file.id()), QString::fromStdString(file.name()), std::nullopt, file.exists()});
  }
  return config;
}

// Without a navigator or without items this completes at once and no dialog is made.
kit::Task<void> FeedbackImagePreviewDialog::open(QWidget* context, FeedbackImagePreviewConfig config) {
  kit::Navigator* navigator = appui::navigatorOf(context);
  if (navigator == nullptr || config.items.empty()) co_return;
  auto* dialog = new FeedbackImagePreviewDialog(std::move(config));
  auto route = navigator->showModal(dialog, {.barrierDismissible = false});
  co_await route;
}

// The order matters: slots first, then pages, slide and thumbnails, and the fetches last, because
// downloadAt redraws its index and needs all of these in place.
FeedbackImagePreviewDialog::FeedbackImagePreviewDialog(FeedbackImagePreviewConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
  setObjectName(QStringLiteral("feedback.image.preview"));
  tolm::setAccessibleKind(this, tolm::AccessibleKind::dialog);
  setAccessibleName(appui::translate(QStringLiteral("feedbackScreenshotPreview")));
  setFocusPolicy(Qt::StrongFocus);
  const int n = count();
  // std::clamp needs its upper bound to be at least the lower one, so an empty list is handled
  // apart. With three items an initial index of 7 becomes 2.
  currentIndex_ = n == 0 ? 0 : std::clamp(config_.initialIndex, 0, n - 1);
  // Slots, pages and thumbnails all have one entry per item in the same order, so a single check
  // against count() covers an index into any of them. The queue starts in item order, whichever
  // picture is shown first.
  for (int i = 0; i < n; ++i) {
    images_.push_back(std::make_shared<Pending>());
    thumbnails_.push_back(std::make_shared<Pending>());
    imageQueue_.push_back(i);
  }

  auto* title = new QLabel(appui::translate(QStringLiteral("feedbackScreenshotPreview")), this);
  title->setAlignment(Qt::AlignCenter);
  QFont titleFont = title->font();
  titleFont.setPixelSize(16);
  titleFont.setWeight(QFont::Medium);
  title->setFont(titleFont);
  title->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; }")
                           .arg(tolm::TolmTheme::colorBg.overlay().name(QColor::HexArgb),
                                tolm::TolmTheme::colorFg.inverse().name(QColor::HexArgb)));
  titleBox_ = title;

  pager_ = new QWidget(this);
  for (int i = 0; i < n; ++i) {
    auto* page = new PreviewPage(pager_);
    page->setVisible(i == currentIndex_);
    pages_.push_back(page);
  }
  slide_ = new kit::ClockAnimation(kit::processClock(), kit::Duration(180), kit::easeOut(), this);
  // Set before the signal is connected, so the dialog opens on the initial page without sliding to
  // it.
  slide_->jumpTo(static_cast<double>(currentIndex_));
  connect(slide_, &QVariantAnimation::valueChanged, this, [this] { placePages(); });

  pickerSlot_ = new QWidget(this);
  auto* counter = new QLabel(pickerSlot_);
  counter->setAlignment(Qt::AlignCenter);
  QFont counterFont = counter->font();
  counterFont.setPixelSize(12);
  counter->setFont(counterFont);
  QPalette counterPalette = counter->palette();
  counterPalette.setColor(QPalette::WindowText, tolm::TolmTheme::colorFg.inverse());
  counter->setPalette(counterPalette);
  counter_ = counter;
  strip_ = new QWidget(pickerSlot_);
  strip_->setAutoFillBackground(true);
  QPalette stripPalette = strip_->palette();
  QColor stripColor = tolm::TolmTheme::colorBg.bgDefault();
  // Halves the theme colour's own alpha, so a colour that is already translucent gets fainter
  // still.
  stripColor.setAlphaF(stripColor.alphaF() * 0.5);
  stripPalette.setColor(QPalette::Window, stripColor);
  strip_->setPalette(stripPalette);
  for (int i = 0; i < n; ++i) {
    thumbs_.push_back(new PreviewThumbnail([this, i] { thumbnailClicked(i); }, strip_));
  }
  // One picture: the slot keeps its place but shows and takes nothing.
  const bool showPicker = n >= 2;
  counter_->setVisible(showPicker);
  strip_->setVisible(showPicker);
  pickerSlot_->setAttribute(Qt::WA_TransparentForMouseEvents, !showPicker);

  auto* close = new QPushButton(appui::translate(QStringLiteral("feedbackPreviewClose")), this);
  close->setObjectName(QStringLiteral("feedback.image.preview.close"));
  close->setCursor(Qt::PointingHandCursor);
  QFont closeFont = close->font();
  closeFont.setPixelSize(16);
  closeFont.setWeight(QFont::Medium);
  close->setFont(closeFont);
  close->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; }"
                                      "QPushButton:focus { border: 2px solid %2; }")
                           .arg(tolm::TolmTheme::colorBg.brand().name(QColor::HexArgb),
                                tolm::TolmTheme::colorFg.inverse().name(QColor::HexArgb)));
  connect(close, &QPushButton::clicked, this, [this] { closeDialog(); });
  closeButton_ = close;

  network().initNetworkWatch();
  // Every page must be redrawn on a network change, since refreshPage hands each one the current
  // availability.
  networkWatch_ = network().realNetworkAvailableListenable().listen([this](const bool&) { refresh(); });

  QPointer<FeedbackImagePreviewDialog> self(this);
  for (int i = 0; i < n; ++i) {
    // Nothing waits for these tasks; their outcome arrives through the slots and refreshIndex.
    auto fetching = downloadAt(self, i, true);
  }
  runImageQueue();
  refresh();
}

// Stops refresh and refreshIndex at their closed_ check if they are reached while the dialog is
// being torn down.
FeedbackImagePreviewDialog::~FeedbackImagePreviewDialog() { closed_ = true; }

// Uses the widget's present width, while layoutFor makes the same test on the size it is given;
// the limit of 500 must stay equal in both.
bool FeedbackImagePreviewDialog::wideLayout() const { return config_.dialogLayout && width() >= 500; }

// An index out of range gives the same empty answer as a fetch still pending.
std::optional<PreviewFetchResult> FeedbackImagePreviewDialog::imageResult(int index) const {
  if (index < 0 || index >= count()) return std::nullopt;
  return images_[static_cast<size_t>(index)]->result;
}

std::optional<PreviewFetchResult> FeedbackImagePreviewDialog::thumbnailResult(int index) const {
  if (index < 0 || index >= count()) return std::nullopt;
  return thumbnails_[static_cast<size_t>(index)]->result;
}

PreviewPage* FeedbackImagePreviewDialog::page(int index) const {
  return index >= 0 && index < count() ? pages_[static_cast<size_t>(index)] : nullptr;
}

PreviewThumbnail* FeedbackImagePreviewDialog::thumbnailAt(int index) const {
  return index >= 0 && index < count() ? thumbs_[static_cast<size_t>(index)] : nullptr;
}

// Only one drain loop runs at a time, which is what keeps full pictures to one fetch at once. A
// call during a run needs to do nothing, because the loop looks at the front of the queue anew on
// each turn.
void FeedbackImagePreviewDialog::runImageQueue() {
  if (queueRunning_) return;
  queueRunning_ = true;
  auto draining = drainImageQueue(QPointer<FeedbackImagePreviewDialog>(this));
}

// Static and given a QPointer, because the dialog can be deleted during the wait; the loop
// condition tests it before every turn.
kit::Task<void> FeedbackImagePreviewDialog::drainImageQueue(QPointer<FeedbackImagePreviewDialog> self) {
  while (self && !self->closed_ && !self->imageQueue_.empty()) {
    const int index = self->imageQueue_.front();
    self->imageQueue_.pop_front();
    auto fetching = downloadAt(self, index, false);
    // Waiting here before taking the next index lets a click reorder the queue while a picture
    // loads.
    co_await fetching;
  }
  if (self) self->queueRunning_ = false;
}

// Moves a picture to the front unless it is loading or already has a result. With 1 loading and 2,
// 3, 4, 5 queued, asking for 4 gives 4, 2, 3, 5, so it follows as soon as 1 is done. A failed
// result counts as a result too, so a retry must replace the slot first.
void FeedbackImagePreviewDialog::queueImageNext(int index) {
  if (index < 0 || index >= count()) return;
  if (images_[static_cast<size_t>(index)]->result || imageLoading_.contains(index)) return;
  // Removes the old entry first, so an index never stands in the queue twice.
  imageQueue_.erase(std::remove(imageQueue_.begin(), imageQueue_.end(), index), imageQueue_.end());
  imageQueue_.push_front(index);
  runImageQueue();
}

// Serves both kinds of fetch; the flag picks the slots, cache and sets, and is also passed to the
// download as the request for a compressed file.
kit::Task<void> FeedbackImagePreviewDialog::downloadAt(QPointer<FeedbackImagePreviewDialog> self, int index,
                                                       bool thumbnail) {
  if (!self) co_return;
  auto& pendingList = thumbnail ? self->thumbnails_ : self->images_;
  auto& loading = thumbnail ? self->thumbnailLoading_ : self->imageLoading_;
  Slot slot = pendingList[static_cast<size_t>(index)];
  // A finished or running fetch is not started again, so overlapping requests for one index are
  // harmless.
  if (slot->result || loading.contains(index)) co_return;
  // Slot and item are copied out, because the dialog's own containers may be gone when the wait
  // ends.
  const FeedbackImagePreviewItem item = self->config_.items[static_cast<size_t>(index)];
  if (!item.exists) {
    // Empty bytes without a failure settle the slot; the "not found" look comes from item.exists,
    // not from this result.
    slot->result = PreviewFetchResult{QByteArray(), QString()};
    self->refreshIndex(index);
    co_return;
  }
  loading.insert(index);
  (thumbnail ? self->thumbnailFailed_ : self->imageFailed_).erase(index);
  self->refreshIndex(index);
  auto loadingImage = loadImage(item, self->config_.download, thumbnail);
  PreviewFetchResult result = co_await loadingImage;
  if (!self) co_return;  // closed: the result reaches nobody
  // An empty download is neither cached nor marked as failed: the page shows it as broken, while
  // the thumbnail stays blank unless the full picture can fill it. The members are reached through
  // self again, as the references taken before the wait were valid only for a living dialog.
  if (!result.failed() && !result.bytes->isEmpty()) {
    (thumbnail ? self->thumbnailCache_ : self->imageCache_)[index] = *result.bytes;
  }
  if (result.failed()) (thumbnail ? self->thumbnailFailed_ : self->imageFailed_).insert(index);
  // Result and sets must be settled before the redraw below, which reads them. Clearing the
  // loading mark also lets retryImage and retryThumbnail accept this index again.
  if (!slot->result) slot->result = result;
  (thumbnail ? self->thumbnailLoading_ : self->imageLoading_).erase(index);
  self->refreshIndex(index);
}

// Takes its arguments by value and touches no dialog member, so it can run to its end after the
// dialog has gone.
kit::Task<PreviewFetchResult> FeedbackImagePreviewDialog::loadImage(FeedbackImagePreviewItem item,
                                                                    PreviewDownload download, bool compressed) {
  // Nothing can be asked for without an id, so this ends as empty bytes, not as a failure, and the
  // index is not marked as failed.
  if (!item.localPath && item.fileId.isEmpty()) {
    printImageLoadError(item, QStringLiteral("StateError"), QStringLiteral("empty file id"), 0);
    co_return PreviewFetchResult{QByteArray(), QString()};
  }
  const kit::MonoTime started = kit::processClock().now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(kit::processClock().now() - started).count();
  };
  QByteArray bytes;
  if (!item.localPath) {
    if (!download) {
      printImageLoadError(item, QStringLiteral("StateError"), QStringLiteral("no download"), elapsedMs());
      co_return PreviewFetchResult{std::nullopt, QStringLiteral("no download")};
    }
    auto fetching = download(item.fileId, compressed);
    FeedbackResult<QByteArray> fetched = co_await fetching;
    if (!fetched.ok()) {
      printImageLoadError(item, failureTypeName(fetched.failure()), failureText(fetched.failure()), elapsedMs());
      co_return PreviewFetchResult{std::nullopt, failureText(fetched.failure())};
    }
    bytes = std::move(fetched.value());
  } else {
    // A local file is read whole whether or not a compressed one was asked for, so thumbnail and
    // page get the same bytes.
    QFile file(*item.localPath);
    if (!file.open(QIODevice::ReadOnly)) {
      printImageLoadError(item, QStringLiteral("FileSystemException"), file.errorString(), elapsedMs());
      co_return PreviewFetchResult{std::nullopt, file.errorString()};
    }
    bytes = file.readAll();
  }
  const qint64 duration = elapsedMs();
  // An empty file is reported here but still returned as a result without failure; downloadAt and
  // the refresh methods deal with the empty bytes.
  if (bytes.isEmpty()) {
    printImageLoadError(item, QStringLiteral("StateError"), QStringLiteral("download returned empty bytes"), duration);
  }
  logUtil().info(previewInfoLine(item, bytes, duration, compressed), QStringLiteral("FeedbackImagePreview"));
  co_return PreviewFetchResult{bytes, QString()};
}

// Refused while the picture is loading, so two fetches never run for one index.
void FeedbackImagePreviewDialog::retryImage(int index) {
  if (index < 0 || index >= count() || imageLoading_.contains(index)) return;
  imageCache_.erase(index);
  imageFailed_.erase(index);
  // A new slot has no result, without which queueImageNext would turn the index away; it also
  // brings the spinner back.
  images_[static_cast<size_t>(index)] = std::make_shared<Pending>();
  queueImageNext(index);
  refresh();
}

// Thumbnails bypass the queue and start at once. No refresh is needed here, since downloadAt
// redraws the index when it starts.
void FeedbackImagePreviewDialog::retryThumbnail(int index) {
  if (index < 0 || index >= count() || thumbnailLoading_.contains(index)) return;
  thumbnailCache_.erase(index);
  thumbnailFailed_.erase(index);
  thumbnails_[static_cast<size_t>(index)] = std::make_shared<Pending>();
  auto fetching = downloadAt(QPointer<FeedbackImagePreviewDialog>(this), index, true);
}

// Only a kind that has failed is fetched again. After retryImage the second queueImageNext changes
// nothing: the index is either loading already or put back at the front.
void FeedbackImagePreviewDialog::thumbnailClicked(int index) {
  if (imageFailed_.contains(index)) retryImage(index);
  if (thumbnailFailed_.contains(index)) retryThumbnail(index);
  queueImageNext(index);
  setCurrentIndex(index);
}

// An index out of range is ignored, so the arrow keys stop at the first and last picture.
void FeedbackImagePreviewDialog::setCurrentIndex(int index) {
  if (index < 0 || index >= count()) return;
  currentIndex_ = index;
  // The counter and the highlighted thumbnail follow at once; the pages slide.
  refresh();
  if (isVisible()) {
    slide_->animateTo(static_cast<double>(index));
  } else {
    slide_->jumpTo(static_cast<double>(index));
  }
}

double FeedbackImagePreviewDialog::pagerPosition() const { return slide_->currentValue().toDouble(); }

// At position 1.25 with a pager 400 wide, page 1 stands at -100 and page 2 at 300, while page 0 is
// more than one page away and hides.
void FeedbackImagePreviewDialog::placePages() {
  const double position = pagerPosition();
  const QRect area = pager_->rect();
  for (int i = 0; i < count(); ++i) {
    PreviewPage* page = pages_[static_cast<size_t>(i)];
    const double offset = i - position;
    // Strictly less than one: at rest on page 2, pages 1 and 3 are exactly one away and stay
    // hidden.
    const bool inView = std::abs(offset) < 1.0;
    // A page sliding through on a long jump shows its picture as it passes.
    if (inView) page->setLive(true);
    page->setGeometry(area.translated(static_cast<int>(std::lround(offset * area.width())), 0));
    page->setVisible(inView);
  }
  // Pages passed on the way stay live until the slide ends; then only the current one and its
  // neighbours do.
  if (!slide_->isRunning()) {
    for (int i = 0; i < count(); ++i) pages_[static_cast<size_t>(i)]->setLive(std::abs(i - currentIndex_) <= 1);
  }
}

// A missing file wins over any result, no result yet means the spinner, and a failure or empty
// bytes both show as broken.
void FeedbackImagePreviewDialog::refreshPage(int index) {
  PreviewPage* page = pages_[static_cast<size_t>(index)];
  const FeedbackImagePreviewItem& item = config_.items[static_cast<size_t>(index)];
  const std::optional<PreviewFetchResult>& result = images_[static_cast<size_t>(index)]->result;
  PreviewPage::Face face = PreviewPage::Face::spinner;
  QByteArray bytes;
  if (!item.exists) {
    face = PreviewPage::Face::notFound;
  } else if (result) {
    if (!result->failed() && !result->bytes->isEmpty()) {
      face = PreviewPage::Face::picture;
      bytes = *result->bytes;
    } else {
      face = PreviewPage::Face::broken;
    }
  }
  // The retry callback is kept by the page, so it holds the dialog weakly.
  QPointer<FeedbackImagePreviewDialog> self(this);
  page->show(face, bytes, network().realNetworkAvailableListenable().value(), [self, index] {
    if (self) self->retryImage(index);
  });
}

// Prefers the thumbnail's own bytes and falls back on the full picture, so a failed thumbnail
// still shows a picture once the large one has arrived. After a retry the failure mark and the
// slot are both clear, which leads to the spinner.
void FeedbackImagePreviewDialog::refreshThumbnail(int index) {
  PreviewThumbnail* thumb = thumbs_[static_cast<size_t>(index)];
  const FeedbackImagePreviewItem& item = config_.items[static_cast<size_t>(index)];
  QByteArray bytes;
  if (auto it = thumbnailCache_.find(index); it != thumbnailCache_.end()) {
    bytes = it->second;
  } else if (auto full = imageCache_.find(index); full != imageCache_.end()) {
    bytes = full->second;
  }
  const bool failedMark = thumbnailFailed_.contains(index);
  const bool defaultBackground = !item.exists || (bytes.isEmpty() && failedMark);
  PreviewThumbnail::Content content = PreviewThumbnail::Content::blank;
  const std::optional<PreviewFetchResult>& result = thumbnails_[static_cast<size_t>(index)]->result;
  if (!item.exists) {
    content = PreviewThumbnail::Content::notFound;
  } else if (!bytes.isEmpty()) {
    content = PreviewThumbnail::Content::picture;
  } else if (failedMark || (result && result->failed())) {
    content = PreviewThumbnail::Content::failed;
  } else if (!result) {
    content = PreviewThumbnail::Content::spinner;
  }
  thumb->set(content, bytes, index == currentIndex_, defaultBackground);
}

void FeedbackImagePreviewDialog::refreshIndex(int index) {
  if (closed_ || index < 0 || index >= count()) return;
  refreshPage(index);
  refreshThumbnail(index);
}

void FeedbackImagePreviewDialog::refresh() {
  if (closed_) return;
  for (int i = 0; i < count(); ++i) {
    // Decoded pictures only for the page shown and its neighbours (and, while the
    // pager slides, the pages it passes).
    PreviewPage* page = pages_[static_cast<size_t>(i)];
    page->setLive(std::abs(i - currentIndex_) <= 1 || page->isVisible());
    refreshPage(i);
    refreshThumbnail(i);
  }
  // The index counts from 0 and the label from 1, so the first of five reads "1/5". The cast holds
  // because the constructor puts a QLabel here.
  static_cast<QLabel*>(counter_)->setText(QStringLiteral("%1/%2").arg(currentIndex_ + 1).arg(count()));
}

// The first size only records the width class; a later size of another class closes the dialog.
void FeedbackImagePreviewDialog::closeIfBreakpointChanged(QSize size) {
  const appui::ResponsiveDeviceType type = appui::ResponsiveUtils::layoutTypeFromSize(QSizeF(size), layoutType_);
  if (!layoutType_) {
    layoutType_ = type;
    return;
  }
  if (type != *layoutType_ && !closing_) {
    // Set before the timer starts, so further resizes do not schedule a second close. Going back
    // to the old width does not cancel it.
    closing_ = true;
    QPointer<FeedbackImagePreviewDialog> self(this);
    // The close waits for a timer, so that the route is not popped in the middle of the layout
    // that called this.
    auto timer = kit::processClock().after(kit::Duration::zero(), [self] {
      if (self) self->closeDialog();
    });
    timer.detach();
  }
}

// Works inwards from both ends and gives the pager the rest. For a wide 1000 x 800 window the
// content is 780 wide, the close button starts at 740, the picker, 132 high, at 592, and the pager
// runs from 73 for 511 pixels.
void FeedbackImagePreviewDialog::layoutFor(QSize size) {
  closeIfBreakpointChanged(size);
  const int width = size.width();
  const int height = size.height();
  const bool wide = config_.dialogLayout && width >= 500;
  const int side = wide ? 110 : 0;
  const int content = wide ? std::max(0, width - 220) : width;
  const int top = 16;
  const int bottom = 16;
  const int stripHeight = wide ? 106 : 100;
  const int pickerHeight = kCounterHeight + 8 + stripHeight;

  titleBox_->setGeometry(side + (content - kTitleWidth) / 2, top, kTitleWidth, kTitleHeight);
  const int closeInset = wide ? 0 : 16;
  const int closeWidth = static_cast<int>(previewCloseButtonWidth(content, closeInset));
  const int closeTop = height - bottom - kCloseHeight;
  closeButton_->setGeometry(side + (content - closeWidth) / 2, closeTop, closeWidth, kCloseHeight);
  const int pickerTop = closeTop - 16 - pickerHeight;
  pickerSlot_->setGeometry(side, pickerTop, content, pickerHeight);
  counter_->setGeometry(0, 0, content, kCounterHeight);
  strip_->setGeometry(0, kCounterHeight + 8, content, stripHeight);
  const int pagerTop = top + kTitleHeight + 16;
  // In a very low window the rest would be negative, so the pager's height stops at 0.
  pager_->setGeometry(side, pagerTop, content, std::max(0, pickerTop - 8 - pagerTop));
  placePages();

  const int insetX = wide ? 18 : 8;
  const int insetY = wide ? 5 : 6;
  const QSize thumb = wide ? QSize(64, 96) : QSize(60, 88);
  const int n = count();
  const double available = content - 2 * insetX;
  const double gap = wide ? 16.0 : mobileThumbnailSpacing(available, n, thumb.width());
  const double rowWidth = n * thumb.width() + std::max(0, n - 1) * gap;
  // Centres the row between the insets: four wide thumbnails take 304 of 744, so the first starts
  // at 18 + 220 = 238. A row too long for that starts at the inset.
  double x = insetX + std::max(0.0, (available - rowWidth) / 2);
  for (PreviewThumbnail* t : thumbs_) {
    // The strip heights are the thumbnail height plus both insets (96 + 10 and 88 + 12), so a
    // change to one needs the others changed too. Rounding each place from the exact x keeps the
    // errors from adding up.
    t->setGeometry(static_cast<int>(std::lround(x)), insetY + (stripHeight - 2 * insetY - thumb.height()) / 2,
                   thumb.width(), thumb.height());
    x += thumb.width() + gap;
  }
  // Lets showEvent skip a layout already done for this size.
  laidOut_ = size;
}

// The flag goes up before the pop, so Escape, the button and the timer together pop only one
// route. It also ends the picture queue after the fetch in progress.
void FeedbackImagePreviewDialog::closeDialog() {
  if (closed_) return;
  closed_ = true;
  appui::popRoute(this);
}

void FeedbackImagePreviewDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      closeDialog();
      return;
    case Qt::Key_Left:
      setCurrentIndex(currentIndex_ - 1);
      return;
    case Qt::Key_Right:
      setCurrentIndex(currentIndex_ + 1);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void FeedbackImagePreviewDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), tolm::TolmTheme::colorBg.bgToast());
}

// Detaches the dialog from the host's layout, which would otherwise keep placing it, and follows
// the host's size through an event filter instead.
void FeedbackImagePreviewDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The modal layer centres its content; this dialog covers the whole window instead.
  if (QWidget* host = parentWidget()) {
    if (host->layout() != nullptr) host->layout()->removeWidget(this);
    host->removeEventFilter(this);
    host->installEventFilter(this);
    setGeometry(host->rect());
  }
  // setGeometry may already have caused a layout through resizeEvent; this covers the case where
  // the size did not change and no such event came.
  if (laidOut_ != size()) layoutFor(size());
  setFocus();
}

// With a parent, a size that differs from the parent's is passed over; without one, every size is
// laid out.
void FeedbackImagePreviewDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Inside the modal layer only the window's own size counts: the layer's first
  // placement must not fix the width class.
  if (parentWidget() != nullptr && size() != parentWidget()->size()) return;
  layoutFor(size());
}

// The host already has its new size when this event arrives, so the resize it causes here passes
// the check in resizeEvent. The event itself still goes on to the host.
bool FeedbackImagePreviewDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app
