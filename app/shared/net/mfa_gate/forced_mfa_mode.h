// Which forced-MFA step the manager asks of a signed-in account.
#pragma once

#include <QString>

#include <optional>

namespace app {

enum class ForcedMfaMode { setup, verify };

// "setup" or "verify", as kept in the store.
QString storedName(ForcedMfaMode mode);
// Nothing for any other text.
std::optional<ForcedMfaMode> forcedMfaModeFromStorage(const QString& stored);
// "ForcedMfaMode.setup".
QString toString(ForcedMfaMode mode);

}  // namespace app
