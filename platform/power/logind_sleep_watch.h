/*
 * Receives logind's sleep signal in a QObject slot and passes it to the SleepWatch callback.
 */
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

#include "platform/power/sleep_watch.h"

namespace platform {

class LogindSleepWatch final : public QObject, public SleepWatch {
  Q_OBJECT

 public:
  LogindSleepWatch();
  ~LogindSleepWatch() override;

  std::optional<SleepWatchError> start(std::function<void(bool sleeping)> onChange) override;

 private slots:
  void prepareForSleep(bool sleeping);

 private:
  // Empty on the system bus; otherwise the key under which Qt holds the private connection.
  QString connectionName_;
  bool privateBus_ = false;
  bool subscribed_ = false;
  std::function<void(bool)> onChange_;
};

}  // namespace platform
