/*
 * Holds the fixed table of supported countries and reduces dialling codes to a comparable form.
 */
#include "app/shared/common/country_code/country_code_entity.h"

namespace app {

QString dialCodeDigits(QStringView dialCode) {
  // Only one leading plus goes: "+852" becomes "852", and "852" stays as it is.
  if (dialCode.startsWith(u'+')) {
    dialCode = dialCode.mid(1);
  }
  return dialCode.toString();
}

const std::vector<SupportedCountry>& isoCodeToPhoneCode() {
  // US and CA share "+1", so only the ISO code identifies a row.
  static const std::vector<SupportedCountry> table{
      {"US", "+1", "United States", "美国", "meiguo"},
      {"CA", "+1", "Canada", "加拿大", "jianada"},
      {"CN", "+86", "China", "中国", "zhongguo"},
      {"HK", "+852", "Hong Kong", "香港", "xianggang"},
      {"MO", "+853", "Macao", "澳门", "aomen"},
      {"TW", "+886", "Taiwan", "台湾", "taiwan"},
      {"JP", "+81", "Japan", "日本", "riben"},
  };
  return table;
}

}  // namespace app
