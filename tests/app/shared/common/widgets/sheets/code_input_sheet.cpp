// Account and code inputs: empty, typing, error, the resend control in its states,
// the auto-create tip, and the code page with a running countdown, in both languages.
#include "sheet_support.h"
#include "widget_sheet_support.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/component_kit/components/minput/minput.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/widgets/code_input/auto_create_account_tip.h"
#include "app/shared/common/widgets/code_input/common_account_input.h"
#include "app/shared/common/widgets/code_input/common_code_input.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/code_input/login_code_input_screen.h"
#include "app/shared/common/widgets/code_input/resend_code_text_button.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

using namespace app;

namespace {

// Returns the widget it was given, so a cell can be built and sized in one expression.
QWidget* sized(QWidget* widget, int width) {
  widget->setFixedWidth(width);
  return widget;
}

// A plain label in place of a working send button: the picture needs its look, not its behaviour.
QLabel* sendButton(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet("color: #1677FF; font-size: 14px;");
  return label;
}

// Adds one full set of rows in the language in force at the time of the call, with the tag telling
// the sets apart. The widgets hold raw pointers to controllers, lists, selections, flags and
// countdowns, and they live on after this returns. The static vectors own those objects for the
// rest of the run. They hold unique_ptrs so that a growing vector moves the pointers and leaves
// the objects at the same address.
void fill(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  static std::vector<std::unique_ptr<tolm::TextController>> controllers;
  static std::vector<std::unique_ptr<kit::ObservableList<CountryCodeEntity>>> lists;
  static std::vector<std::unique_ptr<kit::Observable<std::optional<CountryCodeEntity>>>> selections;
  static std::vector<std::unique_ptr<kit::Observable<bool>>> flags;
  static std::vector<std::unique_ptr<CountDownTimerManager>> countdowns;
  // Needs no capture, since the vector it fills is static.
  auto controller = [](const QString& text) {
    controllers.push_back(std::make_unique<tolm::TextController>(text));
    return controllers.back().get();
  };
  auto account = [&](const QString& text, bool error) {
    // A list and a selection of its own for this input, so that no two inputs in the sheet share
    // state.
    lists.push_back(std::make_unique<kit::ObservableList<CountryCodeEntity>>());
    selections.push_back(std::make_unique<kit::Observable<std::optional<CountryCodeEntity>>>());
    auto* input = new CommonAccountInput({.controller = controller(text), .hintText = i18n::tr("phoneNumber"),
                                          .validator = [error](const QString&) -> std::optional<QString> {
                                            if (!error) return std::nullopt;
                                            return i18n::tr("enterCorrectPhone");
                                          },
                                          .countries = lists.back().get(), .selected = selections.back().get()});
    // Having a validator shows nothing by itself; the message appears in the picture because
    // validation is run here. The validator ignores the text and answers from the captured flag.
    if (error) input->validate();
    return sized(input, 320);
  };
  page.addRow("account " + tag, {{"empty", account("", false)},
                                  {"typing", account("13800138000", false)},
                                  {"error", account("123", true)}});
  auto code = [&](const QString& text, bool error) {
    auto* input = new CommonCodeInput({.controller = controller(text),
                                       .validator = [error](const QString&) -> std::optional<QString> {
                                         if (!error) return std::nullopt;
                                         return i18n::tr("enterCode");
                                       },
                                       .endControl = sendButton(i18n::tr("getCode"))});
    if (error) input->validate();
    return sized(input, 320);
  };
  page.addRow("code " + tag, {{"empty", code("", false)}, {"typing", code("1234", false)}, {"error", code("12", true)}});
  // Read once per call, so these buttons keep the text of this language after the locale changes.
  const QString resend = i18n::tr("resendCode");
  page.addRow("resend " + tag,
              {{"idle", sized(new ResendCodeTextButton({.text = resend}), 200)},
               {"counting 42", sized(new ResendCodeTextButton({.counting = true, .seconds = 42, .text = resend}), 200)},
               {"counting 75", sized(new ResendCodeTextButton({.counting = true, .seconds = 75, .text = resend}), 200)},
               {"loading", sized(new ResendCodeTextButton({.counting = true, .loading = true, .text = resend}), 200)}});
  // Two flags drive the tips: the first is true and is used in both, the second is false and hides
  // the second tip. Later push_backs do not disturb the raw pointers taken here.
  flags.push_back(std::make_unique<kit::Observable<bool>>(true));
  auto* on = flags.back().get();
  flags.push_back(std::make_unique<kit::Observable<bool>>(false));
  auto* off = flags.back().get();
  page.addRow("tip " + tag, {{"shown", sized(new AutoCreateAccountTip(*on, *on, false), 320)},
                              {"hidden (keeps room)", sized(new AutoCreateAccountTip(*on, *off, false), 320)}});
  countdowns.push_back(std::make_unique<CountDownTimerManager>());
  CountDownTimerManager* countdown = countdowns.back().get();
  // The count is started first and then moved on by 13 virtual seconds, which takes no real time
  // and gives the same picture on every run: 60 - 13 = 47 seconds left.
  countdown->startCountdown(60);
  loop.advance(std::chrono::seconds(13));
  flags.push_back(std::make_unique<kit::Observable<bool>>(false));
  auto* screen = new LoginCodeInputScreen({.title = i18n::tr("inputSixCode"), .subtitle = i18n::tr("codeBeenSentPhone"),
                                           .target = "+86 138****8000", .controller = controller("12"),
                                           .countdown = countdown, .sending = flags.back().get()});
  screen->setFixedSize(420, 320);
  // With no countdown and no sending flag the screen is idle. The smaller width, 300 against 420,
  // shows how the texts wrap.
  auto* narrow = new LoginCodeInputScreen({.title = i18n::tr("inputSixCode"), .subtitle = i18n::tr("codeBeenSent"),
                                           .target = "a***@example.com", .controller = controller(""),
                                           .countdown = nullptr, .sending = nullptr});
  narrow->setFixedSize(300, 320);
  // Taken now: the screens translate again on every tick, in the language in force then.
  page.addRow("code page " + tag, {{"countdown running", sheet::snapshot(screen, QSize(420, 320))},
                                   {"narrow, idle", sheet::snapshot(narrow, QSize(300, 320))}});
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside sheet::run, so the storage folder exists until the whole sheet is done and is
  // removed afterwards.
  QTemporaryDir dir;
  return sheet::run(argc, argv, "code_input", [&](sheet::Sheet& page) {
    // Static because the countdowns kept by fill() outlive this lambda. It is built before
    // fill()'s static vectors, and statics are destroyed in reverse order, so the loop is still
    // there when the countdowns go.
    static testsupport::VirtualLoop loop;
    // Blocks until the storage is open; the steps below start only after that.
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    // The tables and the locale have to be in place before fill(), which translates its texts
    // while it builds the widgets.
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)", loop);
    // Switched between the two calls: the first set has its texts by now, and the code pages in it
    // are already pictures.
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)", loop);
    page.keepNaturalWidth();
  });
}
