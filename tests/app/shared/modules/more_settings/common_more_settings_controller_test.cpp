/*
 * Checks how the more-settings controller turns a language choice into stored, displayed and
 * translated state, and how it handles the manager row, outgoing addresses, navigation requests
 * and logout. The tests start a controller through the locator and then compare what it shows with
 * the storage, the language service or the fake manager's call log. Whatever a controller should
 * find at its start, such as a stored language or a loaded configuration, has to be in place
 * before start(). The locator is shared between tests, so the controller is removed again at the
 * end of each one.
 */
#include "app/shared/modules/more_settings/common_more_settings_controller.h"

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/official_manager_addresses.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/theme/app_theme.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "tests/app/shared/modules/more_settings/more_settings_fixture.h"

namespace moresettings {
namespace {

namespace keys = app::storage_keys;
using app::CommonMoreSettingsController;
using appbase::UiActionType;

class ControllerTest : public MoreSettingsFixture {
 protected:
  // Started as the screen starts it: put into the locator under a tag.
  std::shared_ptr<CommonMoreSettingsController> start(const QString& tag = QStringLiteral("more")) {
    // Creates a fresh controller on each call, so a test that wants a new initial value stops the
    // old one and starts again.
    return kit::Locator::instance().put(std::make_shared<CommonMoreSettingsController>(), tag);
  }
  void stop(const QString& tag = QStringLiteral("more")) {
    kit::Locator::instance().remove<CommonMoreSettingsController>(tag);
  }
  // A controller a test left started would be the next test's, with its state.
  void TearDown() override {
    stop();
    MoreSettingsFixture::TearDown();
  }
  // Reads the raw key past the controller, so that a missing entry (no value) can be told from a
  // stored text.
  static std::optional<QString> storedLanguage() {
    return app::AppStorage::store().text(keys::kSelectedLanguage);
  }
  // No value removes the key, while an empty string is stored as such. The two are separate cases
  // in the table below, though both read as "system".
  void storeRaw(const std::optional<QString>& value) {
    if (value) {
      app::AppStorage::store().set(keys::kSelectedLanguage, *value);
    } else {
      app::AppStorage::store().remove(keys::kSelectedLanguage);
    }
  }
};

TEST_F(ControllerTest, TheStoredLanguageBecomesTheInitialValueAndAnUnknownOneReadsAsSystem) {
  const std::pair<std::optional<QString>, QString> cases[] = {
      {std::nullopt, "system"}, {"zh", "zh"}, {"en", "en"}, {"fr", "system"}, {"", "system"}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.value_or("(none)").toStdString());
    storeRaw(stored);
    // Started only after the raw value is written, because the test is about what the controller
    // reads when it starts.
    auto controller = start();
    EXPECT_EQ(controller->languageValue.value(), expected);
    stop();
  }
}

TEST_F(ControllerTest, ChangeLanguageStoresAndAppliesLocaleThemeAndChineseFlagTogether) {
  // `device` is the system's locale and matters only for "system": that choice stores nothing and
  // takes the device's language, so "system" on a Chinese device ends with no key and the Chinese
  // locale.
  struct Case {
    QString value;
    QLocale device;
    std::optional<QString> stored;
    QLocale locale;
  } cases[] = {
      {"zh", kEnglish, "zh", kChinese},          {"en", kChinese, "en", kEnglish},
      {"system", kChinese, std::nullopt, kChinese}, {"system", kEnglish, std::nullopt, kEnglish},
      // The value already chosen runs the same steps again.
      {"en", kEnglish, "en", kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.value + " on " + c.device.name()).toStdString());
    device.setLocale(c.device);
    // Start from the opposite language so every step shows.
    storeRaw(c.locale == kChinese ? "en" : "zh");
    // Makes the service take up the opposite language first. For "zh" it begins in English, so a
    // step that changeLanguage() left out would still show the English value.
    languageService->applyStoredLanguage();
    auto controller = start();
    controller->changeLanguage(c.value);
    EXPECT_EQ(storedLanguage(), c.stored);
    EXPECT_EQ(controller->languageValue.value(), c.value);
    EXPECT_EQ(languageService->uiLocale.value(), c.locale);
    EXPECT_EQ(languageService->isChinese.value(), c.locale == kChinese);
    // Themes are compared by address, so the service must hand out the shared instance and not an
    // equal copy.
    EXPECT_EQ(&languageService->theme(), c.locale == kChinese ? &app::AppTheme::chinese() : &app::AppTheme::english());
    EXPECT_EQ(i18n::translator().locale(), c.locale);
    // The version storage holds a plain text even when the key is gone: no stored language reads
    // as "system" there.
    EXPECT_EQ(app::AppVersionStorage::getLanguage(), c.stored.value_or("system"));
    stop();
  }
}

TEST_F(ControllerTest, ChangeLanguageIgnoresAnythingButTheThreeValues) {
  storeRaw("en");
  languageService->applyStoredLanguage();
  auto controller = start();
  int changes = 0;
  // Listening begins after the stored language is applied, so only changes caused by the loop
  // below are counted.
  auto sub = languageService->uiLocale.listen([&](const QLocale&) { ++changes; });
  // "EN" shows that the match is case-sensitive, and "zh_CN" that a full locale name is not cut
  // down to its language.
  for (const QString value : {"fr", "", "EN", "zh_CN"}) controller->changeLanguage(value);
  EXPECT_EQ(storedLanguage(), std::optional<QString>("en"));
  EXPECT_EQ(controller->languageValue.value(), "en");
  EXPECT_EQ(languageService->uiLocale.value(), kEnglish);
  EXPECT_EQ(changes, 0);
}

TEST_F(ControllerTest, TheManagerRowFollowsEveryConfigurationLoadUntilClose) {
  // Loaded before the controller starts, so the first check covers the initial value; the later
  // loads cover updates. The row is shown just when self-registration is off.
  loadConfig(/*selfRegistration=*/true, false);
  auto controller = start();
  EXPECT_FALSE(controller->shouldShowManagerAddress.value());
  loadConfig(false, false);
  EXPECT_TRUE(controller->shouldShowManagerAddress.value());
  loadConfig(true, false);
  EXPECT_FALSE(controller->shouldShowManagerAddress.value());
  stop();
  // This load would turn the row on if the controller still listened. The count of four below
  // proves that it did reach the manager, so the unchanged value comes from the stop.
  loadConfig(false, false);
  EXPECT_FALSE(controller->shouldShowManagerAddress.value());
  EXPECT_EQ(manager->callCount("GetGlobalConfiguration"), 4u);
}

TEST_F(ControllerTest, TheManagerHostIsTheCurrentAddressUpToItsFirstColon) {
  auto controller = start();
  // With no YarvManager in the locator the host comes from the default official address.
  const QString fallback = app::OfficialManagerAddresses::current().defaultAddress;
  EXPECT_EQ(controller->lastConnectionHost(), fallback.section(u':', 0, 0));
  auto yarv = kit::Locator::instance().put(std::make_shared<app::YarvManager>());
  ASSERT_TRUE(yarv->joinManager(QStringLiteral("10.0.0.5:7926")));
  EXPECT_EQ(controller->lastConnectionHost(), "10.0.0.5");
  ASSERT_TRUE(yarv->joinManager(QStringLiteral("manager.example.org")));
  EXPECT_EQ(controller->lastConnectionHost(), "manager.example.org");
  // Taken out again so that later tests start without a joined manager.
  kit::Locator::instance().remove<app::YarvManager>({}, true);
}

TEST_F(ControllerTest, VersionTextAndAgreementAddressesFollowTheLanguageAtEachTap) {
  auto controller = start();
  EXPECT_EQ(controller->currentVersionText(), "v1.4.2");
  QStringList posted;
  auto sub = controller->uiActionBus().on(
      UiActionType::commonOpenExternalUrl,
      [&](const QVariant& d1, const QVariant&, const QVariant&) { posted << d1.toString(); }, this);
  // Three taps separate choice from device: "system" on an English device gives lang=en, "zh" on
  // the same device gives lang=zh, and "system" once the device is Chinese gives lang=zh. An
  // address fixed at start would fail the later ones.
  device.setLocale(kEnglish);
  controller->changeLanguage("system");
  controller->openUserServiceAgreement();
  controller->changeLanguage("zh");
  controller->openPrivacyPolicy();
  device.setLocale(kChinese);
  controller->changeLanguage("system");
  controller->openUserServiceAgreement();
  const QString site = QStringLiteral("https://www.orbelan.example/service/yarv/manager/");
  EXPECT_EQ(posted, QStringList({site + "user-agreement/h5?lang=en", site + "privacy-policy/h5?lang=zh",
                                 site + "user-agreement/h5?lang=zh"}));
}

TEST_F(ControllerTest, NavigationActionsCarryNoDataAndAnInterceptorConsumesThem) {
  auto controller = start();
  struct Nav {
    UiActionType type;
    std::function<void()> request;
  } navs[] = {
      {UiActionType::accountSettingNavigateToAccountSecurity, [&] { controller->requestAccountSecurity(); }},
      {UiActionType::moreSettingsNavigateToNetworkSpace, [&] { controller->requestNetworkSpace(); }},
      {UiActionType::moreSettingsNavigateToFeedback, [&] { controller->requestFeedback(); }},
  };
  for (const Nav& nav : navs) {
    int intercepted = 0, handled = 0;
    QVariantList data;
    // Returning true marks the action as consumed, which is why the ordinary handler registered
    // below must stay at zero.
    auto interceptor = controller->uiActionBus().intercept(nav.type, [&](const QVariant& a, const QVariant& b,
                                                                          const QVariant& c) {
      ++intercepted;
      data = {a, b, c};
      return true;
    });
    auto handler =
        controller->uiActionBus().on(nav.type, [&](const QVariant&, const QVariant&, const QVariant&) { ++handled; },
                                     this);
    nav.request();
    EXPECT_EQ(intercepted, 1);
    EXPECT_EQ(handled, 0);
    // Invalid variants mean the action was posted without data. The list is empty until the
    // interceptor runs, so this check relies on the count of one above.
    for (const QVariant& value : data) EXPECT_FALSE(value.isValid());
  }
}

TEST_F(ControllerTest, PerformLogoutRunsTheWholeSequenceAndSignsOutWithTheAccountsToken) {
  auto controller = start();
  ASSERT_TRUE(await(finished(controller->performLogout())));
  ASSERT_EQ(manager->callCount("AuthLogout"), 1u);
  // The logout call must still carry the account's token, although that token is gone from storage
  // by the end; the sign-out therefore has to read it before the clearing.
  EXPECT_EQ(manager->calls("AuthLogout").front().authorization(), token.toStdString());
  // The recorded steps are compared as an ordered list, so a step that is missing, repeated or
  // moved fails the test.
  EXPECT_EQ(logout->steps, QStringList({"pre", "post", "message null ok", "navigate"}));
  EXPECT_TRUE(app::UserLoginStorage::getAccessToken().isEmpty());
}

}  // namespace
}  // namespace moresettings
