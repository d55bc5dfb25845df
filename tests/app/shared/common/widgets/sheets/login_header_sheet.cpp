// Login header: insecure address, TLS address, no address, narrow host; the warning
// card; the agreement line ticked and unticked, in English and Chinese.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/common/widgets/login_header/login_top_logo.h"
#include "app/shared/common/widgets/login_header/security_warning_dialog.h"
#include "platform/secret_store/in_memory_secret_store.h"

using namespace app;

namespace {

QWidget* white(QWidget* content, int width, int height) {
  auto* host = new QWidget;
  host->setFixedSize(width, height);
  host->setAutoFillBackground(true);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, Qt::white);
  host->setPalette(palette);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->addWidget(content);
  return host;
}

void fill(sheet::Sheet& page, const QString& tag) {
  static std::vector<std::unique_ptr<kit::Observable<QString>>> addresses;
  static std::vector<std::unique_ptr<kit::Observable<bool>>> flags;
  auto header = [&](const QString& address, bool tls, int width) {
    addresses.push_back(std::make_unique<kit::Observable<QString>>(address));
    flags.push_back(std::make_unique<kit::Observable<bool>>(tls));
    return white(new LoginTopLogo({.managerAddress = addresses.back().get(), .useTls = flags.back().get()}), width, 130);
  };
  page.addRow("header " + tag, {{"insecure 10.0.0.5:7926", header("10.0.0.5:7926", false, 420)},
                                 {"TLS", header("manager.example.com:7926", true, 420)},
                                 {"no address", header("", false, 420)},
                                 {"narrow, insecure", header("a-very-long-manager-host.example.com", false, 260)}});
  flags.push_back(std::make_unique<kit::Observable<bool>>(false));
  auto* off = flags.back().get();
  flags.push_back(std::make_unique<kit::Observable<bool>>(true));
  auto* on = flags.back().get();
  const QString service = tag == "(zh)" ? "《" + i18n::tr("serviceAgreement") + "》" : i18n::tr("serviceAgreement");
  page.addRow("agreement " + tag,
              {{"unticked", white(new CommonAgreementCheckbox({.agreed = off, .serviceAgreementText = service}), 420, 50)},
               {"ticked", white(new CommonAgreementCheckbox({.agreed = on, .serviceAgreementText = service}), 420, 50)},
               {"narrow", white(new CommonAgreementCheckbox({.agreed = off, .serviceAgreementText = service}), 240, 70)}});
  auto* dim = new QWidget;
  dim->setFixedSize(420, 220);
  dim->setAutoFillBackground(true);
  QPalette palette = dim->palette();
  palette.setColor(QPalette::Window, QColor(128, 128, 128));
  dim->setPalette(palette);
  auto* card = new SecurityWarningCard({}, dim);
  card->adjustSize();
  card->move((420 - card->width()) / 2, (220 - card->sizeHint().height()) / 2);
  page.addRow("dialog " + tag, {{"security warning", dim}});
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir dir;
  return sheet::run(argc, argv, "login_header", [&](sheet::Sheet& page) {
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    AppVersionStorage::setLanguage("en");
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)");
    AppVersionStorage::setLanguage("zh");
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)");
    page.keepNaturalWidth();
  });
}
