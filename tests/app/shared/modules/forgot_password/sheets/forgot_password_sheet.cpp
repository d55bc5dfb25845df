// The recovery screen: every step standalone (sign-in screen) and embedded (account
// dialog), errors, one and two channels, counting, success 3/2/1; English and
// Chinese; 384 and 800 px windows.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/modules/forgot_password/common_forgot_password_widget.h"
#include "app/shared/net/login/login_service.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

using namespace app;
namespace pb = manager::v25::client;

namespace {

// Qt's event queue and the virtual loop can each queue work for the other, so they are run in
// turn. Six rounds is a fixed bound with no check that both are empty; a longer chain of hand-offs
// would need more.
void settle(testsupport::VirtualLoop& loop) {
  for (int i = 0; i < 6; ++i) {
    QApplication::processEvents();
    loop.drain();
  }
}

pb::Auth::PasswordFlowMethod channel(std::int64_t method, const char* target, const char* country = "") {
  pb::Auth::PasswordFlowMethod out;
  out.set_method(method);
  out.set_maskedtarget(target);
  out.set_countrycode(country);
  return out;
}

// Method 2 comes first and method 3, when wanted, second. codeStep relies on this order when it
// turns a method number into a channel index.
PasswordFlowSession session(bool two) {
  PasswordFlowSession s;
  s.flowToken = "sheet";
  s.methods.push_back(channel(2, "a***@example.com"));
  if (two) s.methods.push_back(channel(3, "138****8000", "86"));
  return s;
}

using Prepare = std::function<void(CommonForgotPasswordController&, testsupport::VirtualLoop&)>;

// Takes one picture: the screen is built in its own window, prepare drives its controller into the
// wanted state, and the window is grabbed into a label. An empty prepare leaves the screen as it
// opens. The label has no parent, so the caller has to take it over.
QLabel* screen(testsupport::VirtualLoop& loop, QSize size, CommonForgotPasswordConfig config, const Prepare& prepare,
               std::optional<ForgotPasswordPrefillData> prefill = {}) {
  auto* window = new QWidget;
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::white);
  window->setPalette(palette);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(24, config.embedded ? 24 : 0, 24, config.embedded ? 24 : 0);
  // 48 is the left and right margin together. A 384 px window leaves 336 and an 800 px one 752, so
  // both are capped at 310; the lower bound keeps a window under 48 px from giving a negative
  // width.
  config.maxWidth = std::clamp(size.width() - 48, 0, 310);
  CommonForgotPasswordWidgetProps props;
  props.config = config;
  props.prefill = prefill;
  auto* widget = new CommonForgotPasswordWidget(props);
  layout->addWidget(widget);
  window->resize(size);
  window->show();
  // Work queued by showing the window runs before prepare touches the controller.
  settle(loop);
  if (prepare && widget->controller()) prepare(*widget->controller(), loop);
  settle(loop);
  // Virtual time, so nothing really waits. It also counts against a running countdown: after the 8
  // s in counting, 8.4 of the 60 s are gone when the picture is taken.
  loop.advance(std::chrono::milliseconds(400));
  settle(loop);
  auto* label = new QLabel;
  label->setPixmap(window->grab());
  label->setStyleSheet("border: 1px solid #DCDFE6;");
  // The label's pixmap already holds the pixels. The recovery widget goes with its window, and the
  // settle below runs what the teardown queued before the next screen uses the same loop.
  delete window;
  settle(loop);
  return label;
}

// The code step as a sent code leaves it.
void codeStep(CommonForgotPasswordController& c, bool two, std::optional<int> sentTo, int elapsed = 8) {
  const auto s = session(two);
  c.flowToken = s.flowToken;
  c.methods.assign(s.methods);
  c.chooseChannel = two;
  // Without a sent method no countdown starts and the selected channel stays as it was.
  if (sentTo) {
    c.sentMethods.insert(*sentTo);
    c.countdownFor(*sentTo).startCountdown(60);
    // Method 3 is the second entry of session(true), so it needs two to be set; method 2 is at
    // index 0 either way.
    c.channelIndex.set(*sentTo == 3 ? 1 : 0);
  }
  // Set last, so that whatever reacts to the step finds the token, channels and countdown in
  // place.
  c.step.set(ForgotPasswordStep::code);
  (void)elapsed;
}

// Adds two rows per width, ten sign-in and six dialog pictures, so 32 for each language. All
// screens share one loop, and its time runs on from picture to picture.
void fill(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  const CommonForgotPasswordConfig standalone;
  // The dialog starts with two channels. A prepare that calls codeStep replaces the list, which is
  // how the one-channel pictures come from this same config.
  const CommonForgotPasswordConfig embedded = CommonForgotPasswordConfig::accountDialog(session(true));
  ForgotPasswordPrefillData longMail;
  longMail.account = "a.very.long.address.for.recovery.tests@subdomain.example-company.com";
  ForgotPasswordPrefillData phone;
  phone.account = "12345";
  phone.isPhone = true;
  phone.dialCode = "+86";
  auto phoneError = [](CommonForgotPasswordController& c, testsupport::VirtualLoop&) {
    c.errors.setError("account", i18n::Languages::bilingual("enterCorrectPhone"));
  };
  auto userTab = [](CommonForgotPasswordController& c, testsupport::VirtualLoop&) { c.changeIdentifierTab(2); };
  auto counting = [](CommonForgotPasswordController& c, testsupport::VirtualLoop& loop) {
    codeStep(c, false, 2);
    settle(loop);
    // The countdown is started and settled before time moves, leaving 52 of its 60 s.
    loop.advance(std::chrono::seconds(8));
  };
  auto choice = [](CommonForgotPasswordController& c, testsupport::VirtualLoop& loop) {
    codeStep(c, true, 3);
    settle(loop);
    loop.advance(std::chrono::seconds(20));
  };
  auto choiceNothingSent = [](CommonForgotPasswordController& c, testsupport::VirtualLoop&) { codeStep(c, true, {}); };
  auto codeError = [](CommonForgotPasswordController& c, testsupport::VirtualLoop& loop) {
    codeStep(c, false, 2);
    settle(loop);
    c.errors.setError("code", i18n::Languages::bilingual("sendCodeBeforeVerify"));
  };
  auto oneChannelDialog = [](CommonForgotPasswordController& c, testsupport::VirtualLoop& loop) {
    codeStep(c, false, 2);
    settle(loop);
    // One second past the 60 s countdown, so the code can be sent again.
    loop.advance(std::chrono::seconds(61));
  };
  auto newPassword = [](CommonForgotPasswordController& c, testsupport::VirtualLoop&) {
    c.step.set(ForgotPasswordStep::newPassword);
  };
  auto newPasswordError = [](CommonForgotPasswordController& c, testsupport::VirtualLoop&) {
    c.step.set(ForgotPasswordStep::newPassword);
    c.errors.setError("password", i18n::Languages::bilingual("passwordError"));
  };
  auto success = [](int seconds) {
    // The number is captured by value because this lambda runs after success() has returned.
    // Setting it directly gives 3, 2 and 1 without waiting for the count.
    return [seconds](CommonForgotPasswordController& c, testsupport::VirtualLoop&) {
      c.step.set(ForgotPasswordStep::success);
      c.successSeconds.set(seconds);
    };
  };
  for (int width : {384, 800}) {
    const QSize size(width, 728);
    const QString w = QString::number(width);
    page.addRow("sign-in " + tag + " " + w,
                {{"e-mail, long", screen(loop, size, standalone, {}, longMail)},
                 {"phone, error", screen(loop, size, standalone, phoneError, phone)},
                 {"user name", screen(loop, size, standalone, userTab)},
                 {"code, counting", screen(loop, size, standalone, counting)},
                 {"two channels", screen(loop, size, standalone, choice)},
                 {"code error", screen(loop, size, standalone, codeError)},
                 {"new password, error", screen(loop, size, standalone, newPasswordError)},
                 {"success 3", screen(loop, size, standalone, success(3))},
                 {"success 2", screen(loop, size, standalone, success(2))},
                 {"success 1", screen(loop, size, standalone, success(1))}});
    page.addRow("dialog " + tag + " " + w,
                {{"two channels, none sent", screen(loop, size, embedded, choiceNothingSent)},
                 {"two channels, counting", screen(loop, size, embedded, choice)},
                 {"one channel, resend", screen(loop, size, embedded, oneChannelDialog)},
                 {"code error", screen(loop, size, embedded, codeError)},
                 {"new password", screen(loop, size, embedded, newPassword)},
                 {"new password, error", screen(loop, size, embedded, newPasswordError)}});
  }
}

class SheetLanguage : public i18n::MemoryLanguageHost {};

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the callback, so the storage folder lasts until the whole run is over.
  QTemporaryDir dir;
  return sheet::run(argc, argv, "forgot_password", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    // The host is registered by address, so it has to stay alive until it is unset at the end.
    static SheetLanguage language;
    i18n::setLanguageHost(&language);
    LoginServiceDeps deps;
    // An empty country list is answered on the spot, with no request.
    deps.managerCountryCodes = [] { return CountryCodeList{}; };
    kit::Locator::instance().put<LoginService>(std::make_shared<LoginService>(deps));
    // The stored language, the host's flag and the translator's locale are separate settings. All
    // three change before fill, or one picture could mix languages.
    AppVersionStorage::setLanguage("en");
    language.chinese = false;
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill(page, "(en)", loop);
    AppVersionStorage::setLanguage("zh");
    language.chinese = true;
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill(page, "(zh)", loop);
    page.keepNaturalWidth();
    // The services are dropped while the loop still exists, as it ends with this callback.
    kit::Locator::instance().clear();
    i18n::setLanguageHost(nullptr);
  });
}
