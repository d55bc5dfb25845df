#pragma once

#include <QString>

#include "app/shared/common/country_code/country_code_entity.h"

namespace app {

class CountryCodeSorter {
 public:
  // A sorted copy: by pinyin (then Chinese name) when the app shows Chinese, else by
  // English name; both compared by character codes.
  static CountryCodeList sortByLanguage(const CountryCodeList& list);
  static CountryCodeList sortByLanguage(const CountryCodeList& list, bool chineseOrder);
  // Chinese order: the saved language is "zh", or "system" on a device whose
  // language code is exactly "zh".
  static bool usesChineseOrder();
};

}  // namespace app
