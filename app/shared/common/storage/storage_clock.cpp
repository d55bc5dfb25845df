/*
 * Takes the storage code's wall time from the process-wide clock.
 */
#include "app/shared/common/storage/storage_clock.h"

#include "app/kit/clock.h"

namespace app {

QDateTime storageWallNowUtc() { return kit::processClock().wallNow(); }

}  // namespace app
