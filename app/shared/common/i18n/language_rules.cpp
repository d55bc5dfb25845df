/*
 * Turns the stored choice and the device's locale into one of two full locales, and reduces a
 * host's state to "zh" or "en" for picking texts. Start and switch share localeForChoice and then
 * pass the result to the translator and the host, in that order.
 */
#include "app/shared/common/i18n/language_rules.h"

#include "app/shared/common/i18n/languages.h"

namespace i18n {
namespace {

// Whatever does not start with "en" becomes "zh", so "fr" gives "zh".
QString englishOrChinese(const QString& code) {
  return code.startsWith(QLatin1String("en")) ? QStringLiteral("en") : QStringLiteral("zh");
}

}  // namespace

QLocale chineseLocale() { return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China); }
QLocale englishLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

bool isChineseDeviceLocale(const std::optional<QLocale>& device) {
  return device && device->language() == QLocale::Chinese;
}

QLocale localeForChoice(const QString& choice, const std::optional<QLocale>& device) {
  if (choice == QLatin1String("zh")) return chineseLocale();
  if (choice == QLatin1String("en")) return englishLocale();
  // For "system", a zh_TW device gives zh_CN and a French one gives en_US.
  return isChineseDeviceLocale(device) ? chineseLocale() : englishLocale();
}

QLocale startLanguage(LanguageHost& host, Translator& translator) {
  if (!translator.hasTables()) translator.registerTables(Languages::keys());
  translator.setFallbackLocale(chineseLocale());
  const QLocale locale = localeForChoice(host.storedLanguage(), host.deviceLocale());
  translator.setLocale(locale);
  // The translator has switched by now, so code reacting to the host's new locale finds the new
  // texts.
  host.applyLocale(locale);
  return locale;
}

bool switchLanguage(const QString& choice, LanguageHost& host, Translator& translator) {
  if (choice != QLatin1String("system") && choice != QLatin1String("zh") && choice != QLatin1String("en")) {
    return false;
  }
  // "system" is stored as an empty text, which removes the choice and lets the next start follow
  // the device again.
  host.storeLanguage(choice == QLatin1String("system") ? QString() : choice);
  const QLocale locale = localeForChoice(choice, host.deviceLocale());
  translator.setLocale(locale);
  host.applyLocale(locale);
  return true;
}

QString errorTextLanguage(const LanguageHost& host) {
  if (host.storedLanguage() == QLatin1String("system")) {
    const auto device = host.deviceLocale();
    return englishOrChinese(device ? Translator::languageOf(*device) : QStringLiteral("zh"));
  }
  return host.isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
}

QString displayLanguage(const LanguageHost& host) {
  if (const auto current = host.currentLocale()) return englishOrChinese(Translator::languageOf(*current));
  // An unregistered host counts as Chinese before its flag is even asked.
  if (!host.isRegistered() || host.isChinese()) return QStringLiteral("zh");
  return QStringLiteral("en");
}

}  // namespace i18n
