/*
 * Reads and writes a few keys through AppStorage::store() and keeps no state of its own, so each
 * call sees what the store holds at that moment. Values are checked on reading rather than on
 * writing: unknown or malformed ones turn into a default or into nothing.
 */
#include "app/shared/common/storage/app_version_storage.h"

#include <QJsonDocument>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "platform/system_locale/system_locale.h"

namespace app {

namespace keys = storage_keys;

QString AppVersionStorage::getLanguage() {
  const QString stored = AppStorage::store().text(keys::kSelectedLanguage).value_or(QString());
  if (stored == QLatin1String("zh") || stored == QLatin1String("en")) {
    return stored;
  }
  return QStringLiteral("system");
}

void AppVersionStorage::setLanguage(const QString& language) {
  // The absence of the key stands for "system", so getLanguage() needs no stored value to report
  // it. Other text is stored unchecked, and an unknown code reads back as "system".
  if (language == QLatin1String("system")) {
    AppStorage::store().remove(keys::kSelectedLanguage);
    return;
  }
  AppStorage::store().set(keys::kSelectedLanguage, language);
}

void AppVersionStorage::setPrivacyPolicyAccepted() { AppStorage::store().set(keys::kPrivacyPolicyAccepted, true); }

bool AppVersionStorage::isChineseLanguage(const QLocale& locale) {
  // QLocale already maps deprecated codes ("iw", "in") to their current ones.
  return QLocale::languageToCode(locale.language()).contains(QLatin1String("zh"));
}

QString AppVersionStorage::resolveWebLanguage() {
  const QString stored = getLanguage();
  // getLanguage() yields just "zh", "en" or "system", so what is returned here is already a web
  // language. A stored "fr" counts as "system", and on a French device the result is "en".
  if (stored != QLatin1String("system")) {
    return stored;
  }
  return isChineseLanguage(platform::systemLocaleProvider().systemLocale()) ? QStringLiteral("zh")
                                                                            : QStringLiteral("en");
}

std::optional<QJsonObject> AppVersionStorage::getFeedbackDeviceInfoSnapshot() {
  const QJsonValue stored = AppStorage::store().value(keys::kFeedbackDeviceInfoSnapshot);
  if (stored.isObject()) {
    return stored.toObject();
  }
  if (!stored.isString() || stored.toString().isEmpty()) {
    return std::nullopt;
  }
  // Text that fails to parse gives a null document, and a list such as "[1]" gives one that is not
  // an object; both end as nothing.
  const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8());
  if (!document.isObject()) {
    return std::nullopt;
  }
  return document.object();
}

void AppVersionStorage::setFeedbackDeviceInfoSnapshot(const QJsonObject& snapshot) {
  // Saved as a string, so the getter takes its parsing path for snapshots written here.
  AppStorage::store().set(keys::kFeedbackDeviceInfoSnapshot,
                          QString::fromUtf8(QJsonDocument(snapshot).toJson(QJsonDocument::Compact)));
}

void AppVersionStorage::clearFeedbackDeviceInfoSnapshot() {
  AppStorage::store().remove(keys::kFeedbackDeviceInfoSnapshot);
}

}  // namespace app
