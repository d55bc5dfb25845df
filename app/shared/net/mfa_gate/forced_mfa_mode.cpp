/*
 * Converts the two modes to their stored text and back, so storedName and forcedMfaModeFromStorage
 * must change together.
 */
#include "app/shared/net/mfa_gate/forced_mfa_mode.h"

namespace app {

QString storedName(ForcedMfaMode mode) {
  return mode == ForcedMfaMode::setup ? QStringLiteral("setup") : QStringLiteral("verify");
}

// The match is exact and case-sensitive: "Setup" gives nothing.
std::optional<ForcedMfaMode> forcedMfaModeFromStorage(const QString& stored) {
  if (stored == QLatin1String("setup")) return ForcedMfaMode::setup;
  if (stored == QLatin1String("verify")) return ForcedMfaMode::verify;
  return std::nullopt;
}

QString toString(ForcedMfaMode mode) { return QStringLiteral("ForcedMfaMode.") + storedName(mode); }

}  // namespace app
