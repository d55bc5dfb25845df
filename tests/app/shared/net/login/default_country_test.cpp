/*
 * Checks how a default country for phone numbers is found: a locale gives an ISO code, the code
 * picks an entry from a country list, and a dial code is derived separately. The first two tests
 * pass their input directly, while the last sets the global locale through LoginLanguage.
 */
#include <gtest/gtest.h>

#include "app/shared/common/country_code/phone_code_helper.h"
#include "app/shared/net/login/default_country.h"
#include "tests/app/shared/net/login/login_language.h"

namespace app {
namespace {

using testing::LoginLanguage;

CountryCodeEntity entry(const char* iso, const char* dial) {
  // The entity takes the dial code before the ISO code, the reverse of this helper's parameters.
  return CountryCodeEntity{QString::fromLatin1(dial), QString::fromLatin1(iso), {}, {}};
}

TEST(DefaultCountry, IsoCodeFromRegionOrLanguage) {
  EXPECT_EQ(defaultIsoCodeFor(QStringLiteral("DE"), true), QStringLiteral("DE"));
  // Withdrawn region codes are replaced by their successors: ZR becomes CD and BU becomes MM.
  EXPECT_EQ(defaultIsoCodeFor(QStringLiteral("ZR"), false), QStringLiteral("CD"));
  EXPECT_EQ(defaultIsoCodeFor(QStringLiteral("BU"), false), QStringLiteral("MM"));
  // The flag matters only without a region, null or absent: true gives CN and false gives US.
  EXPECT_EQ(defaultIsoCodeFor(QString(), true), QStringLiteral("CN"));
  EXPECT_EQ(defaultIsoCodeFor(std::nullopt, false), QStringLiteral("US"));
}

TEST(DefaultCountry, FindsTheLocaleCountryElseTheFirst) {
  const CountryCodeList list = {entry("US", "+1"), entry("CD", "+243"), entry("CN", "+86")};
  EXPECT_EQ(findDefaultCountry(list, defaultIsoCodeFor(QStringLiteral("ZR"), false)), list[1]);
  // An unlisted country falls back to the first entry, but an empty list has none to give.
  EXPECT_EQ(findDefaultCountry(list, QStringLiteral("FR")), list[0]);
  EXPECT_EQ(findDefaultCountry({}, QStringLiteral("CN")), std::nullopt);
}

TEST(DefaultCountry, FollowsTheTranslationsLocale) {
  const CountryCodeList list = {entry("US", "+1"), entry("DE", "+49"), entry("CN", "+86")};
  {
    LoginLanguage language(QStringLiteral("system"), QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(defaultIsoCode(), QStringLiteral("DE"));
    EXPECT_EQ(findDefaultCountry(list), list[1]);
    // Outside the supported table the dial code falls back to the language's country.
    EXPECT_EQ(defaultDialCode(), QStringLiteral("1"));
  }
  {
    LoginLanguage language(QStringLiteral("system"), QLocale(QLocale::Japanese, QLocale::Japan));
    EXPECT_EQ(defaultDialCode(), QStringLiteral("81"));
  }
  {
    LoginLanguage language(QStringLiteral("zh"), QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(defaultIsoCode(), QStringLiteral("CN"));
    EXPECT_EQ(defaultDialCode(), QStringLiteral("86"));
  }
}

}  // namespace
}  // namespace app
