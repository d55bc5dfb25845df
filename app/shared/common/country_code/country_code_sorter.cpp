/*
 * Orders a country list for display, by pinyin or by English name, on a copy that leaves the
 * caller's list untouched. The one-argument form first derives the order from the saved language
 * and, for "system", the device locale.
 */
#include "app/shared/common/country_code/country_code_sorter.h"

#include <QLocale>
#include <algorithm>

#include "app/shared/common/country_code/country_names.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "platform/system_locale/system_locale.h"

namespace app {

bool CountryCodeSorter::usesChineseOrder() {
  const QString language = AppVersionStorage::getLanguage();
  if (language == QLatin1String("zh")) {
    return true;
  }
  return language == QLatin1String("system") &&
         QLocale::languageToCode(platform::systemLocaleProvider().systemLocale().language()) == QLatin1String("zh");
}

CountryCodeList CountryCodeSorter::sortByLanguage(const CountryCodeList& list) {
  return sortByLanguage(list, usesChineseOrder());
}

CountryCodeList CountryCodeSorter::sortByLanguage(const CountryCodeList& list, bool chineseOrder) {
  CountryCodeList sorted = list;
  if (chineseOrder) {
    std::stable_sort(sorted.begin(), sorted.end(), [](const CountryCodeEntity& a, const CountryCodeEntity& b) {
      // Pinyin is looked up by ISO code, as the entity doesn't carry it. "aomen" sorts before
      // "jianada", so Macao comes ahead of Canada here, while the English order puts Canada first.
      const int byPinyin = QString::compare(CountryNames::getPinyin(a.isoCode), CountryNames::getPinyin(b.isoCode));
      return byPinyin != 0 ? byPinyin < 0 : QString::compare(a.nameCn, b.nameCn) < 0;
    });
  } else {
    // Stable, so entries with equal names keep their input order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CountryCodeEntity& a, const CountryCodeEntity& b) {
      return QString::compare(a.nameEn, b.nameEn) < 0;
    });
  }
  return sorted;
}

}  // namespace app
