// The passkey panel: loading, the error state, empty, a list with long names, and
// the delete dialog; English and Chinese; 384 and 800 px.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/passkey/common_passkey_list_widget.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

using namespace app;
namespace pb = manager::v25::client;

namespace {

// Renders the passkey panel in its states and lays the pictures out in a sheet, one row per
// language and width. The entry point prepares storage, translations and a shared UserModel in the
// locator, then calls fill once per language; fill passes a small closure to panel, which builds a
// window, lets the closure set the state, grabs the picture and tears the window down. The model,
// the root navigator and the loading overlay are shared between pictures, so each run has to clear
// what the one before left.
void settle(testsupport::VirtualLoop& loop) {
  // Qt events can queue work on the virtual loop and the other way round, so the two take turns.
  // Six rounds is a fixed bound, not a wait for silence.
  for (int i = 0; i < 6; ++i) {
    QApplication::processEvents();
    loop.drain();
  }
}

using Prepare = std::function<void(CommonPasskeyListWidget&, UserModel&, testsupport::VirtualLoop&)>;

QLabel* panel(testsupport::VirtualLoop& loop, QSize size, const Prepare& prepare) {
  auto model = kit::Locator::instance().find<UserModel>();
  // The model outlives each picture, so rows of the one before would show up in the next without
  // this.
  model->passkeys.clear();
  auto* window = new QWidget;
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::white);
  window->setPalette(palette);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  layout->addWidget(pages);
  auto navigator = std::make_unique<kit::Navigator>(pages);
  CommonPasskeyListWidget* view = nullptr;
  // Runs when the route is pushed and stores the new widget in view; the references it captures
  // are valid because the navigator is gone before this function returns.
  navigator->define("/passkeys", [&](const QVariant&) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 0);
    auto* title = new QLabel(i18n::tr("passkey"));
    title->setStyleSheet("font-size:16px;font-weight:600;");
    column->addWidget(title);
    view = new CommonPasskeyListWidget;
    column->addWidget(view, 1);
    return page;
  });
  appui::setRootNavigator(navigator.get(), window);
  window->resize(size);
  window->show();
  auto first = navigator->push("/passkeys");
  settle(loop);
  // The state is set only after the page has settled, so that work started by showing the page
  // does not overwrite it.
  if (view != nullptr && prepare) prepare(*view, *model, loop);
  settle(loop);
  // Moves virtual time on without waiting, so that timers due within 400 ms have fired before the
  // picture is taken.
  loop.advance(std::chrono::milliseconds(400));
  settle(loop);
  auto* label = new QLabel;
  // The label keeps the rendered pixels, so the window can be deleted and the picture still used
  // in the sheet.
  label->setPixmap(window->grab());
  label->setStyleSheet("border: 1px solid #DCDFE6;");
  // Order matters from here: the shared overlay and root navigator are released while the window
  // exists, and the navigator goes before the window that owns its page stack.
  appui::LoadingOverlay::hide();
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  settle(loop);
  return label;
}

pb::User::Info::Passkey passkey(std::string id, std::string device, std::string credential) {
  pb::User::Info::Passkey p;
  p.set_passkeyid(id);
  p.set_deviceid(device);
  p.set_credentialid(credential);
  return p;
}

void fill(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  auto loading = [](CommonPasskeyListWidget& view, UserModel&, testsupport::VirtualLoop&) {
    view.controller()->loadFailed.set(false);
    // Set by hand with no load behind it, so nothing ends the loading state before the grab.
    view.controller()->loading.set(true);
  };
  auto failed = [](CommonPasskeyListWidget& view, UserModel&, testsupport::VirtualLoop&) {
    view.controller()->loadFailed.set(true);
  };
  auto empty = [](CommonPasskeyListWidget& view, UserModel&, testsupport::VirtualLoop&) {
    // The model was cleared at the start of the picture, so dropping the error flag is all it
    // takes to reach the empty state.
    view.controller()->loadFailed.set(false);
  };
  auto listed = [](CommonPasskeyListWidget& view, UserModel& model, testsupport::VirtualLoop&) {
    view.controller()->loadFailed.set(false);
    // The rows cover a credential id of 16 characters, a much longer one, one with a device id,
    // and one with neither.
    model.passkeys.assign({passkey("pk-1", "", "AbCdEfGh12345678"),
                           passkey("pk-2", "", "Zm9vYmFyYmF6cXV4cXV1eGNvcmdlZ3JhdWx0Z2FycGx5d2FsZG8="),
                           passkey("pk-3", "device-gone", "x"), passkey("pk-4", "", "")});
  };
  auto deleting = [listed](CommonPasskeyListWidget& view, UserModel& model, testsupport::VirtualLoop& loop) {
    listed(view, model, loop);
    // The list has to be built before a delete is asked for on one of its rows.
    settle(loop);
    view.controller()->requestDelete("pk-1");
  };
  for (int width : {384, 800}) {
    const QSize size(width, 600);
    page.addRow("passkeys " + tag + " " + QString::number(width),
                {{"loading", panel(loop, size, loading)},
                 {"error", panel(loop, size, failed)},
                 {"empty", panel(loop, size, empty)},
                 {"long names", panel(loop, size, listed)},
                 {"delete dialog", panel(loop, size, deleting)}});
  }
}

class SheetLanguage : public i18n::MemoryLanguageHost {};

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir dir;
  return sheet::run(argc, argv, "passkeys", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    // Static, because the language setting keeps a pointer to it beyond the statement; that
    // pointer is taken back at the end of the run.
    static SheetLanguage language;
    i18n::setLanguageHost(&language);
    // Must come before the first picture, which fetches the model from the locator.
    kit::Locator::instance().put<UserModel>(std::make_shared<UserModel>());
    language.chinese = false;
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)", loop);
    // The host's flag and the translator's locale are separate settings and have to be switched
    // together, or a row would mix languages.
    language.chinese = true;
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)", loop);
    page.keepNaturalWidth();
    kit::Locator::instance().clear();
    i18n::setLanguageHost(nullptr);
  });
}
