// The bind dialog's controller against the real login and user services over the
// test manager: code sends and their waits, the phone country rules, binds and
// what they store, the QR code and the authenticator link.
#include "app/shared/modules/account_setting/common_account_setting_dialog_controller.h"

#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/account_setting/authenticator_link.h"
#include "tests/app/shared/modules/account_setting/account_setting_fixture.h"
#include <QUrlQuery>

#include "tests/app/shared/net/user_service/qr_fixture.h"

namespace accountsetting {
namespace {

using app::BindPhoneCountrySource;
using app::CommonAccountSettingDialogController;
using app::CommonAccountSettingUiResult;
using app::CountryCodeEntity;
using app::UserLoginStorage;
using appbase::UiActionType;

// A field is set only when its argument holds a value, so a row can send an answer that carries a
// result and no wait. The "no next" row does this, and its controller then counts from 60.
pb::Auth::Code codeAnswer(std::optional<std::int64_t> result, std::optional<std::int64_t> next) {
  pb::Auth::Code code;
  if (result) code.set_result(*result);
  if (next) code.set_next(*next);
  return code;
}

// The codes keep their plus sign here, as a country list gives them. The controller's dial code
// and the bind request carry the bare digits, so "+852" is checked as "852" further down.
const CountryCodeEntity kHongKong{"+852", "HK", "中国香港", "Hong Kong"};
const CountryCodeEntity kUnitedStates{"+1", "US", "美国", "United States"};
const CountryCodeEntity kChina{"+86", "CN", "中国", "China"};

// Each test scripts the manager's answer, makes a controller, awaits one of its tasks and then
// checks three places: the controller's observable values, the actions it sent on its bus and the
// calls the manager recorded. No dialog exists here, so closing and showing a result are seen only
// as actions.
class DialogControllerTest : public AccountSettingFixture {
 protected:
  // The log is replaced with every controller, so results() covers the latest one alone. A test
  // that makes a second controller must read the first one's actions before that. Attaching comes
  // before the controller is handed out, so its first action is already recorded.
  std::shared_ptr<CommonAccountSettingDialogController> make() {
    auto c = std::make_shared<CommonAccountSettingDialogController>();
    log = std::make_unique<ActionLog>();
    log->attach(c->uiActionBus());
    return c;
  }
  // Each result action becomes one string, with the second data value in brackets when there is
  // one, such as "error: Binding failed. [totp_bind_failed_code_error]". Comparing the whole list
  // then checks the number and order of results as well as their text.
  std::vector<QString> results() const {
    std::vector<QString> out;
    for (const auto& a : log->of(UiActionType::commonShowResult)) {
      const auto r = a.data1.value<CommonAccountSettingUiResult>();
      out.push_back((r.success ? "ok: " : "error: ") + r.message + (a.data2.isValid() ? " [" + a.data2.toString() + "]" : ""));
    }
    return out;
  }
  std::unique_ptr<ActionLog> log;
};

// The length of the wait picks the success text, not the result number: result 1 with 30 gives the
// short text, while result 1 with 90 seconds gives the one with minutes. Result 4 counts as a
// failure even though the call itself succeeded, and starts no countdown.
TEST_F(DialogControllerTest, SendAnswersSetTheCountdownAndTheText) {
  struct Case {
    const char* name;
    Reply reply;
    bool email;
    bool counting;
    // The rows that start no countdown expect 60 here, so the 40 that comes with result 4 must not
    // reach the counter.
    int remaining;
    // An empty text stands for an error whose wording is not fixed here; the loop then checks the
    // "error: " prefix alone.
    QString text;
  };
  // A very large next is taken as nanoseconds and rounded up to whole seconds: 90'000'000'000
  // gives 90, and one nanosecond more gives 91. The text rounds up again to minutes, so 90, 91 and
  // 120 seconds all read "2 minutes".
  const std::vector<Case> cases = {
      {"result 1, next 30", Reply::answer(codeAnswer(1, 30)), false, true, 30, "ok: Sent successfully."},
      {"result 2, next 120", Reply::answer(codeAnswer(2, 120)), true, true, 120,
       "ok: Verification code sent. You can request a new one in 2 minutes."},
      {"no next", Reply::answer(codeAnswer(1, std::nullopt)), false, true, 60, "ok: Sent successfully."},
      {"next in nanoseconds", Reply::answer(codeAnswer(1, 90'000'000'000)), true, true, 90,
       "ok: Verification code sent. You can request a new one in 2 minutes."},
      {"next 9e10 read as seconds would be years", Reply::answer(codeAnswer(1, 90'000'000'001)), false, true, 91,
       "ok: Verification code sent. You can request a new one in 2 minutes."},
      {"result 4, cooldown", Reply::answer(codeAnswer(4, 40)), true, false, 60, ""},
      {"rate limited", Reply::error(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.auth.verification.rate_limited"),
       false, false, 60,
       "error: Verification codes are being sent too frequently. Please try again later."},
      {"manager message", Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.account.phone_already_exists"),
       false, false, 60, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* rpc = c.email ? "AuthSendCodeToEmail" : "AuthSendCodeToPhone";
    manager->resetScripts();
    manager->on(rpc).reply(c.reply);
    auto controller = make();
    // No country has been picked and the address is padded with blanks. Neither may stop the send,
    // since the rows with a good answer must still report success.
    await(finished(c.email ? controller->sendEmailCode(" ada@example.org ") : controller->sendPhoneCode(" 2025550123 ")));
    EXPECT_EQ(controller->countdown.isCounting.value(), c.counting);
    EXPECT_EQ(controller->countdown.remainingSeconds.value(), c.remaining);
    EXPECT_FALSE(controller->sending.value());
    const auto shown = results();
    // One send reports exactly once. The check is an ASSERT because the lines below read shown[0].
    ASSERT_EQ(shown.size(), 1u);
    if (!c.text.isEmpty()) {
      EXPECT_EQ(shown[0], c.text);
    } else {
      EXPECT_TRUE(shown[0].startsWith("error: ")) << shown[0].toStdString();
    }
    // A row that succeeded leaves its countdown running, so its controller is closed before the
    // next row makes another.
    controller->close();
  }
}

// Both binds fail with the same status and code, so the channel in the text can come only from
// which bind was called. A failed bind must also leave the dialog open for another try, hence no
// close action.
TEST_F(DialogControllerTest, RateLimitedBindsNameTheirChannel) {
  loadUser(baseInfo());
  manager->on("AuthBindPhone").reply(Reply::error(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.auth.verification.rate_limited"));
  manager->on("AuthBindEmail").reply(Reply::error(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.auth.verification.rate_limited"));
  auto c = make();
  await(finished(c->bindPhone("123456", "2025550123")));
  await(finished(c->bindEmail("123456", "ada@example.org")));
  EXPECT_EQ(results(), (std::vector<QString>{"error: Phone verification is too frequent. Please try again later.",
                                             "error: Email verification is too frequent. Please try again later."}));
  EXPECT_TRUE(log->of(UiActionType::commonCloseDialog).empty());
}

TEST_F(DialogControllerTest, TwoQuickSendsMakeOneRequest) {
  // The delay keeps the first send in flight while the second is made; with an instant answer the
  // two could simply follow each other.
  manager->on("AuthSendCodeToPhone").reply(Reply::delayed(50ms, Reply::answer(codeAnswer(1, 60))));
  auto c = make();
  auto first = c->sendPhoneCode("2025550123");
  auto second = c->sendPhoneCode("2025550123");
  EXPECT_TRUE(c->sending.value());
  await(finished(std::move(first)));
  // The second task is never awaited, so the loop gets a chance to run whatever it still had to do
  // before the calls are counted.
  settle();
  EXPECT_EQ(manager->callCount("AuthSendCodeToPhone"), 1);
  EXPECT_FALSE(c->sending.value());
}

// The first bind stores its country as the last login country because nothing is stored yet. The
// second bind, with another country, succeeds too but finds 852 and HK there and leaves them.
TEST_F(DialogControllerTest, PhoneBindSendsTheDigitsAndRemembersTheFirstCountryOnly) {
  loadUser(baseInfo());
  manager->on("AuthBindPhone").reply(Reply::answer(pb::Empty()));
  auto c = make();
  c->onCountrySelected(kHongKong);
  // Started by hand, without sending a code, so that the check below can show that a successful
  // bind stops a running countdown.
  c->countdown.startCountdown(60);
  await(finished(c->bindPhone(" 123456 ", "  91234567 ")));
  const auto calls = manager->calls("AuthBindPhone");
  ASSERT_EQ(calls.size(), 1u);
  const auto req = calls[0].request<pb::Auth::BindPhone>();
  EXPECT_EQ(req.phone().countrycode(), "852");
  EXPECT_EQ(req.phone().number(), "91234567");
  EXPECT_EQ(req.code(), "123456");
  // The bind must go out under the signed-in user's token, as it changes that account.
  EXPECT_EQ(calls[0].authorization(), std::optional<std::string>(UserLoginStorage::getAccessToken().toStdString()));
  EXPECT_FALSE(c->countdown.isCounting.value());
  EXPECT_EQ(UserLoginStorage::getLastLoginPhoneCountryCode(), std::optional<QString>("852"));
  EXPECT_EQ(UserLoginStorage::getLastLoginPhoneIsoCode(), std::optional<QString>("HK"));
  // Close first, then the result.
  ASSERT_GE(log->actions.size(), 2u);
  // Counted from the end, so actions sent earlier do not matter. The size check above keeps size()
  // - 2 from wrapping around on a short list.
  EXPECT_EQ(log->actions[log->actions.size() - 2].type, UiActionType::commonCloseDialog);
  EXPECT_EQ(log->actions.back().type, UiActionType::commonShowResult);
  EXPECT_EQ(results(), (std::vector<QString>{"ok: Bound successfully."}));

  // A stored pair is never replaced by a later bind.
  auto again = make();
  again->onCountrySelected(kUnitedStates);
  await(finished(again->bindPhone("123456", "2025550123")));
  EXPECT_EQ(UserLoginStorage::getLastLoginPhoneCountryCode(), std::optional<QString>("852"));
  EXPECT_EQ(UserLoginStorage::getLastLoginPhoneIsoCode(), std::optional<QString>("HK"));
}

// The marker in brackets sets a wrong code apart from other failed binds, such as the rate limited
// ones above, which carry none. The dialog stays open so the user can type the next code.
TEST_F(DialogControllerTest, WrongTotpCodeIsMarkedAndDoesNotClose) {
  loadUser(baseInfo());
  manager->on("AuthBindTotp").reply(Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.mfa.totp_code_invalid"));
  auto c = make();
  await(finished(c->bindTotp("000000")));
  EXPECT_EQ(results(), (std::vector<QString>{"error: Binding failed. [totp_bind_failed_code_error]"}));
  EXPECT_TRUE(log->of(UiActionType::commonCloseDialog).empty());
  EXPECT_EQ(manager->calls("AuthBindTotp").at(0).request<pb::Auth::BindTotp>().code(), "000000");
}

TEST_F(DialogControllerTest, CountryRules) {
  // Login storage outlives a block, so every block writes both halves of the pair before it makes
  // its controller.
  auto stored = [](const char* code, const char* iso) {
    UserLoginStorage::setLastLoginPhoneCountryCode(QString::fromLatin1(code));
    UserLoginStorage::setLastLoginPhoneIsoCode(QString::fromLatin1(iso));
  };
  {
    SCOPED_TRACE("stored pair in the list");
    stored("852", "HK");
    // Hong Kong stands second on purpose: choosing it shows that the stored pair decides and not
    // the order of the list.
    countries = {kUnitedStates, kHongKong};
    auto c = make();
    EXPECT_TRUE(c->refreshPhoneCountryState());  // before the list: taken at once
    EXPECT_EQ(c->dialCode.value(), "852");
    // The dial code is known from storage alone, but a selected country has to be an entry of the
    // list, which is not loaded yet.
    EXPECT_EQ(c->selectedCountry.value(), std::nullopt);
    await(finished(c->loadPhoneCountriesIfNeeded()));
    EXPECT_EQ(c->countrySource, BindPhoneCountrySource::restoredPhoneCountry);
    EXPECT_EQ(c->selectedCountry.value(), std::optional(kHongKong));
    EXPECT_EQ(c->isoCode.value(), "HK");
  }
  {
    SCOPED_TRACE("stored pair missing from the list");
    stored("852", "HK");
    countries = {kUnitedStates, kChina};
    auto c = make();
    c->refreshPhoneCountryState();
    EXPECT_EQ(c->isoCode.value(), "HK");
    // Loading the list takes back the stored HK that was shown a moment ago: it is not among the
    // entries, so source, ISO code and dial code all move to the default together.
    await(finished(c->loadPhoneCountriesIfNeeded()));
    EXPECT_EQ(c->countrySource, BindPhoneCountrySource::localeDefault);
    EXPECT_EQ(c->isoCode.value(), "US");
    EXPECT_EQ(c->dialCode.value(), "1");
  }
  {
    SCOPED_TRACE("a user's pick survives reloads");
    stored("852", "HK");
    countries = {kUnitedStates, kHongKong, kChina};
    auto c = make();
    await(finished(c->loadPhoneCountriesIfNeeded()));
    c->onCountryCodeChanged(kUnitedStates);  // the picker's report changes no source
    EXPECT_EQ(c->countrySource, BindPhoneCountrySource::restoredPhoneCountry);
    c->onCountrySelected(kChina);
    // Storage still says 852 and HK, so neither this second load nor the refresh after it may
    // bring Hong Kong back over the pick.
    await(finished(c->loadPhoneCountriesIfNeeded()));
    EXPECT_TRUE(c->refreshPhoneCountryState());
    EXPECT_EQ(c->isoCode.value(), "CN");
    EXPECT_EQ(c->dialCode.value(), "86");
  }
  {
    SCOPED_TRACE("half a pair counts as none");
    UserLoginStorage::setLastLoginPhoneCountryCode(QStringLiteral("852"));
    UserLoginStorage::setLastLoginPhoneIsoCode(QString());
    countries = {};
    auto c = make();
    // False means that nothing was restored. The default of US is in place all the same, even with
    // an empty country list.
    EXPECT_FALSE(c->refreshPhoneCountryState());
    EXPECT_EQ(c->isoCode.value(), "US");
  }
  EXPECT_EQ(CommonAccountSettingDialogController::stripPlus("+86"), "86");
  EXPECT_EQ(CommonAccountSettingDialogController::stripPlus("86"), "86");
}

// The same image is sent once as raw bytes and once as a base64 data URI. The model must end up
// with the same raw PNG both times, so the code that draws it needs to know one form only.
TEST_F(DialogControllerTest, QrCodeArrivesAsPngOrDataUri) {
  const QByteArray png = qrtest::qrPng("otpauth://totp/x?secret=ABC");
  for (const bool dataUri : {false, true}) {
    SCOPED_TRACE(dataUri ? "data URI" : "PNG");
    pb::Auth::TotpQrCode qr;
    const QByteArray sent = dataUri ? "data:image/png;base64," + png.toBase64() : png;
    qr.set_qrpng(sent.toStdString());
    qr.set_secret("JBFHX9CSUMMI2IFV");
    qr.set_issuer("Orbelan");
    manager->on("AuthGenerateTotpQrCode").reply(Reply::answer(qr));
    // Emptied on each pass; otherwise the image left by the first pass would satisfy the check in
    // the second.
    userModel->totpQrImage.set(QByteArray());
    auto c = make();
    // The task is held, not awaited, because the loading flag has to be up as soon as the call
    // returns.
    auto loading = c->loadTotpQr();
    EXPECT_TRUE(c->qrLoading.value());
    await(finished(std::move(loading)));
    EXPECT_FALSE(c->qrLoading.value());
    EXPECT_EQ(userModel->totpQrImage.value(), png);
    EXPECT_EQ(userModel->totpSecret.value(), "JBFHX9CSUMMI2IFV");
  }
}

TEST_F(DialogControllerTest, AuthenticatorLinkIsEncodedAndNeverLogged) {
  userModel->userName.set(QStringLiteral("ada lovelace"));
  // The issuer holds the characters that would break a link. An unescaped "#" would start the
  // fragment and an unescaped "?" the query, and the secret would no longer be read as a query
  // item. They must come out as %23 and %3F, and the blanks as %20.
  userModel->totpIssuer = QStringLiteral("Acme #1?");
  userModel->totpSecret.set(QStringLiteral("JBFHX9CSUMMI2IFV"));
  auto c = make();
  c->requestOpenAuthenticator();
  const auto opened = log->of(UiActionType::commonOpenExternalUrl);
  ASSERT_EQ(opened.size(), 1u);
  const QUrl link = opened[0].data1.toUrl();
  EXPECT_EQ(link.toEncoded(), QByteArray("otpauth://totp/ada%20lovelace:Acme%20%231%3F?secret=JBFHX9CSUMMI2IFV"));
  EXPECT_EQ(QUrlQuery(link).queryItemValue("secret"), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(link.fragment(), QString());
  // Characters outside ASCII are escaped byte by byte from UTF-8, three bytes for each of these
  // two.
  EXPECT_EQ(app::buildAuthenticatorLink("张三", "Orbelan", "S").toEncoded(),
            QByteArray("otpauth://totp/%E5%BC%A0%E4%B8%89:Orbelan?secret=S"));
  // The link carries the secret, so neither the secret nor the link's scheme may appear in the log
  // after it was opened.
  EXPECT_FALSE(logged("JBFHX9CSUMMI2IFV"));
  EXPECT_FALSE(logged("otpauth"));
}

}  // namespace
}  // namespace accountsetting
