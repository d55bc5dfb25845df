/*
 * Looks up country names by a linear, case-sensitive search for the ISO code, with a fallback
 * where no row matches.
 */
#include "app/shared/common/country_code/country_names.h"

#include "app/shared/common/country_code/country_code_entity.h"

namespace app {
namespace {

const SupportedCountry* find(const QString& isoCode) {
  for (const SupportedCountry& row : isoCodeToPhoneCode()) {
    if (isoCode == QLatin1String(row.isoCode)) {
      // The table is a static that is never changed, so the pointer stays valid after return.
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

QString CountryNames::getEnName(const QString& isoCode) {
  const SupportedCountry* row = find(isoCode);
  return row ? QString::fromUtf8(row->nameEn) : isoCode;
}

QString CountryNames::getCnName(const QString& isoCode) {
  const SupportedCountry* row = find(isoCode);
  return row ? QString::fromUtf8(row->nameCn) : isoCode;
}

QString CountryNames::getPinyin(const QString& isoCode) {
  const SupportedCountry* row = find(isoCode);
  // An unknown code falls through twice: "FR" has no row here, getCnName finds none either, and
  // the result is "FR".
  return row ? QString::fromUtf8(row->pinyin) : getCnName(isoCode);
}

}  // namespace app
