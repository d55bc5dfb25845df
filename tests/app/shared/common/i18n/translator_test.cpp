// Lookup of keys through the locale fallbacks, placeholders, the bilingual form,
// and the start-up and switched language.
#include <gtest/gtest.h>

#include "app/shared/common/i18n/language_rules.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"

namespace i18n {
namespace {

// Builds a translator the way the application's tables need it: both shipped tables, Chinese as
// the fallback, then the wanted locale.
Translator shippedTranslator(const QLocale& locale) {
  Translator t;
  t.registerTables(Languages::keys());
  t.setFallbackLocale(chineseLocale());
  t.setLocale(locale);
  return t;
}

// The text each key shows in both languages; a later group replaces an earlier text.
TEST(Languages, KeysShowTheirLatestTextInBothLanguages) {
  // Key and expected texts. The key is plain ASCII and read as Latin-1, while the texts hold
  // Chinese and must be read as UTF-8.
  struct Case {
    const char* key;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {"loginPassword", "Password", "密码"},
      {"confirm", "Confirm", "确定"},
      {"privacyCheckSummaryBody", "Completed @counts. ", "本次共完成 @counts。"},
      {"privacyCheckItemCount", "@count items", "@count 项"},
      {"privacyCheckTipDns", "Which resolver answers your DNS requests.", "由哪个服务器解析你的 DNS 请求。"},
      // The sign-in screens' wording.
      {"passwordLogin", "Login with Password", "密码登录"},
      {"codeLogin", "Login with Code", "验证码登录"},
      {"passkeyLogin", "Login with Passkey", "通行密钥登录"},
      {"moreLoginWay", "More Login Options", "更多登录方式"},
      {"phoneLogin", "Login with Phone", "手机号登录"},
      {"emailLogin", "Login with Email", "邮箱登录"},
      {"appleLogin", "Login with Apple", "Apple 登录"},
      {"googleLogin", "Login with Google", "Google 登录"},
      {"accountLogin", "Login with Account", "账号登录"},
      {"refuse", "Disable", "拒绝"},
      {"agree", "Allow", "同意"},
      {"otherAccountLogin", "Login with Another Account", "使用其他账号登录"},
      {"login", "Login", "登录"},
      {"otherPhoneLogin", "Login with Another Phone Number", "使用其他手机号登录"},
      {"otherEmailLogin", "Login with Another Email Address", "使用其他邮箱登录"},
      {"lastLogin", "Last Login", "上次登录"},
      {"continueWithApple", "Login with Apple", "使用 Apple 登录"},
      {"continueWithGoogle", "Login with Google", "使用 Google 登录"},
      {"switchToPassword", "Password", "密码登录"},
      {"switchToCode", "Code", "验证码登录"},
      {"phoneNumber", "Phone", "手机号"},
      {"usernameHint", "Username", "用户名"},
      {"inputSixCode", "Enter the verification code", "请输入 6 位数字验证码"},
      {"codeBeenSent", "A verification code has been sent to your email", "验证码已发送"},
      {"codeBeenSentEmail", "A verification code has been sent to your email", "验证码已发送至您的邮箱"},
      {"emailRetrievePassword", "Update Password by Email", "通过邮箱找回密码"},
      {"setNewPassword", "New Password", "设置新密码"},
      {"newPassword", "New password", "新密码"},
      {"MFABind", "Binding MFA", "设置多重身份验证（MFA）"},
      {"enterSixCode", "Enter the verification code", "请输入 6 位验证码"},
      {"mfaForceBindTitle", "MFA", "设置多重身份验证"},
      {"mfaForceVerifyTitle", "MFA", "验证身份"},
      {"goBind", "Bind", "去绑定"},
      {"logout", "Logout", "退出登录"},
      {"enterNewPasswordAgain", "Re-enter New Password", "请再次输入新密码"},
      {"addPasskey", "Add", "添加通行密钥"},
      {"passkeyEmptyPlaceholder", "No Passkey", "暂无通行密钥"},
      {"passkeyUnknownDevice", "Unknown Device", "未知设备"},
      {"accountSecurity", "Account", "账号与安全"},
      // Padded as given; the agreement line and the privacy dialog trim them.
      {"and", "and", "和"},
      {"privacyPolicy", " Privacy Policy", "《隐私政策》"},
  };
  for (const auto& c : cases) {
    // Takes no translator and no locale: it returns both texts at once, under the short names "en"
    // and "zh" and not under the table tags "en_US" and "zh_CN".
    const auto both = Languages::bilingual(QString::fromLatin1(c.key));
    EXPECT_EQ(both.value("en"), QString::fromUtf8(c.en)) << c.key;
    EXPECT_EQ(both.value("zh"), QString::fromUtf8(c.zh)) << c.key;
  }
  // Redefined in English only: Chinese keeps the earlier group's text.
  const auto identity = Languages::bilingual(QStringLiteral("privacyCheckGroupIdentityTitle"));
  EXPECT_EQ(identity.value("en"), QStringLiteral("Browser and device"));
  EXPECT_EQ(identity.value("zh"), QStringLiteral("身份特征"));
}

// A key missing from the tables comes back as its own text in both languages, so a caller gets
// something to show and no empty string.
TEST(Languages, KeysGivesBothTablesAndBilingualKeepsUnknownKeys) {
  const TranslationTables tables = Languages::keys();
  EXPECT_EQ(tables.keys().size(), 2);
  // Equal sizes only show that neither table has more keys than the other; the keys themselves are
  // not compared here.
  EXPECT_EQ(tables.value("zh_CN").size(), tables.value("en_US").size());
  const auto unknown = Languages::bilingual(QStringLiteral("noSuchKey"));
  EXPECT_EQ(unknown.value("zh"), QStringLiteral("noSuchKey"));
  EXPECT_EQ(unknown.value("en"), QStringLiteral("noSuchKey"));
}

// The order of lookup is the exact table, then a table of the same language, then the fallback
// locale, then the key itself. Each lookup runs per key, so a table that lacks one key does not
// stop the search.
TEST(Translator, LooksUpThroughLocaleFallbacks) {
  Translator t;
  // The order of the tables matters. en_US stands before en_AU, so en_GB finds "us-a" for key "a";
  // picking by alphabetical order would give "au-a". Key "c" exists only in Chinese, to force the
  // last fallback.
  t.registerTables({
      {"zh_CN", {{"a", "zh-a"}, {"b", "zh-b"}, {"c", "zh-c"}}},
      {"en_US", {{"a", "us-a"}, {"b", "us-b"}}},
      {"en_AU", {{"a", "au-a"}}},
  });
  t.setFallbackLocale(chineseLocale());
  struct Case {
    QLocale locale;
    const char* key;
    const char* expected;
  };
  // For en_AU, key "b" is missing from its own table and is found in en_US as "us-b". For en_US,
  // key "c" is in no English table and comes from zh_CN as "zh-c". Key "zz" is nowhere and is
  // returned unchanged.
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::Australia), "a", "au-a"},     // exact table
      {QLocale(QLocale::English, QLocale::Australia), "b", "us-b"},     // same language, first registered
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "a", "us-a"},  // en_GB reads en_US
      {QLocale(QLocale::English, QLocale::UnitedStates), "c", "zh-c"},   // fallback locale
      {QLocale(QLocale::French, QLocale::France), "a", "zh-a"},          // no French table
      {QLocale(QLocale::English, QLocale::UnitedStates), "zz", "zz"},    // the key itself
  };
  for (const auto& c : cases) {
    // The same translator serves all rows, so this also shows that a changed locale takes effect
    // on the next lookup without registering the tables again.
    t.setLocale(c.locale);
    EXPECT_EQ(t.text(QString::fromLatin1(c.key)), QString::fromLatin1(c.expected))
        << c.locale.name().toStdString() << " " << c.key;
  }
}

// "iw" is the former language code for Hebrew, now "he". A locale made from the old code must
// still reach the table registered as he_IL. The Chinese table is there so that a failed match
// would show as "chinese".
TEST(Translator, LegacyLanguageCodesReadTheCurrentTable) {
  Translator t;
  t.registerTables({{"he_IL", {{"k", "hebrew"}}}, {"zh_CN", {{"k", "chinese"}}}});
  t.setFallbackLocale(chineseLocale());
  t.setLocale(QLocale(QStringLiteral("iw_IL")));
  EXPECT_EQ(Translator::tagOf(t.locale()), QStringLiteral("he_IL"));
  EXPECT_EQ(t.text("k"), QStringLiteral("hebrew"));
}

// Parameters are passed by bare name and replace the matching "@name" in the text. The filling
// works the same way for both languages, while the surrounding wording and the position of the
// value come from the table.
TEST(Translator, FillsPlaceholdersByName) {
  const Translator en = shippedTranslator(englishLocale());
  EXPECT_EQ(en.text("autoBackToLoginSeconds", {{"seconds", "5"}}), QStringLiteral("Return to Login page in 5 seconds"));
  EXPECT_EQ(en.text("trayConfirmSwitchMessage", {{"target", "Office"}}), QStringLiteral("Connect to \"Office\"?"));
  // Parameters that name no placeholder leave the text alone; a missing one stays.
  EXPECT_EQ(en.text("checkNetwork", {{"seconds", "5"}}), QStringLiteral("Please check whether the network is working."));
  // "count" and "exposed" are given and "review" is not, so "@review" stays visible in the result
  // instead of turning into an empty gap.
  EXPECT_EQ(en.text("privacyCheckGroupSummaryCountsWithTotal", {{"count", "9"}, {"exposed", "2"}}),
            QStringLiteral("9 checks - 2 risk - @review need attention"));
  const Translator zh = shippedTranslator(chineseLocale());
  EXPECT_EQ(zh.text("autoBackToLoginSeconds", {{"seconds", "5"}}), QStringLiteral("自动返回登录页（5秒）"));
  // An unknown key comes back as it is, with the parameters ignored.
  EXPECT_EQ(zh.text("noSuchKey", {{"a", "b"}}), QStringLiteral("noSuchKey"));
}

// "%s" placeholders have no names, so the first value goes to the first "%s". With too few values
// the remaining "%s" stay in the text; with too many the extra values are dropped.
TEST(Placeholders, PositionalTextsTakeValuesInOrder) {
  EXPECT_EQ(fillPositional(QStringLiteral("The %s version is not available for download yet."), {"macOS"}),
            QStringLiteral("The macOS version is not available for download yet."));
  EXPECT_EQ(fillPositional(QStringLiteral("%s and %s"), {"a"}), QStringLiteral("a and %s"));
  EXPECT_EQ(fillPositional(QStringLiteral("%s"), {"a", "b"}), QStringLiteral("a"));
  // A name must start with a letter directly after the "@"; digits may follow. So "@a" and "@b2"
  // count, while "mail@" before a space, "@," and "@9x" give no name.
  EXPECT_EQ(placeholderNames(QStringLiteral("@a, @b2 and a mail@ @, @9x")), (QStringList{"a", "b2"}));
}

// A host held in memory stands in for the stored choice and the device language. The translator
// starts without tables, so tests that read texts call startLanguage first.
class LanguageSwitch : public ::testing::Test {
 protected:
  MemoryLanguageHost host;
  Translator translator;
};

TEST_F(LanguageSwitch, StartUpFollowsStoredChoiceThenDevice) {
  struct Case {
    const char* stored;
    std::optional<QLocale> device;
    const char* tag;
  };
  // A stored "zh" or "en" wins over the device. An empty value and "system" both follow the
  // device: Chinese of any region, such as Taiwan, becomes zh_CN, and German becomes en_US. With
  // no device locale at all the result is en_US.
  const Case cases[] = {
      {"zh", QLocale(QLocale::English, QLocale::UnitedStates), "zh_CN"},
      {"en", QLocale(QLocale::Chinese, QLocale::China), "en_US"},
      {"", QLocale(QLocale::Chinese, QLocale::Taiwan), "zh_CN"},
      {"system", QLocale(QLocale::German, QLocale::Germany), "en_US"},
      {"", std::nullopt, "en_US"},
  };
  for (const auto& c : cases) {
    // Host and translator are kept from row to row, so each start must overwrite the locale left
    // by the one before.
    host.stored = QString::fromLatin1(c.stored);
    host.device = c.device;
    const QLocale locale = startLanguage(host, translator);
    EXPECT_EQ(Translator::tagOf(locale), QString::fromLatin1(c.tag)) << c.stored;
    EXPECT_EQ(Translator::tagOf(*host.current), QString::fromLatin1(c.tag));
    // The fallback stays Chinese even when English is chosen.
    EXPECT_EQ(Translator::tagOf(translator.fallbackLocale()), QStringLiteral("zh_CN"));
  }
}

TEST_F(LanguageSwitch, SwitchStoresOrRemovesTheChoice) {
  // A French device makes the later switch to "system" end in English, which can be told apart
  // from the Chinese set before it.
  host.device = QLocale(QLocale::French, QLocale::France);
  startLanguage(host, translator);
  // Stops the test on failure, because the checks after it read the state this switch leaves
  // behind.
  ASSERT_TRUE(switchLanguage("zh", host, translator));
  EXPECT_EQ(host.stored, QStringLiteral("zh"));
  EXPECT_EQ(translator.text("confirm"), QStringLiteral("确定"));
  ASSERT_TRUE(switchLanguage("system", host, translator));
  // Choosing "system" is kept as no stored value, which start-up reads the same way as the word
  // "system".
  EXPECT_EQ(host.stored, QString());
  EXPECT_EQ(Translator::tagOf(translator.locale()), QStringLiteral("en_US"));
  EXPECT_EQ(translator.text("confirm"), QStringLiteral("Confirm"));
  EXPECT_FALSE(host.isChinese());
  // An unsupported language is refused with false, and the locale stays as the last successful
  // switch left it.
  EXPECT_FALSE(switchLanguage("fr", host, translator));
  EXPECT_EQ(Translator::tagOf(translator.locale()), QStringLiteral("en_US"));
}

// Error texts follow a rule of their own. Under "system" an English device gives "en", but any
// other device tried here, or none, gives "zh". Start-up differs: there a German or missing device
// leads to English.
TEST_F(LanguageSwitch, ErrorAndDisplayLanguages) {
  host.stored = "system";
  host.device = QLocale(QLocale::English, QLocale::India);
  EXPECT_EQ(errorTextLanguage(host), QStringLiteral("en"));
  host.device = QLocale(QLocale::Japanese, QLocale::Japan);
  EXPECT_EQ(errorTextLanguage(host), QStringLiteral("zh"));
  host.device.reset();
  EXPECT_EQ(errorTextLanguage(host), QStringLiteral("zh"));
  // The device is still missing, which gave "zh" a moment ago; with "en" stored and the Chinese
  // flag off the answer is "en".
  host.stored = "en";
  host.chinese = false;
  EXPECT_EQ(errorTextLanguage(host), QStringLiteral("en"));

  // Without a current locale, an unregistered host displays Chinese even with the flag off. After
  // registration the flag decides, which gives "en".
  host.current.reset();
  host.registered = false;
  EXPECT_EQ(displayLanguage(host), QStringLiteral("zh"));
  host.registered = true;
  EXPECT_EQ(displayLanguage(host), QStringLiteral("en"));
  host.current = QLocale(QLocale::English, QLocale::UnitedKingdom);
  EXPECT_EQ(displayLanguage(host), QStringLiteral("en"));
}

}  // namespace
}  // namespace i18n
