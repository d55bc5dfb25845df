#pragma once

#include <QString>

#include "app/kit/controller.h"
#include "app/kit/observable.h"
#include "app/shared/common/storage/connection_history_manager.h"

namespace app {

// The manager the application talks to, for the screens; registered once among
// the manager models and found by type.
class YarvManager : public kit::Controller {
  // Made first: currentAddress starts from it.
  ConnectionHistoryManager history_;

 public:
  // Starts at the last joined manager, else the built-in default.
  YarvManager();

  kit::Observable<QString> currentAddress;

  // Records a successful join: the (migrated) address becomes current, last and
  // newest in the history. False when recording failed.
  bool joinManager(const QString& address);

  ConnectionHistoryManager& history() { return history_; }
};

}  // namespace app
