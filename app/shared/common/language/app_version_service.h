#pragma once

#include <QLocale>
#include <QObject>
#include <optional>

#include "app/kit/controller.h"
#include "app/kit/observable.h"
#include "app/shared/common/theme/app_theme.h"
#include "platform/system_locale/system_locale.h"

namespace app {

// The language in force for the whole application: applies the stored choice
// ("zh", "en" or "system") as the UI locale and the matching theme, and applies it
// again when the system's language changes or the application becomes active, so a
// "system" choice follows the desktop while the application runs.
class AppVersionService : public QObject, public kit::Controller {
  Q_OBJECT

 public:
  // `systemLocale` must outlive the service.
  explicit AppVersionService(const platform::SystemLocaleProvider& systemLocale = platform::systemLocaleProvider());
  ~AppVersionService() override;

  // The registered service (found by type).
  static std::shared_ptr<AppVersionService> instance();

  kit::Observable<bool> isChinese{true};
  kit::Observable<QLocale> uiLocale{QLocale(QLocale::Chinese, QLocale::China)};
  // The theme in force.
  const AppTheme& theme() const { return *theme_; }

  // Resolves, then sets isChinese, the UI locale and the theme; returns the locale.
  QLocale applyStoredLanguage(std::optional<QLocale> systemLocale = std::nullopt);
  // The stored choice, else `systemLocale` (else the device's), as zh_CN or en_US.
  QLocale resolveStoredLocale(std::optional<QLocale> systemLocale) const;
  QLocale getStoredLocale() const { return resolveStoredLocale(std::nullopt); }

  static bool isChineseLocale(const std::optional<QLocale>& locale);
  static const AppTheme& getThemeForLocale(const QLocale& locale);

 protected:
  void onInit() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setLocaleAndTheme(const QLocale& locale);

  const platform::SystemLocaleProvider& systemLocale_;
  const AppTheme* theme_ = &AppTheme::chinese();
  bool observing_ = false;
};

}  // namespace app
