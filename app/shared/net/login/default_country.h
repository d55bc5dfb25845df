#pragma once

// The country a phone input starts with on the sign-in screens.

#include <QString>
#include <optional>

#include "app/shared/common/country_code/country_code_entity.h"

namespace app {

// The region of the translations' current locale in its current form ("ZR" reads
// "CD"); else "CN" in Chinese mode and "US" otherwise.
QString defaultIsoCode();
// The rule itself, for a region (empty or none: no region).
QString defaultIsoCodeFor(const std::optional<QString>& region, bool chineseMode);

// The entry of `isoCode`, else the first; none for an empty list.
std::optional<CountryCodeEntity> findDefaultCountry(const CountryCodeList& list, const QString& isoCode);
std::optional<CountryCodeEntity> findDefaultCountry(const CountryCodeList& list);

// The default dial code without its "+" ("86").
QString defaultDialCode();

}  // namespace app
