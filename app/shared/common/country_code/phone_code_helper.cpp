/*
 * Picks the country a phone input starts with. The effective locale gives a region, the region is
 * matched against the supported countries, and when that fails the language mode decides between
 * China and the United States. Nothing is cached here, so each call works the answer out anew.
 */
#include "app/shared/common/country_code/phone_code_helper.h"

#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "platform/system_locale/system_locale.h"

namespace app {

QLocale PhoneCodeHelper::effectiveLocale() {
  if (i18n::translator().hasTables()) {
    return i18n::translator().locale();
  }
  return platform::systemLocaleProvider().systemLocale();
}

bool PhoneCodeHelper::isChineseMode() {
  const QString language = AppVersionStorage::getLanguage();
  if (language == QLatin1String("zh")) {
    return true;
  }
  // "system" follows the effective locale, so once translation tables are loaded the translator's
  // language counts, not the device's.
  return language == QLatin1String("system") &&
         QLocale::languageToCode(effectiveLocale().language()) == QLatin1String("zh");
}

QString PhoneCodeHelper::replaceDeprecatedRegion(const QString& region) {
  static const std::pair<const char*, const char*> kReplaced[] = {
      {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  for (const auto& [old, current] : kReplaced) {
    if (region == QLatin1String(old)) {
      return QString::fromLatin1(current);
    }
  }
  return region;
}

QString PhoneCodeHelper::regionOf(const QLocale& locale) {
  if (locale.territory() == QLocale::AnyTerritory) {
    // An empty region makes defaultFor skip the search and go straight to the fallback.
    return {};
  }
  return replaceDeprecatedRegion(QLocale::territoryToCode(locale.territory()));
}

// The mode matters only when the region finds no match: "HK" gives +852 either way, while "FR"
// gives +86 in Chinese mode and +1 otherwise.
CountryCodeEntity PhoneCodeHelper::defaultFor(const QString& region, bool chineseMode) {
  const CountryCodeList all = CountryCodeManager::getAllSupported();
  if (!region.isEmpty()) {
    for (const CountryCodeEntity& entity : all) {
      if (entity.isoCode == region) {
        return entity;
      }
    }
  }
  const QString fallback = chineseMode ? QStringLiteral("CN") : QStringLiteral("US");
  for (const CountryCodeEntity& entity : all) {
    if (entity.isoCode == fallback) {
      return entity;
    }
  }
  return {};
}

CountryCodeEntity PhoneCodeHelper::getDefaultCountryCodeEntity() {
  return defaultFor(regionOf(effectiveLocale()), isChineseMode());
}

QString PhoneCodeHelper::getCurrentPhoneCode() { return getDefaultCountryCodeEntity().dialCode; }

}  // namespace app
