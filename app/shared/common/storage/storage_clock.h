#pragma once

#include <QDateTime>

namespace app {

// Wall time for the storage classes, from the application's clock (virtual in tests).
QDateTime storageWallNowUtc();

}  // namespace app
