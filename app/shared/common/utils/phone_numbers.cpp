/*
 * Wraps libphonenumber behind Qt strings. Every query goes through util(), which sets up the
 * library's shared instance on first use. The sets of dialling codes and regions are converted
 * once and then reused, while isValidMobile asks for the regions at each call.
 */
#include "app/shared/common/utils/phone_numbers.h"

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <set>
#include <string>

namespace apputil::phone {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

const PhoneNumberUtil& util() {
  static const PhoneNumberUtil* instance = [] {
    PhoneNumberUtil* shared = PhoneNumberUtil::GetInstance();
    // The library logs refused input to stderr; a refusal is an answer here.
    shared->SetLogger(new i18n::phonenumbers::NullLogger());
    // The logger is replaced inside the static initialiser, so it happens once and before the
    // first query made here.
    return shared;
  }();
  return *instance;
}

}  // namespace

bool isValidMobile(const QString& number, const QString& isoCode) {
  std::set<std::string> regions;
  util().GetSupportedRegions(&regions);
  // The library's region codes are upper case, so " us " is read as "US".
  std::string region = isoCode.trimmed().toUpper().toStdString();
  if (!regions.contains(region)) {
    region = "CN";
  }
  PhoneNumber parsed;
  // The region only supplies the country for numbers written without "+".
  if (util().Parse(number.toStdString(), region, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) {
    return false;
  }
  // A "+1" number with region "CN" parses well but is refused here, as it belongs to another
  // country.
  if (!util().IsValidNumberForRegion(parsed, region)) {
    return false;
  }
  const auto type = util().GetNumberType(parsed);
  // In some regions, such as the US, the number alone does not tell mobile from fixed line, so the
  // combined type is accepted.
  return type == PhoneNumberUtil::MOBILE || type == PhoneNumberUtil::FIXED_LINE_OR_MOBILE;
}

std::optional<ParsedNumber> parseInternational(const QString& text) {
  PhoneNumber parsed;
  // "ZZ" is the library's unknown region: with no default country, a number without an
  // international prefix is refused.
  if (util().Parse(text.toStdString(), "ZZ", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) {
    return std::nullopt;
  }
  // This form keeps leading zeros that belong to the number, which the integer field of
  // PhoneNumber cannot hold.
  std::string national;
  util().GetNationalSignificantNumber(parsed, &national);
  return ParsedNumber{parsed.country_code(), QString::fromStdString(national)};
}

const std::set<QString>& knownCountryCodes() {
  static const std::set<QString> codes = [] {
    std::set<int> calling;
    util().GetSupportedCallingCodes(&calling);
    std::set<QString> texts;
    for (int code : calling) texts.insert(QString::number(code));
    return texts;
  }();
  return codes;
}

bool isKnownRegion(const QString& isoCode) {
  static const std::set<QString> regions = [] {
    std::set<std::string> known;
    util().GetSupportedRegions(&known);
    std::set<QString> texts;
    for (const auto& region : known) texts.insert(QString::fromStdString(region));
    return texts;
  }();
  return regions.contains(isoCode.trimmed().toUpper());
}

}  // namespace apputil::phone
