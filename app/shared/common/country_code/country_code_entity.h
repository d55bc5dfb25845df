#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace app {

// One country of the phone inputs: its dialling code ("+86"), its ISO 3166-1
// alpha-2 code ("CN") and its names.
struct CountryCodeEntity {
  QString dialCode;
  QString isoCode;
  QString nameCn;
  QString nameEn;

  friend bool operator==(const CountryCodeEntity&, const CountryCodeEntity&) = default;
};

using CountryCodeList = std::vector<CountryCodeEntity>;

// "+852" and "852" name the same code.
QString dialCodeDigits(QStringView dialCode);

// One supported country: the table row, in table order.
struct SupportedCountry {
  const char* isoCode;
  const char* dialCode;
  const char* nameEn;
  const char* nameCn;
  const char* pinyin;
};

// The supported countries, in the order the phone inputs list them by default.
const std::vector<SupportedCountry>& isoCodeToPhoneCode();

}  // namespace app
