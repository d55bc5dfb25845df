/*
 * Counts down to a fixed end time and publishes the state through three observables. Starting
 * stores the end time, and a one-second timer then works out the remaining seconds from the clock.
 * When none are left, the stop path cancels the timer and puts the idle values back.
 */
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"

namespace app {

void CountDownTimerManager::startCountdown(int seconds) {
  if (isCounting.value()) {
    return;
  }
  hasStarted.set(true);
  isCounting.set(true);
  endTime_ = clock_->wallNow().addSecs(seconds);
  updateRemaining();
  // The first update may already have ended the countdown: with seconds = 0 nothing is left, and a
  // timer started now would tick with no end time.
  if (isCounting.value()) {
    timer_ = clock_->every(std::chrono::seconds(1), [this] { updateRemaining(); });
  }
}

void CountDownTimerManager::updateRemaining() {
  if (!endTime_) {
    return;
  }
  // Whole seconds, the fraction dropped: a 60 s countdown shows 59 first.
  const qint64 leftMs = clock_->wallNow().msecsTo(*endTime_);
  const qint64 left = leftMs / 1000;
  if (left > 0) {
    remainingSeconds.set(static_cast<int>(left));
  } else {
    stopCountdown();
  }
}

void CountDownTimerManager::stopCountdown() {
  timer_.cancel();
  endTime_.reset();
  remainingSeconds.set(kIdleSeconds);
  // hasStarted stays true, so resendButtonText() keeps the counting text without seconds; only
  // reset() brings the initial text back.
  isCounting.set(false);
}

void CountDownTimerManager::reset() {
  stopCountdown();
  hasStarted.set(false);
}

QString CountDownTimerManager::withSeconds(const QString& text, int seconds) {
  return text + QStringLiteral(" (") + QString::number(seconds) + u')';
}

QString CountDownTimerManager::resendButtonText(const QString& countingText, const QString& initialText) const {
  if (isCounting.value() && shouldShowSeconds()) {
    return withSeconds(countingText, remainingSeconds.value());
  }
  return hasStarted.value() ? countingText : initialText;
}

}  // namespace app
