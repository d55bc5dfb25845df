#pragma once

#include <QString>
#include <optional>

#include "app/shared/common/country_code/country_code_entity.h"

namespace app::country_picker {

// "zh" or "en": the saved language, or for "system" whether the device's language
// code contains "zh".
QString effectiveLanguage();

// The entry with the same ISO and dial code, else the first with the same ISO code.
std::optional<CountryCodeEntity> resolveIn(const CountryCodeList& list, const CountryCodeEntity& entity);

// Equal length and, pair by pair, equal in all four fields; two missing lists are equal.
bool sameLists(const std::optional<CountryCodeList>& a, const std::optional<CountryCodeList>& b);

// The list without later entries of an ISO and dial code seen before.
CountryCodeList withoutDuplicates(const CountryCodeList& list);

// The given list, or all supported countries sorted for the language when it is empty.
CountryCodeList listInUse(const std::optional<CountryCodeList>& given);

// What a new set of properties does to the selection.
struct Update {
  bool listChanged = false;
  bool rebuild = false;
  bool fellBack = false;
  CountryCodeEntity selection;
};
Update update(const std::optional<CountryCodeList>& oldCodes, const std::optional<CountryCodeList>& newCodes,
              const std::optional<CountryCodeEntity>& oldSelected,
              const std::optional<CountryCodeEntity>& newSelected, const CountryCodeEntity& current);

// The first selection: the given country resolved in the list, else the default one.
CountryCodeEntity initialSelection(const CountryCodeList& list, const std::optional<CountryCodeEntity>& selected);

}  // namespace app::country_picker
