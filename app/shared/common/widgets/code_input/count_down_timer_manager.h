#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/observable.h"

namespace app {

// The wait before a code may be requested again. The count follows the wall clock,
// so late ticks or a hidden window do not slow it.
class CountDownTimerManager {
 public:
  static constexpr int kIdleSeconds = 60;

  explicit CountDownTimerManager(kit::Clock& clock = kit::processClock()) : clock_(&clock) {}
  ~CountDownTimerManager() { dispose(); }

  kit::Observable<bool> isCounting{false};
  kit::Observable<int> remainingSeconds{kIdleSeconds};
  kit::Observable<bool> hasStarted{false};

  // Does nothing while a countdown runs.
  void startCountdown(int seconds);
  void stopCountdown();
  void reset();
  void dispose() { timer_.cancel(); }

  const std::optional<QDateTime>& endTime() const { return endTime_; }
  bool shouldShowSeconds() const { return remainingSeconds.value() <= kIdleSeconds; }
  QString resendButtonText(const QString& countingText, const QString& initialText) const;
  static QString withSeconds(const QString& text, int seconds);

 private:
  void updateRemaining();

  kit::Clock* clock_;
  kit::Timer timer_;
  std::optional<QDateTime> endTime_;
};

}  // namespace app
