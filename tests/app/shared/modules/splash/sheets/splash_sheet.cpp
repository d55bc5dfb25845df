// The splash: English and Chinese; 384 and 800 px windows.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/modules/splash/common_splash_widget.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

using namespace app;

namespace {

// Builds one splash at the given size and returns a bordered label holding a picture of it. The
// four rounds alternate Qt events with the virtual loop, so work queued by one side can be picked
// up by the other before the grab. The label has no parent here and passes to the caller.
QLabel* screen(testsupport::VirtualLoop& loop, QSize size) {
  auto* splash = new CommonSplashWidget;
  splash->resize(size);
  splash->show();
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    loop.drain();
  }
  auto* label = new QLabel;
  label->setPixmap(splash->grab());
  label->setStyleSheet("border: 1px solid #DCDFE6;");
  delete splash;  // before the 3 s wait ends: nothing navigates
  loop.drain();
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir dir;
  return sheet::run(argc, argv, "splash", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    // The store lives in the temporary directory, which is declared outside the lambda so that it
    // outlasts the page.
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    static i18n::MemoryLanguageHost language;
    i18n::setLanguageHost(&language);
    for (bool chinese : {false, true}) {
      // The host flag and the translator's locale change together, before the two widgets of the
      // row are built.
      language.chinese = chinese;
      i18n::translator().setLocale(chinese ? QLocale(QLocale::Chinese, QLocale::China)
                                           : QLocale(QLocale::English, QLocale::UnitedStates));
      const QString tag = chinese ? "(zh)" : "(en)";
      page.addRow("splash " + tag, {{"384", screen(loop, QSize(384, 728))}, {"800", screen(loop, QSize(800, 728))}});
    }
    page.keepNaturalWidth();
    // Runs while the virtual loop, a local of this lambda, still exists.
    kit::Locator::instance().clear();
    i18n::setLanguageHost(nullptr);
  });
}
