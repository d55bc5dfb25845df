/*
 * Turns the country table into entities and filters them by dialling code, comparing without the
 * plus on both sides.
 */
#include "app/shared/common/country_code/country_code_manager.h"

#include <QSet>

namespace app {

CountryCodeList CountryCodeManager::getAllSupported() {
  CountryCodeList all;
  for (const SupportedCountry& row : isoCodeToPhoneCode()) {
    all.push_back({QString::fromLatin1(row.dialCode), QString::fromLatin1(row.isoCode), QString::fromUtf8(row.nameCn),
                   QString::fromUtf8(row.nameEn)});
  }
  return all;
}

CountryCodeList CountryCodeManager::filterByConfig(const CountryCodeSetting& setting) {
  const QString mode = setting.type.toLower();
  const bool include = mode == QLatin1String("include");
  const bool exclude = mode == QLatin1String("exclude");
  CountryCodeList all = getAllSupported();
  // The mode was lowercased above, so "Include" works too; "all" also leaves through here.
  if (!include && !exclude) {
    return all;
  }
  QSet<QString> listed;
  for (const QString& code : setting.codes) {
    listed.insert(dialCodeDigits(code));
  }
  CountryCodeList kept;
  for (CountryCodeEntity& entity : all) {
    // One test serves both modes. With "1" listed, include keeps just US and CA, and exclude drops
    // just those two. An empty list keeps nothing under include and everything under exclude.
    if (listed.contains(dialCodeDigits(entity.dialCode)) == include) {
      kept.push_back(std::move(entity));
    }
  }
  return kept;
}

}  // namespace app
