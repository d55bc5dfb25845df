#pragma once

#include <QString>
#include <QStringList>

#include "app/shared/common/country_code/country_code_entity.h"

namespace app {

// The manager's country-code setting: a mode ("all", "include", "exclude") and the
// dialling codes it names, with or without "+".
struct CountryCodeSetting {
  QString type;
  QStringList codes;
};

class CountryCodeManager {
 public:
  // One entity per supported country, in table order.
  static CountryCodeList getAllSupported();
  // The supported countries the manager's setting leaves, in table order; an
  // unknown mode keeps all of them.
  static CountryCodeList filterByConfig(const CountryCodeSetting& setting);
};

}  // namespace app
