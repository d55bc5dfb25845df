// The few questions the utilities ask the phone-number library.
#pragma once

#include <QString>

#include <optional>
#include <set>

namespace apputil::phone {

bool isValidMobile(const QString& number, const QString& isoCode);

struct ParsedNumber {
  int countryCode = 0;
  QString nationalNumber;
};
// An international number ("+..."); none when the library refuses it.
std::optional<ParsedNumber> parseInternational(const QString& text);

// Every dialling code the library knows, without "+".
const std::set<QString>& knownCountryCodes();
// Whether the library knows the region ("CN", "US"...).
bool isKnownRegion(const QString& isoCode);

}  // namespace apputil::phone
