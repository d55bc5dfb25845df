/*
 * Defines the log category used by the storage code.
 */
#include "app/shared/common/storage/storage_log.h"

namespace app {

Q_LOGGING_CATEGORY(lcStorage, "orbelan.storage")

}  // namespace app
