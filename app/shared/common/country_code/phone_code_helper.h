#pragma once

#include <QLocale>
#include <QString>

#include "app/shared/common/country_code/country_code_entity.h"

namespace app {

// The country a phone input starts with, from the locale the app shows.
class PhoneCodeHelper {
 public:
  // The translations' locale once the tables are loaded, else the device's.
  static QLocale effectiveLocale();
  // The saved language is "zh", or "system" with an effective language of exactly "zh".
  static bool isChineseMode();

  static CountryCodeEntity getDefaultCountryCodeEntity();
  static QString getCurrentPhoneCode();

  // The rule itself: the supported country of `region`, else CN in Chinese mode and
  // US otherwise.
  static CountryCodeEntity defaultFor(const QString& region, bool chineseMode);
  // The locale's two-letter region with deprecated codes replaced (BU -> MM, ...);
  // empty when the locale names none.
  static QString regionOf(const QLocale& locale);
  static QString replaceDeprecatedRegion(const QString& region);
};

}  // namespace app
