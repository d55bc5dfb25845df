/*
 * Stores the attribution record and the platform word under two separate keys of the application's
 * store. write() fills both and stamps the record with the time. read() checks that stamp and
 * removes a record that fails, but leaves the platform word, which readForRegistration() then
 * falls back on.
 */
#include "app/shared/common/storage/registration_attribution_storage.h"

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_clock.h"
#include "app/shared/common/storage/storage_keys.h"

namespace app {

namespace keys = storage_keys;

namespace {
// 604800 seconds.
constexpr qint64 kValiditySeconds = 7LL * 24 * 60 * 60;
const QString kCapturedAt = QStringLiteral("captured_at");
}  // namespace

void RegistrationAttributionStorage::write(const RegistrationAttribution& record) {
  setCurrentPlatform(record.platform);
  QJsonObject stored = record.toJson();
  // Must stay in the format that read() parses; a stamp that cannot be parsed makes read() discard
  // the record.
  stored.insert(kCapturedAt, storageWallNowUtc().toUTC().toString(Qt::ISODateWithMs));
  AppStorage::store().set(keys::kRegistrationAttribution, stored);
}

std::optional<RegistrationAttribution> RegistrationAttributionStorage::read() {
  const auto stored = AppStorage::store().object(keys::kRegistrationAttribution);
  if (!stored) {
    return std::nullopt;
  }
  const QJsonValue capturedAt = stored->value(kCapturedAt);
  if (capturedAt.isString()) {
    const QDateTime when = QDateTime::fromString(capturedAt.toString(), Qt::ISODateWithMs);
    if (when.isValid() && isWithinValidityPeriod(when)) {
      return RegistrationAttribution::fromJson(*stored);
    }
  }
  clear();
  return std::nullopt;
}

std::optional<RegistrationAttribution> RegistrationAttributionStorage::readForRegistration() {
  if (auto record = read()) {
    return record;
  }
  // Empty when the key is absent or holds no text; setCurrentPlatform() itself stores at least
  // "portal".
  const QString platform = AppStorage::store().text(keys::kRegistrationCurrentPlatform).value_or(QString());
  if (platform.isEmpty()) {
    return std::nullopt;
  }
  RegistrationAttribution record;
  record.platform = AttributionPlatform::normalize(platform);
  return record;
}

bool RegistrationAttributionStorage::isWithinValidityPeriod(const QDateTime& capturedAt) {
  // A record captured on 1 March at 10:00:00.000 UTC is valid up to 09:59:59.999 on 8 March.
  return storageWallNowUtc().toUTC() < capturedAt.toUTC().addSecs(kValiditySeconds);
}

void RegistrationAttributionStorage::clear() { AppStorage::store().remove(keys::kRegistrationAttribution); }

void RegistrationAttributionStorage::setCurrentPlatform(const QString& platform) {
  AppStorage::store().set(keys::kRegistrationCurrentPlatform, AttributionPlatform::normalize(platform));
}

}  // namespace app
