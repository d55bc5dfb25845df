// The connected time, always worked out from the connected-at time and the wall
// clock (never counted up), refreshed each second on the kit's clock and at once
// when the application comes back to the front.
#pragma once

#include <QLabel>

#include <cstdint>
#include <functional>

#include "app/kit/clock.h"
#include "app/kit/subscription.h"

namespace connection {

class StopwatchWidget final : public QLabel {
 public:
  // `connectedAtMs` answers the connected-at time in epoch milliseconds (0: none).
  StopwatchWidget(bool isRunning, std::function<int64_t()> connectedAtMs, QWidget* parent = nullptr);
  ~StopwatchWidget() override;

  void setRunning(bool running);
  bool isRunning() const { return running_; }
  void syncNow();
  const QString& elapsedText() const { return elapsed_; }
  bool timerActive() const { return timer_.isActive(); }

 private:
  void startTimer();
  void show(const QString& text);

  bool running_;
  std::function<int64_t()> connectedAtMs_;
  QString elapsed_ = QStringLiteral("00:00:00");
  kit::Timer timer_;
  kit::Subscription lifecycle_;
};

}  // namespace connection
