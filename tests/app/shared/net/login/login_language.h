#pragma once

// Puts the sign-in texts into a known language for one test: the stored choice, the
// application's current locale and the translation tables' locale.

#include <QLocale>
#include <QString>
#include <optional>

#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_version_storage.h"

namespace app::testing {

class LoginLanguage {
 public:
  // `stored`: "zh", "en" or "system"; `current`: the application's locale, if any.
  LoginLanguage(const QString& stored, std::optional<QLocale> current) {
    if (!i18n::translator().hasTables()) {
      i18n::translator().registerTables(i18n::Languages::keys());
    }
    previousLocale_ = i18n::translator().locale();
    AppVersionStorage::setLanguage(stored);
    host_.current = current;
    const bool chinese = stored == QLatin1String("zh") ||
                         (stored == QLatin1String("system") && current && current->language() == QLocale::Chinese);
    i18n::translator().setLocale(current ? *current
                                         : (chinese ? QLocale(QLocale::Chinese, QLocale::China)
                                                    : QLocale(QLocale::English, QLocale::UnitedStates)));
    i18n::setLanguageHost(&host_);
  }
  ~LoginLanguage() {
    i18n::setLanguageHost(nullptr);
    i18n::translator().setLocale(previousLocale_);
    AppVersionStorage::setLanguage(QStringLiteral("system"));
  }

  LoginLanguage(const LoginLanguage&) = delete;
  LoginLanguage& operator=(const LoginLanguage&) = delete;

 private:
  i18n::MemoryLanguageHost host_;
  QLocale previousLocale_;
};

}  // namespace app::testing
