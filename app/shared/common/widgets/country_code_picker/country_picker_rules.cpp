/*
 * Decides which list and which country a picker works with, apart from its widgets. Two entries
 * count as the same country when the ISO code and the result of dialCodeDigits agree; resolveIn
 * and withoutDuplicates share this rule. update builds on the other functions to turn old and new
 * properties into the next selection.
 */
#include "app/shared/common/widgets/country_code_picker/country_picker_rules.h"

#include <QLocale>

#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/common/country_code/country_code_sorter.h"
#include "app/shared/common/country_code/phone_code_helper.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "platform/system_locale/system_locale.h"

namespace app::country_picker {

QString effectiveLanguage() {
  const QString saved = AppVersionStorage::getLanguage();
  if (saved != QLatin1String("system")) {
    return saved;
  }
  const QString code = QLocale::languageToCode(platform::systemLocaleProvider().systemLocale().language());
  return code.contains(QLatin1String("zh")) ? QStringLiteral("zh") : QStringLiteral("en");
}

std::optional<CountryCodeEntity> resolveIn(const CountryCodeList& list, const CountryCodeEntity& entity) {
  for (const CountryCodeEntity& candidate : list) {
    if (candidate.isoCode == entity.isoCode && dialCodeDigits(candidate.dialCode) == dialCodeDigits(entity.dialCode)) {
      return candidate;
    }
  }
  // Runs only after the whole list has been tried for an exact match, so a later exact entry wins
  // over an earlier one that shares just the ISO code.
  for (const CountryCodeEntity& candidate : list) {
    if (candidate.isoCode == entity.isoCode) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool sameLists(const std::optional<CountryCodeList>& a, const std::optional<CountryCodeList>& b) {
  if (!a || !b) {
    // A missing list and an empty one differ here, although listInUse treats them alike.
    return !a && !b;
  }
  return *a == *b;
}

CountryCodeList withoutDuplicates(const CountryCodeList& list) {
  CountryCodeList kept;
  for (const CountryCodeEntity& entity : list) {
    bool seen = false;
    for (const CountryCodeEntity& earlier : kept) {
      seen = seen || (earlier.isoCode == entity.isoCode &&
                      dialCodeDigits(earlier.dialCode) == dialCodeDigits(entity.dialCode));
    }
    // The first occurrence stays and the order is kept.
    if (!seen) {
      kept.push_back(entity);
    }
  }
  return kept;
}

CountryCodeList listInUse(const std::optional<CountryCodeList>& given) {
  if (given && !given->empty()) {
    return *given;
  }
  return CountryCodeSorter::sortByLanguage(CountryCodeManager::getAllSupported());
}

CountryCodeEntity initialSelection(const CountryCodeList& list, const std::optional<CountryCodeEntity>& selected) {
  if (selected) {
    if (auto resolved = resolveIn(list, *selected)) {
      return *resolved;
    }
  }
  // The default is not looked up in the list, so it may be absent from it.
  return PhoneCodeHelper::getDefaultCountryCodeEntity();
}

Update update(const std::optional<CountryCodeList>& oldCodes, const std::optional<CountryCodeList>& newCodes,
              const std::optional<CountryCodeEntity>& oldSelected,
              const std::optional<CountryCodeEntity>& newSelected, const CountryCodeEntity& current) {
  Update result;
  result.listChanged = !sameLists(oldCodes, newCodes);
  const CountryCodeList list = listInUse(newCodes);
  const bool selectedChanged = oldSelected.has_value() != newSelected.has_value() ||
                               (oldSelected && newSelected && *oldSelected != *newSelected);
  std::optional<CountryCodeEntity> candidate = current;
  if (result.listChanged) {
    // Becomes empty when the new list no longer has the current ISO code.
    candidate = resolveIn(list, current);
  }
  if (newSelected) {
    if (auto resolved = resolveIn(list, *newSelected)) {
      // A given country that did not change leaves a valid choice alone: with US still given and
      // FR picked by the user, FR stays.
      if (selectedChanged || !candidate || !resolveIn(list, *candidate)) {
        candidate = resolved;
      }
    }
  }
  if (!candidate || !resolveIn(list, *candidate)) {
    candidate = PhoneCodeHelper::getDefaultCountryCodeEntity();
    result.fellBack = true;
  }
  result.selection = *candidate;
  // A changed property that resolves to the current country needs no rebuild by itself.
  result.rebuild = result.listChanged || (selectedChanged && *candidate != current) || result.fellBack;
  return result;
}

}  // namespace app::country_picker
