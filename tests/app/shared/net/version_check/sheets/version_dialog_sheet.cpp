// The three version dialogs as the window shows them (dimmed page behind), in
// English and Chinese, in a narrow and a wide window.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/kit/navigator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/net/version_check/navigator_version_dialog_host.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

using namespace orbelan::net;

namespace {

// A window of the given size on the "/home" page with the scene's dialog open.
QLabel* windowWithDialog(VersionDialogScene scene, QSize size, testsupport::VirtualLoop& loop) {
  // The window has no parent, so it lives until the delete near the end. What outlasts the call is
  // a picture of it in an unparented label, which the caller takes over.
  auto* window = new QWidget;
  window->resize(size);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  column->addWidget(pages);
  auto navigator = std::make_shared<kit::Navigator>(pages);
  navigator->define("/home", [](const QVariant&) {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor("#EEF3FF"));
    page->setPalette(palette);
    return page;
  });
  auto home = navigator->push("/home");
  // The host gets neither navigator nor window among its dependencies, so both are registered here
  // before the dialog is opened.
  appui::setRootNavigator(navigator.get(), window);
  window->setFixedSize(size);
  window->show();
  loop.drain();
  // The sheet presses no button: a sign-out or a manager switch ends it loudly.
  NavigatorVersionDialogHost::Dependencies dependencies;
  dependencies.logoutVersionIncompatible = [] { qFatal("version dialog sign-out taken in the sheet"); };
  dependencies.leaveManager = [] { qFatal("version dialog manager switch taken in the sheet"); };
  auto host = std::make_shared<NavigatorVersionDialogHost>(std::move(dependencies));
  // The scene goes straight to the host without a VersionChecker, so no version numbers are needed
  // to choose the dialog.
  host->openDialog(scene);
  loop.drain();
  // Layout and paint events can post further events, so several passes run before the window is
  // grabbed.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  auto* label = new QLabel;
  label->setPixmap(window->grab());
  // Registration took a raw pointer, so it is cleared before the navigator goes. The navigator
  // works on a page stack owned by the window, so the window is deleted after it.
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  loop.drain();
  return label;
}

void fill(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  // Widths under 400 are tagged narrow: 360 gives "narrow (en)" and 800 gives "wide (en)".
  for (QSize size : {QSize(360, 480), QSize(800, 480)}) {
    const QString width = size.width() < 400 ? "narrow" : "wide";
    page.addRow(width + " " + tag,
                {{"force update", windowWithDialog(VersionDialogScene::forceUpdate, size, loop)},
                 {"incompatible", windowWithDialog(VersionDialogScene::incompatible, size, loop)},
                 {"available", windowWithDialog(VersionDialogScene::available, size, loop)}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir dir;
  return sheet::run(argc, argv, "version_dialogs", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    // fill takes its pictures at once, so the locale has to be set before each call. The later
    // switch to Chinese leaves the English rows as they were.
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)", loop);
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)", loop);
    page.keepNaturalWidth();
  });
}
