#pragma once

#include <QLocale>

namespace platform {

// Where the operating system's current language comes from.
class SystemLocaleProvider {
 public:
  virtual ~SystemLocaleProvider() = default;
  virtual QLocale systemLocale() const = 0;
};

// The desktop's locale as Qt reads it (LANG, LC_ALL, ...).
class QtSystemLocaleProvider final : public SystemLocaleProvider {
 public:
  QLocale systemLocale() const override { return QLocale::system(); }
};

// A locale that tests set and change.
class FixedSystemLocaleProvider final : public SystemLocaleProvider {
 public:
  explicit FixedSystemLocaleProvider(QLocale locale) : locale_(std::move(locale)) {}
  QLocale systemLocale() const override { return locale_; }
  void setLocale(QLocale locale) { locale_ = std::move(locale); }

 private:
  QLocale locale_;
};

// The provider the application uses: the one installed, else the Qt one.
const SystemLocaleProvider& systemLocaleProvider();
// Installs `provider` (not owned) for the process; nullptr restores the Qt one.
void setSystemLocaleProvider(const SystemLocaleProvider* provider);

}  // namespace platform
