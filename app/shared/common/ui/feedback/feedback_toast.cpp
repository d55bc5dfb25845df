/*
 * Shows short messages one at a time, either through an installed sink or as a widget on the
 * application window. The helper functions all end in showFeedbackToast(), which drops blank text,
 * prefers the sink and otherwise replaces the toast on screen. The widget then runs itself:
 * enterPhase() chains the phases with a one-shot timer, while a frame timer calls tick() to move
 * it during the slides. Helpers and widget share one QPointer to the current toast, which is
 * cleared as soon as that toast is replaced or finished.
 */
#include "app/shared/common/ui/feedback/feedback_toast.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/context/text_lookup.h"

namespace appui {
namespace {

constexpr int kMinWidth = 128;
constexpr int kMaxWidth = 300;
constexpr int kExtra = 44;  // 16 on each side of the text, and 12 of slack
constexpr int kSidePadding = 16;
constexpr int kVerticalPadding = 12;
constexpr int kRadius = 16;

QPointer<FeedbackToast>& current() {
  static QPointer<FeedbackToast> toast;
  return toast;
}

QFont toastFont() {
  QFont font;
  font.setPixelSize(static_cast<int>(std::lround(tolm::TolmTheme::fontSize.bodyText())));
  font.setWeight(QFont::Normal);
  return font;
}

// Fast at first, then slowing: 0 gives 0, 0.5 gives about 0.87 and 1 gives 1.
double easeOutCirc(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return std::sqrt(1 - (t - 1) * (t - 1));
}

}  // namespace

// Centring is decided on the width before clamping. A text of 50 wants 94 and gets the minimum
// 128, centred; 100 gets 144, centred; 280 wants 324, so it gets 300 and is left-aligned because
// it has to wrap.
ToastGeometry toastGeometry(double measuredWidth) {
  const double wanted = measuredWidth + kExtra;
  ToastGeometry geometry;
  geometry.width = static_cast<int>(std::ceil(std::clamp<double>(wanted, kMinWidth, kMaxWidth)));
  geometry.centered = wanted <= kMaxWidth;
  return geometry;
}

QString feedbackToastMessageSemanticsIdentifier(const QString& identifier) { return identifier + ".message"; }

FeedbackToast* currentFeedbackToast() { return current().data(); }

namespace {
FeedbackToastSink*& sinkSlot() {
  static FeedbackToastSink* sink = nullptr;
  return sink;
}
}  // namespace

void setFeedbackToastSink(FeedbackToastSink* sink) { sinkSlot() = sink; }
FeedbackToastSink* feedbackToastSink() { return sinkSlot(); }

void showFeedbackToast(const QString& message, FeedbackToastType type, const std::optional<QString>& semanticsIdentifier) {
  if (message.trimmed().isEmpty()) {
    return;
  }
  if (FeedbackToastSink* sink = sinkSlot()) {
    sink->showFeedbackToast(message, type, semanticsIdentifier);
    return;
  }
  QWidget* window = appWindow();
  if (window == nullptr) {
    return;
  }
  // The old toast is deleted at once rather than on the event loop, so two toasts never overlap.
  // The slot is emptied first, which leaves the destructor nothing to clear.
  if (auto shown = current()) {
    current() = nullptr;
    delete shown.data();
  }
  current() = new FeedbackToast(window, translate(message), type, semanticsIdentifier);
}

void showFeedbackErrorToast(const QString& message, const std::optional<QString>& semanticsIdentifier) {
  showFeedbackToast(message, FeedbackToastType::error, semanticsIdentifier);
}

void showFeedbackNormalToast(const QString& message, const std::optional<QString>& semanticsIdentifier) {
  showFeedbackToast(message, FeedbackToastType::normal, semanticsIdentifier);
}

void showFeedbackResToast(const QString& message, const QVariant& success,
                          const std::optional<QString>& semanticsIdentifier) {
  // The type is checked as well because QVariant converts freely: an integer 1 or the string
  // "true" would pass toBool(), yet both give an error toast here, as does an invalid variant.
  const bool exactlyTrue = success.typeId() == QMetaType::Bool && success.toBool();
  showFeedbackToast(message, exactlyTrue ? FeedbackToastType::normal : FeedbackToastType::error, semanticsIdentifier);
}

FeedbackToast::FeedbackToast(QWidget* window, const QString& message, FeedbackToastType type,
                             const std::optional<QString>& semanticsIdentifier)
    : QWidget(window), type_(type) {
  // Clicks go through to whatever lies under the toast.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!semanticsIdentifier || semanticsIdentifier->isEmpty()) {
    setObjectName(QStringLiteral("common.feedback.toast"));
  }
  setSemanticsIdentifier(this, semanticsIdentifier);
  const QFont font = toastFont();
  const ToastGeometry geometry = toastGeometry(QFontMetricsF(font).horizontalAdvance(message));
  centered_ = geometry.centered;

  label_ = new QLabel(message, this);
  label_->setFont(font);
  label_->setWordWrap(true);
  // Text that looks like markup is shown literally.
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment((centered_ ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, tolm::TolmTheme::colorFg.inverse());
  label_->setPalette(palette);
  if (semanticsIdentifier && !semanticsIdentifier->isEmpty()) {
    label_->setObjectName(feedbackToastMessageSemanticsIdentifier(*semanticsIdentifier));
    label_->setAccessibleName(message);
  }
  // The width has to be fixed first, since the height of wrapped text follows from it. A toast 300
  // wide leaves 268 for the text, and the toast's own height is then the text height plus 24.
  const int textWidth = geometry.width - 2 * kSidePadding;
  label_->setFixedWidth(textWidth);
  const int textHeight = label_->heightForWidth(textWidth);
  label_->setFixedHeight(textHeight);
  label_->move(kSidePadding, kVerticalPadding);
  setFixedSize(geometry.width, textHeight + 2 * kVerticalPadding);

  window->installEventFilter(this);
  // shown_ is still 0, so the toast is placed below the window's edge before it becomes visible.
  place();
  raise();
  show();
  enterPhase(Phase::slidingIn);
}

FeedbackToast::~FeedbackToast() {
  if (parentWidget()) {
    parentWidget()->removeEventFilter(this);
  }
  // Only a slot that still names this toast is cleared; a newer toast's entry stays.
  if (current() == this) {
    current() = nullptr;
  }
}

QPoint FeedbackToast::restingPosition() const {
  const QWidget* window = parentWidget();
  return {(window->width() - width()) / 2, window->height() - kBottomGap - height()};
}

// Moves the toast between hidden and resting according to shown_. In a window 800 high, a toast 44
// high rests at y = 714 and travels 86: shown_ = 0 puts it at 800, just past the edge, and 0.5 at
// 757.
void FeedbackToast::place() {
  const QPoint rest = restingPosition();
  const int travel = height() + kBottomGap;
  move(rest.x(), rest.y() + static_cast<int>(std::lround((1 - shown_) * travel)));
}

// The position follows from the time elapsed in the phase, not from the number of ticks, so late
// or missed frames do not stretch the slide. After 250 of 500 ms, t is 0.5 and shown_ about 0.87.
void FeedbackToast::tick() {
  const double elapsed = static_cast<double>((kit::processClock().now() - start_).count());
  const double t = std::clamp(elapsed / kSlide.count(), 0.0, 1.0);
  // Sliding out runs the same curve backwards.
  shown_ = leaving_ ? easeOutCirc(1 - t) : easeOutCirc(t);
  place();
}

// Restarts the phase's time base, which tick() measures from, and schedules the next phase.
void FeedbackToast::enterPhase(Phase phase) {
  kit::Clock& clock = kit::processClock();
  start_ = clock.now();
  switch (phase) {
    case Phase::slidingIn:
      frames_ = clock.every(kFrame, [this] { tick(); });
      phase_ = clock.after(kSlide, [this] { enterPhase(Phase::resting); });
      break;
    case Phase::resting:
      // Frames come every 16 ms, so the last one may fall short of 500, at 496 for instance.
      // Setting shown_ to 1 puts the toast exactly at rest.
      frames_.cancel();
      shown_ = 1;
      place();
      phase_ = clock.after(kStay, [this] { enterPhase(Phase::slidingOut); });
      break;
    case Phase::slidingOut:
      // Makes tick() run the curve backwards, so the toast leaves slowly and speeds up.
      leaving_ = true;
      frames_ = clock.every(kFrame, [this] { tick(); });
      phase_ = clock.after(kSlide, [this] { enterPhase(Phase::gone); });
      break;
    case Phase::gone:
      frames_.cancel();
      shown_ = 0;
      hide();
      // Deletion waits for the event loop because this runs in a callback of the widget's own
      // timer. The slot is cleared now, so the finished toast is no longer reported as current.
      if (current() == this) {
        current() = nullptr;
      }
      deleteLater();
      break;
  }
}

// A resize in mid-slide keeps the progress in shown_ and only recomputes the position; the toast's
// width stays as it was built.
bool FeedbackToast::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void FeedbackToast::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The normal fill is black at 217 of 255, about 85 percent opaque.
  const QColor fill = type_ == FeedbackToastType::error ? tolm::TolmTheme::colorBg.bgErrorToast() : QColor(0, 0, 0, 217);
  painter.fillPath(shape, fill);
}

}  // namespace appui
