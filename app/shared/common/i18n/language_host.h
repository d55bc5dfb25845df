// What the texts need of the application's language service: the stored choice,
// the device's and the application's locale, and the Chinese flag. The language
// service implements it; tests use a plain fake.
#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace i18n {

class LanguageHost {
 public:
  virtual ~LanguageHost() = default;

  // "zh", "en", or "system" when nothing else is stored.
  virtual QString storedLanguage() const = 0;
  // Stores "zh" or "en"; an empty text removes the stored choice.
  virtual void storeLanguage(const QString& choice) = 0;
  // The operating system's locale, when known.
  virtual std::optional<QLocale> deviceLocale() const = 0;
  // The application's current locale, when one is set.
  virtual std::optional<QLocale> currentLocale() const = 0;
  // Makes `locale` the application's locale (texts and theme).
  virtual void applyLocale(const QLocale& locale) = 0;
  virtual bool isChinese() const = 0;
  // False while the language service is not registered yet.
  virtual bool isRegistered() const { return true; }
};

// A host that keeps everything in memory; the default until the language service
// is installed, and the fake of tests.
class MemoryLanguageHost : public LanguageHost {
 public:
  QString storedLanguage() const override { return stored.isEmpty() ? QStringLiteral("system") : stored; }
  void storeLanguage(const QString& choice) override { stored = choice; }
  std::optional<QLocale> deviceLocale() const override { return device; }
  std::optional<QLocale> currentLocale() const override { return current; }
  void applyLocale(const QLocale& locale) override {
    current = locale;
    chinese = locale.language() == QLocale::Chinese;
  }
  bool isChinese() const override { return chinese; }
  bool isRegistered() const override { return registered; }

  QString stored;
  std::optional<QLocale> device;
  std::optional<QLocale> current;
  bool chinese = true;
  bool registered = true;
};

// The process-wide host; never null (an in-memory one until set).
LanguageHost& languageHost();
// Installs `host` (not owned; null restores the in-memory one).
void setLanguageHost(LanguageHost* host);

}  // namespace i18n
