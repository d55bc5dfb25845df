#pragma once

#include <QDateTime>
#include <optional>

#include "app/shared/common/storage/registration_attribution.h"

namespace app {

// Keeps the sign-up attribution of the last open-app link (valid 7 days) and the
// platform word of this installation.
class RegistrationAttributionStorage {
 public:
  // Stores the record's platform, then the record with its capture time (now, UTC).
  static void write(const RegistrationAttribution& record);
  // The stored record while it is valid; an expired or undated record is removed.
  static std::optional<RegistrationAttribution> read();
  // read(), else a record holding only the installation's platform, else nothing.
  static std::optional<RegistrationAttribution> readForRegistration();
  // Now is strictly before `capturedAt` + 7 days.
  static bool isWithinValidityPeriod(const QDateTime& capturedAt);
  static void clear();
  static void setCurrentPlatform(const QString& platform);
};

}  // namespace app
