// Picture sheets of the MFA screens (one program per sheet, chosen at build time):
// verification, setup and the forced screens with the gate prompt and the logout
// confirmation; English and Chinese; 384 and 800 px windows.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/mfa_forced/common_forced_mfa_widget.h"
#include "app/shared/modules/mfa_forced/forced_mfa_logout_button.h"
#include "app/shared/modules/mfa_forced/mfa_gate_prompt_dialog.h"
#include "app/shared/modules/mfa_setup/common_mfa_setup_widget.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_widget.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/connection_error_interceptor.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/login/login_repository.h"
#include "app/shared/net/login/login_service.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/app/shared/net/user_service/qr_fixture.h"
#include "tests/support/kit/virtual_loop.h"

using namespace app;
namespace pb = manager::v25::client;

namespace {

// Alternates Qt's event queue with the virtual loop, since a step in one can queue work for the
// other. The round count is fixed, so a widget that keeps posting events cannot hang the sheet;
// work that needs more than six hand-overs would still be pending in the picture.
void settle(testsupport::VirtualLoop& loop) {
  for (int i = 0; i < 6; ++i) {
    QApplication::processEvents();
    loop.drain();
  }
}

// Fills the locator with the objects the MFA widgets are built on, so it has to run before the
// first shot. The client goes in first because the repository and both interceptors are
// constructed from a reference to it.
void makeWorld() {
  auto& locator = kit::Locator::instance();
  orbelan::net::GrpcClientServices services;
  services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(std::string());
  services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
  // The services are moved into the client here, so nothing below may read them again.
  auto client = locator.put<orbelan::net::GrpcClient>(std::make_shared<orbelan::net::GrpcClient>(std::move(services)));
  LoginServiceDeps deps;
  deps.grpcClient = client;
  // No manager answers here: the calls fail and their toasts are left out of the pictures.
  deps.repository = std::make_shared<LoginRepository>(*client, std::make_shared<TokenRefreshInterceptor>(*client),
                                                      std::make_shared<ConnectionErrorInterceptor>(*client));
  locator.put<LoginService>(std::make_shared<LoginService>(deps));
  locator.put<UserModel>(std::make_shared<UserModel>());
}

// Builds the result a sign-in would hand to the verification screen. SMS and e-mail entries also
// carry a masked target, and SMS a country code; other methods get the bare enum value. An empty
// list gives a valid result with no factors, which the forced "no factor" picture uses.
pb::Auth::FlowResult verifyFlow(std::vector<pb::Auth::MfaMethod> methods) {
  pb::Auth::FlowResult result;
  result.set_state(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  result.set_flowtoken("flow-1");
  for (auto method : methods) {
    auto* info = result.add_availablemfamethods();
    info->set_method(method);
    if (method == pb::Auth::MFA_METHOD_SMS) {
      info->set_maskedtarget("138****8000");
      info->set_countrycode("86");
    } else if (method == pb::Auth::MFA_METHOD_EMAIL) {
      info->set_maskedtarget("a***@example.com");
    }
  }
  return result;
}

// Setup methods are plain enum values in a repeated field, so unlike verifyFlow there is no target
// to fill in: the user has not bound one yet.
pb::Auth::FlowResult setupFlow(std::vector<pb::Auth::MfaMethod> methods) {
  pb::Auth::FlowResult result;
  result.set_state(pb::Auth::LOGIN_FLOW_MFA_SETUP);
  result.set_flowtoken("flow-1");
  for (auto method : methods) result.add_availablesetupmethods(method);
  return result;
}

using Build = std::function<QWidget*()>;
using Prepare = std::function<void(QWidget*, testsupport::VirtualLoop&)>;

// `build` in a white window of `size`, after `prepare`.
QLabel* shot(testsupport::VirtualLoop& loop, QSize size, const Build& build, const Prepare& prepare = {}) {
  // The window has no parent and belongs to this function until it is deleted below. White is set
  // through the palette, with the background fill switched on, so the picture does not depend on
  // the desktop's theme.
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
  QWidget* content = nullptr;
  // The route builder captures this function's locals by reference, so the navigator must not
  // outlive the call; it is reset before the return. The builder also hands the inner widget out
  // through `content`, because `prepare` needs that widget and not the page around it.
  navigator->define("/page", [&](const QVariant&) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 0, 24, 24);
    content = build();
    column->addWidget(content);
    return page;
  });
  // The root navigator is global state. Set before the push, it is there when the content is
  // built, and it is cleared again at the end so that the next shot starts without a pointer to a
  // dead window.
  appui::setRootNavigator(navigator.get(), window);
  window->resize(size);
  window->show();
  // The result of the push is held in a local, so it stays alive while the page settles and is
  // drawn.
  auto first = navigator->push("/page");
  settle(loop);
  // One virtual second lets timed work started by the page run out without any real waiting. The
  // settle after it handles whatever those timers queued.
  loop.advance(std::chrono::seconds(1));
  settle(loop);
  // Calls that failed while the page opened may have left a toast. It is removed before `prepare`
  // runs; with no toast this deletes a null pointer, which does nothing.
  delete appui::currentFeedbackToast();
  // By now the page has been built and settled, so `content` points to the widget that `build`
  // returned. Running it earlier would hand over a null pointer.
  if (prepare) prepare(content, loop);
  settle(loop);
  // Another 400 virtual milliseconds pass after `prepare`, so timed changes it started can move on
  // before the grab. Countdown pictures therefore show a moment slightly later than the one their
  // helper advanced to.
  loop.advance(std::chrono::milliseconds(400));
  settle(loop);
  auto* label = new QLabel;
  // The grab copies the window into a pixmap, so the label stays valid once the window is gone.
  // The label has no parent here; the caller has to place it.
  label->setPixmap(window->grab());
  label->setStyleSheet("border: 1px solid #DCDFE6;");
  // Teardown order matters from here on. Overlay and toast go while their window still exists, the
  // global navigator pointer is cleared before the navigator dies, and the navigator goes before
  // the window that owns its page stack. The last settle lets deferred work finish so that it does
  // not run during the next shot.
  appui::LoadingOverlay::hide();
  delete appui::currentFeedbackToast();
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  settle(loop);
  return label;
}

// Returns a factory and not a widget, because the widget may only be created inside the route of
// shot(). The arguments are captured by value for that later call. The width cap of 310 fits the
// narrow window: 384 less two margins of 24 leaves 336.
Build verify(std::vector<pb::Auth::MfaMethod> methods, bool forced = false) {
  return [methods, forced] {
    CommonMfaVerifyWidgetProps props;
    props.flowToken = "flow-1";
    props.result = verifyFlow(methods);
    props.config.forced = forced;
    props.config.maxWidth = 310;
    return new CommonMfaVerifyWidget(props);
  };
}

Build setup(std::vector<pb::Auth::MfaMethod> methods, bool forced = false) {
  return [methods, forced] {
    CommonMfaSetupWidgetProps props;
    props.flowToken = "flow-1";
    props.result = setupFlow(methods);
    props.config.forced = forced;
    props.config.maxWidth = 310;
    return new CommonMfaSetupWidget(props);
  };
}

// Both casts are unchecked: verifier() needs a widget that verify() built, and setupper() one from
// setup().
CommonMfaVerifyController& verifier(QWidget* w) { return *static_cast<CommonMfaVerifyWidget*>(w)->controller(); }
CommonMfaSetupController& setupper(QWidget* w) { return *static_cast<CommonMfaSetupWidget*>(w)->controller(); }

// Puts the SMS tab into its state after a send by writing to the controller directly, since no
// manager is there to accept a real request. The tab is changed and settled first, so the state
// lands on the page that will be drawn.
void sent(QWidget* w, testsupport::VirtualLoop& loop, bool counting) {
  auto& c = verifier(w);
  c.changeTab(1);
  settle(loop);
  c.codeSent.set(pb::Auth::MFA_METHOD_SMS, true);
  c.countdownFor(pb::Auth::MFA_METHOD_SMS).startCountdown(60);
  // The countdown starts at 60 seconds. Advancing 12 leaves about 48 on it, while advancing 61
  // goes past its end, which gives the resend picture.
  loop.advance(std::chrono::seconds(counting ? 12 : 61));
  static_cast<CommonMfaVerifyWidget*>(w)->codeController().setText("123");
}

void fillVerify(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  using M = std::vector<pb::Auth::MfaMethod>;
  // The captions expect TOTP on the opening tab and SMS at index 1, although this list starts with
  // e-mail. Tab indexes passed to changeTab() are therefore not positions in this list.
  const M three = {pb::Auth::MFA_METHOD_EMAIL, pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_SMS};
  for (int width : {384, 800}) {
    const QSize size(width, 728);
    const QString w = QString::number(width);
    // Entries in a braced list are evaluated from left to right, so the shots run one after
    // another and can share the loop and the global navigator. "no factor" here means one
    // unspecified method; the forced row below uses an empty list for it.
    page.addRow("verify " + tag + " " + w,
                {{"no factor", shot(loop, size, verify({pb::Auth::MFA_METHOD_UNSPECIFIED}))},
                 {"one factor (e-mail)", shot(loop, size, verify({pb::Auth::MFA_METHOD_EMAIL}))},
                 {"three factors, TOTP", shot(loop, size, verify(three))},
                 {"SMS before a send", shot(loop, size, verify(three),
                                            [](QWidget* v, testsupport::VirtualLoop& l) {
                                              verifier(v).changeTab(1);
                                              settle(l);
                                            })},
                 {"SMS sent, counting", shot(loop, size, verify(three),
                                             [](QWidget* v, testsupport::VirtualLoop& l) { sent(v, l, true); })},
                 {"SMS sent, resend", shot(loop, size, verify(three),
                                           [](QWidget* v, testsupport::VirtualLoop& l) { sent(v, l, false); })}});
    page.addRow("verify errors and forced " + tag + " " + w,
                {{"code error", shot(loop, size, verify(three),
                                     [](QWidget* v, testsupport::VirtualLoop&) {
                                       // The error is planted in the error manager under the
                                       // "code" field, so the picture needs no failed request.
                                       verifier(v).errorManager.setError(
                                           "code", i18n::Languages::bilingual("sendCodeBeforeVerify"));
                                     })},
                 {"forced, TOTP", shot(loop, size, verify(three, true))},
                 {"forced, SMS", shot(loop, size, verify(three, true),
                                      [](QWidget* v, testsupport::VirtualLoop& l) {
                                        verifier(v).changeTab(1);
                                        settle(l);
                                      })},
                 {"forced, no factor", shot(loop, size, verify({}, true))}});
  }
}

// Supplies the QR image that would otherwise come with a reply from the manager. Without it the
// TOTP tab stays on the spinner, which has a picture of its own.
void withQr(QWidget* w, testsupport::VirtualLoop& loop) {
  setupper(w).qrImage.set(qrtest::qrPng("otpauth://totp/Orbelan:ada@example.com?secret=JBFHX9CSUMMI2IFV"));
  settle(loop);
}

// Jumps to the bind-code step without sending anything. The pending target, method and dial code
// are written before the step changes, so whatever rebuilds on that change finds them filled. Five
// seconds later the 60-second countdown has about 55 left.
void codeStep(QWidget* w, testsupport::VirtualLoop& loop) {
  auto& c = setupper(w);
  c.pendingTarget = "13800138000";
  c.pendingMethod = pb::Auth::MFA_METHOD_SMS;
  c.pendingDialCode = "86";
  c.countdownFor(pb::Auth::MFA_METHOD_SMS).startCountdown(60);
  c.step.set(MfaSetupStep::code);
  settle(loop);
  loop.advance(std::chrono::seconds(5));
}

void fillSetup(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  using M = std::vector<pb::Auth::MfaMethod>;
  const M all = {pb::Auth::MFA_METHOD_SMS, pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_EMAIL};
  for (int width : {384, 800}) {
    const QSize size(width, 728);
    const QString w = QString::number(width);
    page.addRow("setup " + tag + " " + w,
                {{"TOTP spinner", shot(loop, size, setup(all))},
                 {"TOTP QR", shot(loop, size, setup(all), withQr)},
                 {"phone with country", shot(loop, size, setup(all),
                                             [](QWidget* v, testsupport::VirtualLoop& l) {
                                               setupper(v).changeTab(1);
                                               settle(l);
                                             })},
                 {"e-mail, send refused", shot(loop, size, setup(all),
                                               [](QWidget* v, testsupport::VirtualLoop& l) {
                                                 // The captions put e-mail at index 2 in the setup
                                                 // tabs, after TOTP and the phone. The tab is settled
                                                 // before the error is set, so the refusal appears on
                                                 // the form already on show.
                                                 setupper(v).changeTab(2);
                                                 settle(l);
                                                 setupper(v).errorManager.setError(
                                                     "account", i18n::Languages::bilingual("verificationTooFrequently"));
                                                 settle(l);
                                               })},
                 {"bind-code step", shot(loop, size, setup(all), codeStep)},
                 {"no factor", shot(loop, size, setup({}))}});
    page.addRow("setup forced " + tag + " " + w,
                {{"forced, TOTP QR", shot(loop, size, setup(all, true), withQr)},
                 {"forced, phone", shot(loop, size, setup(all, true),
                                        [](QWidget* v, testsupport::VirtualLoop& l) {
                                          setupper(v).changeTab(1);
                                          settle(l);
                                        })},
                 {"forced, bind-code step", shot(loop, size, setup(all, true), codeStep)}});
  }
}

void fillForced(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  auto blank = [] { return new QWidget; };
  auto prompt = [](ForcedMfaMode mode) {
    // `mode` is copied into the inner lambda, because that one runs inside shot(), long after the
    // call to prompt() has returned.
    return [mode](QWidget* w, testsupport::VirtualLoop& l) {
      auto shown = MfaGatePromptDialog::show(mode, [] {}, w);
      settle(l);
    };
  };
  auto confirmation = [](QWidget* w, testsupport::VirtualLoop& l) {
    // The button is looked for with dynamic_cast over all child widgets, so the search goes by C++
    // type and not by Qt's meta-object. Only the first match is pressed: a second confirmation
    // would cover the first.
    for (QWidget* child : w->findChildren<QWidget*>()) {
      if (auto* button = dynamic_cast<ForcedMfaLogoutButton*>(child)) {
        auto asked = button->confirmAndLogout();
        break;
      }
    }
    settle(l);
  };
  auto forcedLoading = [] { return new CommonForcedMfaWidget({}); };
  for (int width : {384, 800}) {
    const QSize size(width, 728);
    const QString w = QString::number(width);
    page.addRow("forced " + tag + " " + w,
                {{"gate prompt, setup", shot(loop, size, blank, prompt(ForcedMfaMode::setup))},
                 {"gate prompt, verify", shot(loop, size, blank, prompt(ForcedMfaMode::verify))},
                 {"resuming", shot(loop, size, forcedLoading)},
                 {"forced verify", shot(loop, size, verify({pb::Auth::MFA_METHOD_SMS}, true))},
                 {"logout confirmation",
                  shot(loop, size, verify({pb::Auth::MFA_METHOD_TOTP}, true), confirmation)},
                 {"logout button 36", shot(loop, size, [] { return new ForcedMfaLogoutButton(36); })}});
  }
}

// Adds nothing to its base; the `chinese` flag that main() switches is inherited.
class SheetLanguage : public i18n::MemoryLanguageHost {};

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the lambda so that the storage directory is still there until the sheet has
  // finished.
  QTemporaryDir dir;
  return sheet::run(argc, argv, MFA_SHEET, [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    // Blocks until storage is open, because the language written further down goes into it.
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());
    // The language host is registered by address, so the object has to outlive every widget that
    // asks it; the pointer is taken back at the end.
    static SheetLanguage language;
    i18n::setLanguageHost(&language);
    makeWorld();
    // Picks the pictures by the name given at build time. A name that matches none of the three
    // adds no rows.
    auto fill = [&](const QString& tag) {
      const QString name = MFA_SHEET;
      if (name == "mfa_verify") fillVerify(page, tag, loop);
      if (name == "mfa_setup") fillSetup(page, tag, loop);
      if (name == "mfa_forced") fillForced(page, tag, loop);
    };
    // Stored language, host flag and translator locale are switched together before the widgets of
    // that pass are built. Changing only one would mix two languages in a picture.
    AppVersionStorage::setLanguage("en");
    language.chinese = false;
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fill("(en)");
    AppVersionStorage::setLanguage("zh");
    language.chinese = true;
    i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
    fill("(zh)");
    page.keepNaturalWidth();
    // Services are released while the loop and the language host still exist, so their destructors
    // can still use both.
    kit::Locator::instance().clear();
    i18n::setLanguageHost(nullptr);
  });
}
