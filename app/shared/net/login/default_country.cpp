/*
 * Picks the starting country for a phone input: the locale's region gives an ISO code, and that
 * code selects an entry from the country list.
 */
#include "app/shared/net/login/default_country.h"

#include "app/shared/common/country_code/phone_code_helper.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/net/login/login_texts.h"

namespace app {

QString defaultIsoCodeFor(const std::optional<QString>& region, bool chineseMode) {
  if (region && !region->isEmpty()) {
    // Upper case comes first, so "zr" is looked up as "ZR" and becomes "CD".
    return PhoneCodeHelper::replaceDeprecatedRegion(region->toUpper());
  }
  return chineseMode ? QStringLiteral("CN") : QStringLiteral("US");
}

QString defaultIsoCode() {
  std::optional<QString> region;
  // Without tables the region stays unset and the Chinese-mode rule decides.
  if (i18n::translator().hasTables()) {
    region = PhoneCodeHelper::regionOf(i18n::translator().locale());
  }
  return defaultIsoCodeFor(region, loginTextsChineseMode());
}

std::optional<CountryCodeEntity> findDefaultCountry(const CountryCodeList& list, const QString& isoCode) {
  if (list.empty()) {
    return std::nullopt;
  }
  for (const CountryCodeEntity& entry : list) {
    // The match is case-sensitive, so list entries need upper-case codes.
    if (entry.isoCode == isoCode) {
      return entry;
    }
  }
  return list.front();
}

std::optional<CountryCodeEntity> findDefaultCountry(const CountryCodeList& list) {
  return findDefaultCountry(list, defaultIsoCode());
}

// Read from PhoneCodeHelper, not from the ISO rule above.
QString defaultDialCode() { return PhoneCodeHelper::getCurrentPhoneCode().mid(1); }

}  // namespace app
