// Login header: insecure address, TLS address, no address, narrow host; the warning
// card; the agreement line ticked and unticked, in English and Chinese.
#include "sheet_support.h"
#include "widget_sheet_support.h"

#include <QStackedWidget>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/common/widgets/login_header/login_top_logo.h"
#include "app/shared/common/widgets/login_header/security_warning_dialog.h"
#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

using namespace app;

namespace {

// A picture of `content` on white in a host of the given size, taken now (in the
// language in force).
QLabel* shot(QWidget* content, int width, int height) {
  // The layout makes `content` a child of the host, which snapshot deletes, so a widget can be
  // passed in only once. The side margins leave it 16 less than `width`: 404 of 420.
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->addWidget(content);
  return sheet::snapshot(host, QSize(width, height));
}

// The warning as the window shows it: opened on the window's navigator.
QLabel* warningInWindow(QSize size, testsupport::VirtualLoop& loop) {
  // Each call builds a window and navigator of its own, makes that navigator the root one while
  // the dialog is open, and takes it all down again, so that the next picture starts afresh.
  auto* window = new QWidget;
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  column->addWidget(pages);
  auto navigator = std::make_unique<kit::Navigator>(pages);
  // The route has to be defined before it is pushed; an empty widget is enough, as only the dialog
  // above it matters.
  navigator->define("/login", [](const QVariant&) { return new QWidget; });
  auto first = navigator->push("/login");
  appui::setRootNavigator(navigator.get(), window);
  // The dialog is opened in the prepare step, with the window already shown. Draining the virtual
  // loop and settling Qt's events come before the grab, so that the picture shows the opened
  // dialog.
  QLabel* picture = sheet::snapshot(window, size, [&] {
    auto dialog = showSecurityWarningDialog(nullptr);
    loop.drain();
    sheet::settle();
  });
  // The root navigator was set as a raw pointer, so it is cleared before the navigator is
  // destroyed; otherwise it would dangle. The window itself is already gone, deleted by snapshot.
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  // The loop is shared by all the warning pictures, so it is drained again after the navigator has
  // gone.
  loop.drain();
  return picture;
}

// Adds the three rows for one language. The texts are looked up while the widgets are built, so
// the caller has to switch the language first.
void fill(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  // The widgets take plain pointers to these values. Static storage keeps the values alive after
  // this function returns, and holding each by unique_ptr keeps its address the same when the
  // vector grows. A second call appends to them and leaves the earlier values in place.
  static std::vector<std::unique_ptr<kit::Observable<QString>>> addresses;
  static std::vector<std::unique_ptr<kit::Observable<bool>>> flags;
  auto header = [&](const QString& address, bool tls, int width) {
    addresses.push_back(std::make_unique<kit::Observable<QString>>(address));
    flags.push_back(std::make_unique<kit::Observable<bool>>(tls));
    return shot(new LoginTopLogo({.managerAddress = addresses.back().get(), .useTls = flags.back().get()}), width, 130);
  };
  const QString longHost = "a-very-long-manager-host-name.branch-office.example.com:7926";
  page.addRow("header " + tag, {{"insecure 10.0.0.5:7926", header("10.0.0.5:7926", false, 420)},
                                 {"TLS", header("manager.example.com:7926", true, 420)},
                                 {"no address", header("", false, 420)},
                                 {"narrow, long, insecure", header(longHost, false, 260)},
                                 {"wide, long, insecure", header(longHost, false, 640)},
                                 {"narrow, no address", header("", true, 260)}});
  // These two flags are shared by the agreement pictures: `off` serves the unticked and the narrow
  // one, `on` the ticked one.
  flags.push_back(std::make_unique<kit::Observable<bool>>(false));
  auto* off = flags.back().get();
  flags.push_back(std::make_unique<kit::Observable<bool>>(true));
  auto* on = flags.back().get();
  // The tag is more than a label here: only the exact text "(zh)" puts the Chinese title marks
  // round the agreement's name.
  const QString service = tag == "(zh)" ? "《" + i18n::tr("serviceAgreement") + "》" : i18n::tr("serviceAgreement");
  page.addRow("agreement " + tag,
              {{"unticked", shot(new CommonAgreementCheckbox({.agreed = off, .serviceAgreementText = service}), 420, 50)},
               {"ticked", shot(new CommonAgreementCheckbox({.agreed = on, .serviceAgreementText = service}), 420, 50)},
               {"narrow", shot(new CommonAgreementCheckbox({.agreed = off, .serviceAgreementText = service}), 240, 70)}});
  page.addRow("warning " + tag, {{"narrow window", warningInWindow(QSize(380, 300), loop)},
                                  {"wide window", warningInWindow(QSize(720, 300), loop)}});
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the callback so that the folder lasts for the whole run; it is removed when
  // main returns.
  QTemporaryDir dir;
  return sheet::run(argc, argv, "login_header", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    // Blocks until the storage has opened, so that the language is set and the pictures are taken
    // only afterwards.
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    // The language is kept in two places, the stored setting and the translator's locale. Both
    // change together before each fill, or the pictures could mix languages.
    AppVersionStorage::setLanguage("en");
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)", loop);
    AppVersionStorage::setLanguage("zh");
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)", loop);
    page.keepNaturalWidth();
  });
}
