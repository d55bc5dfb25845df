/*
 * These tests cover the supported-country table, its filtering by dial code, its sorting by
 * language and the choice of a default country. The fixture opens storage in a temporary directory
 * and installs a fixed system locale, so a test controls both inputs of the language decision: the
 * saved setting and the device locale. Lists are reduced to their ISO codes before comparison,
 * which checks membership and order at once. The functions are called again after each change of
 * setting or locale, because their result follows the current state.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/common/country_code/country_code_sorter.h"
#include "app/shared/common/country_code/country_names.h"
#include "app/shared/common/country_code/phone_code_helper.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "platform/system_locale/system_locale.h"

namespace app {
namespace {

QStringList isoCodes(const CountryCodeList& list) {
  QStringList codes;
  for (const auto& entity : list) codes << entity.isoCode;
  return codes;
}

// Gives each test its own storage and device locale. Both are installed globally, so TearDown has
// to undo them before the members are destroyed.
class CountryCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Opening is asynchronous and is waited for here, so the tests can save a language straight
    // away. The secret store lives in memory and leaves nothing behind on the machine.
    QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
    platform::setSystemLocaleProvider(&system_);
  }
  void TearDown() override {
    // The provider was registered as a plain pointer to a member of this fixture and would dangle
    // once the fixture is gone.
    platform::setSystemLocaleProvider(nullptr);
    AppStorage::close();
  }

  QTemporaryDir dir_;
  platform::FixedSystemLocaleProvider system_{QLocale(QLocale::English, QLocale::UnitedStates)};
};

TEST_F(CountryCodeTest, TableHoldsTheSevenCountriesInOrder) {
  const CountryCodeList all = CountryCodeManager::getAllSupported();
  EXPECT_EQ(isoCodes(all), QStringList({"US", "CA", "CN", "HK", "MO", "TW", "JP"}));
  // Index 3 ties the position in the table to a full entry, so a swapped name or dial code is
  // noticed even when the ISO order is right.
  EXPECT_EQ(all[3], (CountryCodeEntity{"+852", "HK", "香港", "Hong Kong"}));
  EXPECT_EQ(CountryNames::getPinyin("MO"), "aomen");
  // Outside the table: the code stands for the names, the Chinese name for pinyin.
  EXPECT_EQ(CountryNames::getEnName("DE"), "DE");
  EXPECT_EQ(CountryNames::getCnName("DE"), "DE");
  EXPECT_EQ(CountryNames::getPinyin("DE"), "DE");
}

// The type is matched without regard to case and a code may carry one leading "+". An unknown or
// empty type leaves the list whole, while "include" with no codes gives an empty list. For "++86"
// one plus is dropped, the remaining "+86" matches no country, and nothing is excluded.
TEST_F(CountryCodeTest, ManagerSettingFiltersByDialCode) {
  struct Case {
    CountryCodeSetting setting;
    QStringList expected;
  };
  const QStringList all{"US", "CA", "CN", "HK", "MO", "TW", "JP"};
  const Case cases[] = {
      {{"INCLUDE", {"86", "+852"}}, {"CN", "HK"}},
      {{"exclude", {"1"}}, {"CN", "HK", "MO", "TW", "JP"}},
      {{"include", {"+1"}}, {"US", "CA"}},  // the shared "+1" keeps both
      {{"all", {"86"}}, all},
      {{"", {}}, all},
      {{"whitelist", {"86"}}, all},
      {{"include", {}}, {}},
      {{"exclude", {"++86"}}, all},  // only one "+" is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isoCodes(CountryCodeManager::filterByConfig(c.setting)), c.expected)
        << c.setting.type.toStdString() << " " << c.setting.codes.join(',').toStdString();
  }
}

TEST_F(CountryCodeTest, SortFollowsTheLanguage) {
  const CountryCodeList all = CountryCodeManager::getAllSupported();
  // This is the order of the pinyin names, from aomen (MO) through meiguo (US) to zhongguo (CN).
  // The English list follows the English names, from Canada to United States.
  const QStringList chinese{"MO", "CA", "US", "JP", "TW", "HK", "CN"};
  const QStringList english{"CA", "CN", "HK", "JP", "MO", "TW", "US"};
  EXPECT_EQ(isoCodes(CountryCodeSorter::sortByLanguage(all, true)), chinese);
  EXPECT_EQ(isoCodes(CountryCodeSorter::sortByLanguage(all, false)), english);

  struct Case {
    QString saved;
    QLocale device;
    QStringList expected;
  };
  // A saved "zh" or "en" wins over the opposite device locale, and "system" hands the decision to
  // the device. A German device gets the English order, since only Chinese selects the other one.
  const Case cases[] = {
      {"zh", QLocale(QLocale::English, QLocale::UnitedStates), chinese},
      {"en", QLocale(QLocale::Chinese, QLocale::China), english},
      {"system", QLocale(QLocale::Chinese, QLocale::Taiwan), chinese},
      {"system", QLocale(QLocale::German, QLocale::Germany), english},
  };
  for (const Case& c : cases) {
    AppVersionStorage::setLanguage(c.saved);
    system_.setLocale(c.device);
    EXPECT_EQ(isoCodes(CountryCodeSorter::sortByLanguage(all)), c.expected)
        << c.saved.toStdString() << " " << c.device.name().toStdString();
  }
}

// A region found in the table wins whatever the mode, so JP in Chinese mode stays JP. Only an
// unknown or empty region falls back to the mode: CN with +86 for Chinese, otherwise US with +1.
TEST_F(CountryCodeTest, DefaultCountryComesFromTheRegion) {
  struct Case {
    QString region;
    bool chineseMode;
    QString iso;
    QString dial;
  };
  const Case cases[] = {
      {"TW", false, "TW", "+886"}, {"JP", true, "JP", "+81"},  {"DE", false, "US", "+1"},
      {"DE", true, "CN", "+86"},   {"", false, "US", "+1"},    {"", true, "CN", "+86"},
      {"tw", false, "US", "+1"},  // the comparison is exact
  };
  for (const Case& c : cases) {
    const CountryCodeEntity entity = PhoneCodeHelper::defaultFor(c.region, c.chineseMode);
    EXPECT_EQ(entity.isoCode, c.iso) << c.region.toStdString();
    EXPECT_EQ(entity.dialCode, c.dial) << c.region.toStdString();
  }
  const CountryCodeEntity us = PhoneCodeHelper::defaultFor("", false);
  EXPECT_EQ(us.nameEn, "United States");
  EXPECT_EQ(us.nameCn, "美国");
}

// Withdrawn region codes map to their successors; current codes and the empty string pass through
// unchanged.
TEST_F(CountryCodeTest, DeprecatedRegionCodesAreReplaced) {
  const std::pair<QString, QString> cases[] = {{"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"},
                                               {"YD", "YE"}, {"ZR", "CD"}, {"CN", "CN"}, {"", ""}};
  for (const auto& [old, current] : cases) {
    EXPECT_EQ(PhoneCodeHelper::replaceDeprecatedRegion(old), current) << old.toStdString();
  }
  EXPECT_EQ(PhoneCodeHelper::regionOf(QLocale(QLocale::Chinese, QLocale::Taiwan)), "TW");
  EXPECT_EQ(PhoneCodeHelper::regionOf(QLocale(QLocale::Chinese, QLocale::AnyTerritory)), "CN");  // Qt fills in
  EXPECT_EQ(PhoneCodeHelper::regionOf(QLocale::c()), "");
}

TEST_F(CountryCodeTest, DefaultCountryFromTheAppLocale) {
  // Before the translations are loaded the device's locale counts.
  ASSERT_FALSE(i18n::translator().hasTables());
  AppVersionStorage::setLanguage("system");
  system_.setLocale(QLocale(QLocale::Chinese, QLocale::Taiwan));
  EXPECT_EQ(PhoneCodeHelper::getDefaultCountryCodeEntity().isoCode, "TW");
  EXPECT_EQ(PhoneCodeHelper::getCurrentPhoneCode(), "+886");

  // DE is not in the table, so the language decides: +1 with the German device, then +86 once "zh"
  // is saved, although the device has not changed.
  system_.setLocale(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(PhoneCodeHelper::getCurrentPhoneCode(), "+1");
  AppVersionStorage::setLanguage("zh");
  EXPECT_EQ(PhoneCodeHelper::getCurrentPhoneCode(), "+86");
  // Here language and region disagree. The region is again outside the table, so the Chinese
  // language alone leads to +86.
  system_.setLocale(QLocale(QLocale::Chinese, QLocale::Germany));
  AppVersionStorage::setLanguage("system");
  EXPECT_TRUE(PhoneCodeHelper::isChineseMode());
  EXPECT_EQ(PhoneCodeHelper::getCurrentPhoneCode(), "+86");
}

}  // namespace
}  // namespace app
