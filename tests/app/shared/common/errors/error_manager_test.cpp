// Field errors of a form: which field a message lands under, both languages kept,
// and the re-pick after a language switch.
#include <gtest/gtest.h>

#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/language_rules.h"

namespace errors {
namespace {

// Gives each test its own host, set to English. The managers built on it read the host live, so a
// test switches language by changing the host's fields and then asking the manager again.
class ErrorManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale and the Chinese flag are set as a pair. The flag is what counts when no locale is
    // set, so a test that changes one changes the other too.
    host.current = i18n::englishLocale();
    host.chinese = false;
  }
  i18n::MemoryLanguageHost host;
};

// A message of three spaces counts as no message, so the text comes from the code's own entry. The
// code also picks the field: an internal error names no field and lands under "account", the
// default.
TEST_F(ErrorManagerTest, CodeWithoutMessageShowsTheCodeTextUnderItsField) {
  struct Case {
    const char* code;
    const char* field;
    const char* shown;
  };
  const Case cases[] = {
      {"shared.auth.verification.code_invalid", "code", "The verification code is incorrect."},
      {"shared.auth.password_too_weak", "password", "Password is too weak. Please choose a stronger one."},
      {"shared.account.phone_already_exists", "account", "This phone number is already in use."},
      {"shared.system.internal", "account", "An internal server error occurred. Please contact the administrator."},
  };
  for (const auto& c : cases) {
    // A new manager per case keeps an error from an earlier row from satisfying a later check.
    ErrorManager manager(host);
    manager.setErrorByCode(QString::fromLatin1(c.code), QStringLiteral("   "));
    EXPECT_EQ(manager.getError(QString::fromLatin1(c.field)).value(), QString::fromUtf8(c.shown)) << c.code;
  }
}

// The code is unknown, so the message itself is used: trimmed, stored for both languages, and put
// under "password" because it contains 密码. The language switch therefore leaves the text as it
// was.
TEST_F(ErrorManagerTest, MessageGoesToBothLanguagesAndIsPlacedByItsWording) {
  ErrorManager manager(host);
  manager.setErrorByCode(QStringLiteral("shared.widget.exploded"), QStringLiteral(" 密码不正确 "));
  EXPECT_EQ(manager.getError("password").value(), QStringLiteral("密码不正确"));
  host.current = i18n::chineseLocale();
  host.chinese = true;
  manager.updateAllErrorsByLocale();
  EXPECT_EQ(manager.getError("password").value(), QStringLiteral("密码不正确"));

  // Neither a null nor an empty code brings up an error, so the default field "account" stays
  // empty.
  manager.setErrorByCode(std::nullopt);
  manager.setErrorByCode(QString());
  EXPECT_EQ(manager.getError("account").value(), QString());
  // Without a code the result is empty even though a message "x" is given.
  EXPECT_TRUE(getErrorMessageByCode(QString(), QStringLiteral("x")).isEmpty());
}

TEST_F(ErrorManagerTest, LanguageSwitchRepicksAndMissingLanguageFallsBackToChinese) {
  ErrorManager manager(host);
  int writes = 0;
  // Counts changes of the shown text, so that re-picks which change nothing can be told from real
  // ones.
  auto sub = manager.getError("code").listen([&](const QString&) { ++writes; });
  manager.setError("code", {{"zh", "验证码错误"}, {"en", "Wrong code"}});
  // No English text is given here, so the Chinese one shows although the host is English.
  manager.setError("account", {{"zh", "账号不存在"}});
  EXPECT_EQ(manager.getError("code").value(), QStringLiteral("Wrong code"));
  EXPECT_EQ(manager.getError("account").value(), QStringLiteral("账号不存在"));
  EXPECT_EQ(manager.textOf("code"), QStringLiteral("Wrong code"));

  host.current = i18n::chineseLocale();
  host.chinese = true;
  EXPECT_EQ(manager.textOf("code"), QStringLiteral("验证码错误"));  // read at once, before the re-pick
  manager.updateAllErrorsByLocale();
  EXPECT_EQ(manager.getError("code").value(), QStringLiteral("验证码错误"));
  manager.updateAllErrorsByLocale();
  // One write for "Wrong code", one for the switch to Chinese; the second re-pick finds the same
  // text and adds none. The count is checked before clearError empties the field.
  EXPECT_EQ(writes, 2);  // written only when the text changes

  manager.clearError("code");
  EXPECT_EQ(manager.getError("code").value(), QString());
  EXPECT_EQ(manager.textOf("code"), QString());
  // Clearing a field that never had an error is allowed and changes nothing. "account" keeps its
  // text until clearAll.
  manager.clearError("neverUsed");
  manager.clearAll();
  EXPECT_EQ(manager.getError("account").value(), QString());
}

// Account words are tried first, then code words, then password words, ignoring case; text that
// matches none goes to "account". "Code and password" holds two matches and goes to "code".
TEST(ErrorManagerFields, WordingRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"Invalid Email", "account"},
      {"Code and password", "code"},
      {"Password is WEAK", "password"},
      {"验证码已过期", "code"},
      {"两次密码不一致", "password"},
      {"手机号验证码", "account"},  // account words come first
      {"", "account"},
      {"Something else", "account"},
  };
  for (const auto& [text, field] : cases) {
    EXPECT_EQ(ErrorManager::fieldForText(QString::fromUtf8(text)), QString::fromLatin1(field)) << text;
  }
}

TEST(ErrorManagerLanguage, WithoutALocaleUsesTheChineseFlagAndRegistration) {
  i18n::MemoryLanguageHost host;
  // The flag says "not Chinese", yet Chinese is shown while the host is unregistered: the flag
  // counts only after registration.
  host.chinese = false;
  host.registered = false;
  ErrorManager manager(host);
  manager.setError("code", {{"zh", "中文"}, {"en", "English"}});
  EXPECT_EQ(manager.getError("code").value(), QStringLiteral("中文"));
  host.registered = true;
  // Set again because the shown text is picked when the error is set; changing the host alone does
  // not refresh it.
  manager.setError("code", {{"zh", "中文"}, {"en", "English"}});
  EXPECT_EQ(manager.getError("code").value(), QStringLiteral("English"));
}

TEST(FindErrorMessageByCode, FollowsTheStoredSetting) {
  i18n::MemoryLanguageHost host;
  // The free function takes no host and reads this global one. The pointer refers to a local
  // variable, so it must be reset before the test ends.
  i18n::setLanguageHost(&host);
  host.stored = "system";
  host.current = QLocale(QLocale::English, QLocale::Canada);
  EXPECT_EQ(findErrorMessageByCode(QStringLiteral("shared.account.not_found")), QStringLiteral("Account not found."));
  // With "system" stored and no current locale, the answer is Chinese. Storing "en" below brings
  // English back although the locale is still missing.
  host.current.reset();
  EXPECT_EQ(findErrorMessageByCode(QStringLiteral("shared.account.not_found")), QStringLiteral("账号不存在"));
  host.stored = "en";
  host.chinese = false;
  EXPECT_EQ(findErrorMessageByCode(QStringLiteral("shared.account.not_found")), QStringLiteral("Account not found."));
  EXPECT_EQ(findErrorMessageByCode(std::nullopt), QString());
  i18n::setLanguageHost(nullptr);
}

}  // namespace
}  // namespace errors
