// The production clock: steady time, UTC wall time, and one precise QTimer armed
// for the earliest deadline of the timer queue. Lives on the application's loop.
#pragma once

#include <memory>

#include "app/kit/clock.h"

class QTimer;

namespace kit {

class QtClock final : public Clock {
 public:
  QtClock();
  ~QtClock() override;

  MonoTime now() const override;
  MonoTime bootNow() const override;
  QDateTime wallNow() const override;

 protected:
  void scheduleChanged() override;

 private:
  void fireDue();
  void arm();

  std::unique_ptr<QTimer> timer_;
  bool firing_ = false;
};

}  // namespace kit
