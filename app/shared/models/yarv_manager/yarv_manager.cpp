#include "app/shared/models/yarv_manager/yarv_manager.h"

#include <exception>

namespace app {

YarvManager::YarvManager() : currentAddress(history_.getLastConnection()) {}

bool YarvManager::joinManager(const QString& address) {
  try {
    const QString migrated = ConnectionHistoryManager::migrateLegacyAddress(address);
    currentAddress.set(migrated);
    history_.addLastConnection(migrated);
    history_.addConnection(migrated);
    return true;
  } catch (const std::exception&) {
    // A listener of currentAddress may throw; the join is then not recorded.
    return false;
  }
}

}  // namespace app
