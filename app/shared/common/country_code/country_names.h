#pragma once

#include <QString>

namespace app {

// Names of the supported countries by ISO code.
class CountryNames {
 public:
  // The table's name, or the code itself for a country outside the table.
  static QString getEnName(const QString& isoCode);
  static QString getCnName(const QString& isoCode);
  // The pinyin of the Chinese name; the Chinese name when the table has none.
  static QString getPinyin(const QString& isoCode);
};

}  // namespace app
