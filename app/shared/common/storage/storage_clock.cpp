#include "app/shared/common/storage/storage_clock.h"

namespace app {

QDateTime storageWallNowUtc() { return QDateTime::currentDateTimeUtc(); }

}  // namespace app
