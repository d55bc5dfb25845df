// Feedback toasts: one short message at a time at the bottom of the window, in a
// normal or an error style. A toast slides in over 500 ms, stays 1500 ms and slides
// out over 500 ms, all on the kit's clock; the next toast replaces the current one.
#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

#include "app/kit/clock.h"

class QLabel;

namespace appui {

enum class FeedbackToastType { normal, error };

// Width of a toast for a message that measures `measuredWidth` on one line, and
// whether its text is centred (it wraps and is left-aligned when it does not fit).
struct ToastGeometry {
  int width = 0;
  bool centered = true;
};
ToastGeometry toastGeometry(double measuredWidth);

// Where feedback toasts go in place of the window (tests record them). It gets the
// message as the caller gave it, before translation.
class FeedbackToastSink {
 public:
  virtual ~FeedbackToastSink() = default;
  virtual void showFeedbackToast(const QString& message, FeedbackToastType type,
                                 const std::optional<QString>& semanticsIdentifier) = 0;
};
// Not owned; null puts toasts back on the window.
void setFeedbackToastSink(FeedbackToastSink* sink);
FeedbackToastSink* feedbackToastSink();

QString feedbackToastMessageSemanticsIdentifier(const QString& identifier);

// A message that is empty after trimming shows nothing; otherwise it is shown as
// given (translated when it is a key).
void showFeedbackToast(const QString& message, FeedbackToastType type = FeedbackToastType::normal,
                       const std::optional<QString>& semanticsIdentifier = std::nullopt);
void showFeedbackErrorToast(const QString& message, const std::optional<QString>& semanticsIdentifier = std::nullopt);
void showFeedbackNormalToast(const QString& message, const std::optional<QString>& semanticsIdentifier = std::nullopt);
// A normal toast when `success` is exactly true, an error toast otherwise.
void showFeedbackResToast(const QString& message, const QVariant& success,
                          const std::optional<QString>& semanticsIdentifier = std::nullopt);

class FeedbackToast;
// The toast on screen, or null.
FeedbackToast* currentFeedbackToast();

class FeedbackToast final : public QWidget {
 public:
  static constexpr kit::Duration kSlide{500};
  static constexpr kit::Duration kStay{1500};
  static constexpr int kBottomGap = 42;
  static constexpr kit::Duration kFrame{16};

  FeedbackToast(QWidget* window, const QString& message, FeedbackToastType type,
                const std::optional<QString>& semanticsIdentifier);
  ~FeedbackToast() override;

  FeedbackToastType type() const { return type_; }
  QLabel* label() const { return label_; }
  bool centered() const { return centered_; }
  // Where the toast rests once it has slid in.
  QPoint restingPosition() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class Phase { slidingIn, resting, slidingOut, gone };
  void tick();
  void enterPhase(Phase phase);
  void place();

  FeedbackToastType type_;
  QLabel* label_ = nullptr;
  bool centered_ = true;
  kit::MonoTime start_;
  kit::Timer frames_;
  kit::Timer phase_;
  double shown_ = 0;  // 0 hidden below the edge, 1 resting
  bool leaving_ = false;
};

}  // namespace appui
