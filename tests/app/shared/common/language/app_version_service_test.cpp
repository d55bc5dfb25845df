/*
 * Checks how a stored choice, the desktop language and the application's return to the foreground
 * decide the interface locale, theme and font. The fixture opens storage in a temporary folder and
 * supplies a system locale that tests change by hand. A test sets the stored choice or system
 * locale it wants before start(), because registering the service applies them at once. Later
 * changes reach the running service through Qt events and signals. A QApplication must exist,
 * since fonts, events and state signals go through it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QEvent>
#include <QFontInfo>
#include <QTemporaryDir>

#include "app/kit/locator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "platform/secret_store/in_memory_secret_store.h"

namespace app {
namespace {

// The two locales that the choices in these tests come down to, whatever region the system
// reports.
const QLocale kZhCN(QLocale::Chinese, QLocale::China);
const QLocale kEnUS(QLocale::English, QLocale::UnitedStates);

class AppVersionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening is asynchronous; waitFor runs the event loop until it has finished, so no test
    // starts with storage half open.
    QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
  }
  void TearDown() override {
    // The locator lets go of the service before the storage closes. The test body's own pointer is
    // already gone by then, so the service does not outlive the storage it reads.
    kit::Locator::instance().clear();
    AppStorage::close();
  }
  // Registers the service as the shell does, which runs its initialisation.
  std::shared_ptr<AppVersionService> start() {
    return kit::Locator::instance().put(std::make_shared<AppVersionService>(system_), {}, true);
  }
  // The desktop's language changes: the new locale, then Qt's notice to the application.
  void systemSwitchesTo(const QLocale& locale) {
    // The new locale must be in place before the event goes out, because the service asks the
    // provider for it while handling the event.
    system_.setLocale(locale);
    QEvent change(QEvent::LocaleChange);
    // sendEvent delivers before it returns, so a test can check the result on the next line.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
  }

  QTemporaryDir dir_;
  // Starts as US English, which is what a test sees unless it sets another locale.
  platform::FixedSystemLocaleProvider system_{kEnUS};
};

TEST_F(AppVersionServiceTest, TraditionalChineseSystemShowsSimplifiedChinese) {
  system_.setLocale(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
  auto service = start();
  EXPECT_TRUE(service->isChinese.value());
  EXPECT_EQ(service->uiLocale.value(), kZhCN);
  // A default-constructed QLocale takes the application-wide default, so this shows the service
  // changed that too.
  EXPECT_EQ(QLocale().name(), "zh_CN");
  EXPECT_EQ(&service->theme(), &AppTheme::chinese());
  EXPECT_EQ(AppVersionService::instance(), service);
}

TEST_F(AppVersionServiceTest, SystemChoiceFollowsTheDesktopWhileRunning) {
  auto service = start();
  EXPECT_FALSE(service->isChinese.value());
  EXPECT_EQ(&service->theme(), &AppTheme::english());
  // QFontInfo reports the font actually in use, not the one asked for, so the check fails if the
  // family is not available to the application.
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), "Open Sans");

  std::vector<bool> seen;
  auto subscription = service->isChinese.listen([&seen](bool chinese) { seen.push_back(chinese); });
  systemSwitchesTo(kZhCN);
  EXPECT_TRUE(service->isChinese.value());
  EXPECT_EQ(service->uiLocale.value(), kZhCN);
  EXPECT_EQ(&service->theme(), &AppTheme::chinese());
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), "Noto Sans CJK SC");
  // The listener ran once, for the change to Chinese; subscribing did not report the earlier
  // value.
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(AppVersionServiceTest, AStoredChoiceIgnoresTheDesktopLanguage) {
  AppVersionStorage::setLanguage("en");
  system_.setLocale(kZhCN);
  auto service = start();
  EXPECT_FALSE(service->isChinese.value());
  systemSwitchesTo(QLocale(QLocale::Chinese, QLocale::Taiwan));
  EXPECT_FALSE(service->isChinese.value());
  EXPECT_EQ(service->uiLocale.value(), kEnUS);

  // An unknown stored value behaves like "system".
  AppVersionStorage::setLanguage("fr");
  // The system locale is Chinese (Taiwan) by now, so "fr" resolves to zh_CN.
  EXPECT_EQ(service->applyStoredLanguage(), kZhCN);
}

TEST_F(AppVersionServiceTest, BecomingActiveAgainReappliesTheChoice) {
  auto service = start();
  ASSERT_FALSE(service->isChinese.value());
  // The desktop changed while the application was in the background, without a notice.
  system_.setLocale(kZhCN);
  // The signals are emitted by hand. Going inactive must not apply the new locale; becoming active
  // does.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(service->isChinese.value());
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(service->isChinese.value());
}

TEST_F(AppVersionServiceTest, ResolvingLocales) {
  // Built directly and not registered, since only its resolving functions are called.
  AppVersionService service(system_);
  EXPECT_FALSE(AppVersionService::isChineseLocale(std::nullopt));
  EXPECT_TRUE(AppVersionService::isChineseLocale(QLocale(QLocale::Chinese, QLocale::Singapore)));
  EXPECT_FALSE(AppVersionService::isChineseLocale(QLocale(QLocale::Japanese, QLocale::Japan)));
  // With nothing stored the argument decides: Hong Kong becomes zh_CN, German becomes en_US.
  EXPECT_EQ(service.resolveStoredLocale(QLocale(QLocale::Chinese, QLocale::HongKong)), kZhCN);
  EXPECT_EQ(service.resolveStoredLocale(QLocale(QLocale::German, QLocale::Germany)), kEnUS);
  EXPECT_EQ(service.getStoredLocale(), kEnUS);  // from the provider
  AppVersionStorage::setLanguage("zh");
  // A stored "zh" now outweighs the English locale passed in.
  EXPECT_EQ(service.resolveStoredLocale(kEnUS), kZhCN);
  EXPECT_EQ(&AppVersionService::getThemeForLocale(kZhCN), &AppTheme::chinese());
  EXPECT_EQ(&AppVersionService::getThemeForLocale(kEnUS), &AppTheme::english());
}

}  // namespace
}  // namespace app
