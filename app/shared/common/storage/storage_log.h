#pragma once

#include <QLoggingCategory>

namespace app {

// Log lines of the local storage (the application log picks them up by category).
Q_DECLARE_LOGGING_CATEGORY(lcStorage)

}  // namespace app
