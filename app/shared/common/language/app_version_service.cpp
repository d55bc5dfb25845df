/*
 * Maps the stored choice or the system's locale to Chinese or English and pushes the result to
 * Qt's default locale, the translator, the observables and the theme. onInit hooks into the
 * application object and applies the language once; later locale changes and activations run
 * through the same applyStoredLanguage, so all of these are set together.
 */
#include "app/shared/common/language/app_version_service.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_version_storage.h"

namespace app {

namespace {
const QLocale kChinese(QLocale::Chinese, QLocale::China);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
}  // namespace

AppVersionService::AppVersionService(const platform::SystemLocaleProvider& systemLocale)
    : systemLocale_(systemLocale) {}

AppVersionService::~AppVersionService() {
  // The application object may already be gone at shutdown, and then there is no filter left to
  // remove.
  if (observing_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
}

std::shared_ptr<AppVersionService> AppVersionService::instance() {
  return kit::Locator::instance().find<AppVersionService>();
}

void AppVersionService::onInit() {
  // observing_ keeps a second onInit from connecting twice; without an application object the
  // language is still applied below.
  if (auto* app = QCoreApplication::instance(); app && !observing_) {
    observing_ = true;
    // Application-wide filter: the system's language change reaches the application object.
    app->installEventFilter(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
      // Passing this as context ends the connection when the service is destroyed.
      connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
          applyStoredLanguage();
        }
      });
    }
  }
  applyStoredLanguage();
}

bool AppVersionService::eventFilter(QObject* watched, QEvent* event) {
  // An application-wide filter sees the events of other objects too, so the same event sent to a
  // widget is ignored here.
  if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()) {
    applyStoredLanguage(systemLocale_.systemLocale());
  }
  // The event is only observed; the base class answers false, so it goes on to its receiver.
  return QObject::eventFilter(watched, event);
}

bool AppVersionService::isChineseLocale(const std::optional<QLocale>& locale) {
  // An unknown locale counts as not Chinese.
  return locale && AppVersionStorage::isChineseLanguage(*locale);
}

const AppTheme& AppVersionService::getThemeForLocale(const QLocale& locale) {
  return isChineseLocale(locale) ? AppTheme::chinese() : AppTheme::english();
}

QLocale AppVersionService::resolveStoredLocale(std::optional<QLocale> systemLocale) const {
  const QString stored = AppVersionStorage::getLanguage();
  if (stored == QLatin1String("zh")) {
    return kChinese;
  }
  if (stored == QLatin1String("en")) {
    return kEnglish;
  }
  // Reached for "system". A locale passed in takes precedence over asking the provider, and any
  // language other than Chinese ends as en_US.
  const QLocale device = systemLocale.value_or(systemLocale_.systemLocale());
  return isChineseLocale(device) ? kChinese : kEnglish;
}

QLocale AppVersionService::applyStoredLanguage(std::optional<QLocale> systemLocale) {
  const QLocale locale = resolveStoredLocale(std::move(systemLocale));
  // Derived from the resolved locale, so the flag agrees with uiLocale even when the device speaks
  // a third language.
  isChinese.set(isChineseLocale(locale));
  setLocaleAndTheme(locale);
  return locale;
}

void AppVersionService::setLocaleAndTheme(const QLocale& locale) {
  // Affects QLocale objects default-constructed from now on, and so the number and date formats
  // that use them.
  QLocale::setDefault(locale);
  // Texts first, so views that rebuild on the locale change read the new language.
  i18n::translator().setLocale(locale);
  uiLocale.set(locale);
  theme_ = &getThemeForLocale(locale);
  // Fonts and palettes belong to a widget application; without one there is nothing to restyle.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    theme_->apply();
  }
}

}  // namespace app
