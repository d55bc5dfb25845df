// Which locale the application shows: at start from the stored choice, and after
// the user picks "system", "zh" or "en" in the settings.
#pragma once

#include <QLocale>
#include <QString>

#include <optional>

#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/translator.h"

namespace i18n {

QLocale chineseLocale();
QLocale englishLocale();

// A device locale counts as Chinese when its language is Chinese.
bool isChineseDeviceLocale(const std::optional<QLocale>& device);

// "zh" -> zh_CN, "en" -> en_US, anything else follows the device.
QLocale localeForChoice(const QString& choice, const std::optional<QLocale>& device);

// Registers both tables with `translator`, sets the fallback "zh_CN" and the
// locale of the stored choice, and applies that locale to the host.
QLocale startLanguage(LanguageHost& host, Translator& translator);

// Stores "zh"/"en" or removes the choice for "system", then switches the locale at
// once. Any other value changes nothing and returns false.
bool switchLanguage(const QString& choice, LanguageHost& host, Translator& translator);

// Language code of error texts and field errors: "en" or "zh".
// Reads the stored setting: "system" uses the device's language ("zh" when unknown),
// otherwise the host's Chinese flag.
QString errorTextLanguage(const LanguageHost& host);
// From the application's current locale; without one, the Chinese flag (Chinese
// as well when the language service is not registered).
QString displayLanguage(const LanguageHost& host);

}  // namespace i18n
