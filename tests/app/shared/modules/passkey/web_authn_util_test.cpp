// Passkey registration against the software authenticator, a temporary credential
// table and the test manager's passkey book; the table's upkeep (prune, delete,
// user names) and the parsers.
#include "app/shared/modules/passkey/web_authn_util.h"

#include <QLabel>
#include <QTemporaryDir>

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/passkey/common_passkey_list_controller.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/app/shared/net/login/login_language.h"
#include "tests/support/webauthn/passkey_book.h"
#include "tests/support/webauthn/software_authenticator.h"

namespace app::testing {
namespace {

using testsupport::SoftwareAuthenticator;

QByteArray bytesOf(const platform::Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), b.size()); }

class PasskeyTest : public SignInAppFixture {
 protected:
  void SetUp() override {
    SignInAppFixture::SetUp();
    passkeys = std::make_unique<testsupport::PasskeyBook>(*manager);
    authenticator = std::make_shared<SoftwareAuthenticator>();
    store = std::make_shared<CredentialStore>(dir.filePath("webauthn.db"));
    WebAuthnServices services;
    services.authenticator = authenticator;
    services.store = store;
    WebAuthnUtil::install(services);
    join();
    const auto pair = manager->sessions().issue("acct-ada");
    UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
    await(userService->getUserInfo());
  }
  void TearDown() override {
    WebAuthnUtil::reset();
    store.reset();
    passkeys.reset();
    SignInAppFixture::TearDown();
  }

  std::vector<LocalCredential> rows(const QString& rpId = QStringLiteral("127.0.0.1")) {
    return await(WebAuthnUtil::getLocalCredentials(rpId)).value_or(std::vector<LocalCredential>{});
  }
  QString toastText() {
    auto* toast = appui::currentFeedbackToast();
    return toast != nullptr && toast->label() != nullptr ? toast->label()->text() : QString();
  }
  void clearToast() { delete appui::currentFeedbackToast(); }
  bool registerOnce() { return await(WebAuthnUtil::startRegister()).value_or(false); }

  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  QTemporaryDir dir;
  std::unique_ptr<testsupport::PasskeyBook> passkeys;
  std::shared_ptr<SoftwareAuthenticator> authenticator;
  std::shared_ptr<CredentialStore> store;
};

TEST_F(PasskeyTest, RegistrationIsAcceptedWithAndWithoutAnRpId) {
  for (const std::optional<std::string>& rpId : {std::optional<std::string>("127.0.0.1"), std::optional<std::string>()}) {
    passkeys->rpIdInOptions = rpId;
    userModel->passkeys.clear();  // the manager's list would stop a second credential for this relying party
    ASSERT_TRUE(registerOnce()) << toastText().toStdString() << " "
                                << (passkeys->violations().empty() ? "" : passkeys->violations().front());
    EXPECT_TRUE(passkeys->violations().empty());
  }
  ASSERT_EQ(passkeys->passkeys().size(), 2u);
  const auto local = rows();
  ASSERT_EQ(local.size(), 2u);
  for (const LocalCredential& row : local) {
    EXPECT_EQ(row.keyPairAlias, WebAuthnUtil::keyPairAlias(row.keyId));
    EXPECT_TRUE(row.keyPairAlias.startsWith("fido2:"));
    EXPECT_EQ(row.keyPairAlias.size(), 6 + 64);
    EXPECT_TRUE(row.strongboxRequired);
    EXPECT_EQ(row.userHandle, "acct-ada");
    EXPECT_EQ(row.username, "AdaLovelace");
    EXPECT_EQ(WebAuthnUtil::accountIdFromCredential(row), std::optional<QString>("acct-ada"));
  }
  // The options as the authenticator got them: names without blanks, ES256 first.
  ASSERT_TRUE(authenticator->lastRequest);
  EXPECT_EQ(authenticator->lastRequest->rpName, "OrbelanNet");
  EXPECT_EQ(authenticator->lastRequest->userName, "AdaLovelace");
  EXPECT_EQ(authenticator->lastRequest->userDisplayName, "Ada Lovelace");
  EXPECT_EQ(authenticator->lastRequest->algorithms.front(), -7);
  EXPECT_EQ(authenticator->lastRequest->verificationTitle, "Verify to Bind Passkey");
}

TEST_F(PasskeyTest, AlreadyBoundHereStopsBeforeTheAuthenticator) {
  ASSERT_TRUE(registerOnce());
  await(userService->getUserInfo());
  const int calls = authenticator->makeCalls;
  EXPECT_FALSE(registerOnce());
  EXPECT_EQ(toastText(), i18n::tr("passkeyAlreadyBindHint"));
  EXPECT_EQ(authenticator->makeCalls, calls);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(PasskeyTest, SilentAndLoudRefusalsLeaveNoRow) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<const char*> toast;
  };
  const std::vector<Case> cases = {
      {"not available", [&] { authenticator->available = false; }, "verificationNotAvailableHint"},
      {"cancelled", [&] { authenticator->error = platform::AuthenticatorError::cancelled; }, std::nullopt},
      {"fallback", [&] { authenticator->error = platform::AuthenticatorError::fallback; }, std::nullopt},
      {"refused", [&] { authenticator->error = platform::AuthenticatorError::refused; }, std::nullopt},
      {"failed", [&] { authenticator->error = platform::AuthenticatorError::failed; }, "passkeyOperationFailed"},
      {"manager refuses", [&] { passkeys->refuseBind = true; }, std::nullopt},
      {"flag clear", [&] { authenticator->breakData = SoftwareAuthenticator::Break::attestedFlagClear; },
       "passkeyOperationFailed"},
      {"cut before flags", [&] { authenticator->breakData = SoftwareAuthenticator::Break::cutBeforeFlags; },
       "passkeyOperationFailed"},
      {"cut before length", [&] { authenticator->breakData = SoftwareAuthenticator::Break::cutBeforeLength; },
       "passkeyOperationFailed"},
      {"no key after the id", [&] { authenticator->breakData = SoftwareAuthenticator::Break::cutAfterCredentialId; },
       "passkeyOperationFailed"},
      {"length past the end", [&] { authenticator->breakData = SoftwareAuthenticator::Break::lengthPastEnd; },
       "passkeyOperationFailed"},
      {"COSE not a map", [&] { authenticator->breakData = SoftwareAuthenticator::Break::coseNotMap; },
       "passkeyOperationFailed"},
      {"unknown algorithm", [&] { authenticator->breakData = SoftwareAuthenticator::Break::unknownAlgorithm; },
       "passkeyOperationFailed"},
  };
  // A row made before the attempts must survive their clean-up.
  ASSERT_TRUE(registerOnce());
  await(userService->getUserInfo());
  passkeys->addPasskey({"pk-keep", "", ""});
  const auto before = rows();
  ASSERT_EQ(before.size(), 1u);
  // Unbound from the manager's list so the "already bound" check stays out of the way.
  userModel->passkeys.clear();
  for (const Case& c : cases) {
    authenticator->available = true;
    authenticator->error.reset();
    authenticator->breakData = SoftwareAuthenticator::Break::none;
    passkeys->refuseBind = false;
    clearToast();
    c.arrange();
    EXPECT_FALSE(registerOnce()) << c.name;
    EXPECT_EQ(toastText(), c.toast ? i18n::tr(*c.toast) : QString()) << c.name;
    const auto after = rows();
    ASSERT_EQ(after.size(), 1u) << c.name;
    EXPECT_EQ(after.front().id, before.front().id) << c.name;
  }
}

TEST_F(PasskeyTest, PruneKeepsListedAndForeignCredentials) {
  auto add = [&](QByteArray keyId, QByteArray handle) {
    LocalCredential row;
    row.rpId = "127.0.0.1";
    row.keyId = keyId;
    row.keyPairAlias = WebAuthnUtil::keyPairAlias(keyId);
    row.userHandle = handle;
    return await(store->insert(row)).value_or(std::nullopt);
  };
  ASSERT_TRUE(add("listed-but-foreign", "acct-other"));
  ASSERT_TRUE(add("mine-unlisted", "acct-ada"));
  ASSERT_TRUE(add("foreign-unlisted", "acct-other"));
  ASSERT_TRUE(add("undecodable", QByteArray("\xff\xfe", 2)));
  ASSERT_TRUE(add("\"\"\"quotes", "acct-ada"));
  passkeys->addPasskey({"pk-1", "", QByteArray("listed-but-foreign").toBase64().toStdString()});
  passkeys->addPasskey({"pk-2", "", QByteArray("\"\"\"quotes").toBase64().toStdString()});
  UserLoginStorage::setLastLoginMethod("passkey");
  UserLoginStorage::setLastLoginAccount("Passkey");
  auto controller = std::make_shared<CommonPasskeyListController>();
  // Without an account id nothing goes.
  userModel->accountId.clear();
  await(controller->syncLocalCredentials());
  EXPECT_EQ(rows().size(), 5u);
  await(userService->getUserInfo());
  await(controller->syncLocalCredentials());
  std::vector<QByteArray> left;
  for (const auto& row : rows()) left.push_back(row.keyId);
  EXPECT_EQ(left, (std::vector<QByteArray>{"listed-but-foreign", "foreign-unlisted", "undecodable", "\"\"\"quotes"}));
  // Bound parameters: an id of quote bytes is found as it is.
  const auto quoted = await(store->byKeyId("\"\"\"quotes")).value_or(std::nullopt);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->userHandle, "acct-ada");
  // The last sign-in named another credential: the snapshot stays.
  EXPECT_EQ(UserLoginStorage::getLastLoginMethod(), std::optional<QString>("passkey"));
}

TEST_F(PasskeyTest, DeleteUnbindsAndRemovesTheLocalCredential) {
  ASSERT_TRUE(registerOnce());
  await(userService->getUserInfo());
  ASSERT_EQ(rows().size(), 1u);
  UserLoginStorage::setLastLoginMethod("passkey");
  auto controller = std::make_shared<CommonPasskeyListController>();
  EXPECT_FALSE(await(controller->confirmDelete("pk-unknown")).value_or(true));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(await(controller->confirmDelete("pk-1")).value_or(false));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(passkeys->passkeys().empty());
  EXPECT_FALSE(UserLoginStorage::getLastLoginMethod().has_value());
}

TEST_F(PasskeyTest, DisplayNameGoesToEveryLocalCredentialOfTheAccount) {
  ASSERT_TRUE(registerOnce());
  userModel->passkeys.clear();
  ASSERT_TRUE(registerOnce());
  passkeys->displayName = "  Countess Lovelace ";
  await(userService->getUserInfo());
  await(WebAuthnUtil::updateMyUsername());
  for (const auto& row : rows()) EXPECT_EQ(row.username, "Countess Lovelace");
  // Blank names and unknown ids change nothing.
  await(WebAuthnUtil::updateUsernameByCredentialId(QString::fromLatin1(rows().front().keyId.toBase64()), "  "));
  await(WebAuthnUtil::updateUsernameByCredentialId(QStringLiteral("bm90LWhlcmU="), "X"));
  for (const auto& row : rows()) EXPECT_EQ(row.username, "Countess Lovelace");
}

TEST_F(PasskeyTest, NamesOfRows) {
  auto controller = std::make_shared<CommonPasskeyListController>();
  EXPECT_EQ(controller->itemName("", ""), "Passkey");
  EXPECT_EQ(controller->itemName("", "0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(controller->itemName("", "0123456789abcdefg"), "01234567...9abcdefg");
  EXPECT_EQ(controller->itemName("device-x", "abc"), i18n::tr("passkeyUnknownDevice"));
}

TEST(WebAuthnDomain, ManagerAddressWithoutItsPort) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"192.0.2.10:7926", "192.0.2.10"}, {"manager.example.com", "manager.example.com"},
      {"host:abc", "host:abc"},          {"", ""},
      {"[::1]:7926", "[::1]"},
  };
  for (const auto& [address, domain] : cases) EXPECT_EQ(WebAuthnUtil::domainOf(address), domain) << address.toStdString();
}

TEST(WebAuthnParse, KeysAndBounds) {
  const platform::Bytes x(32, 0x11), y(32, 0x22), id(16, 0x33);
  const auto cose = SoftwareAuthenticator::coseEs256(x, y);
  const auto data = bytesOf(SoftwareAuthenticator::authenticatorData("example.com", id, cose));
  const auto parsed = WebAuthnUtil::parseAuthData(data);
  ASSERT_TRUE(parsed.value);
  EXPECT_EQ(parsed.value->publicKeyAlgorithm, -7);
  EXPECT_EQ(parsed.value->publicKey, QByteArray(1, '\x04') + bytesOf(x) + bytesOf(y));
  // Every cut short of a key fails, none reads past the end.
  for (qsizetype cut = 0; cut < 55 + 16; ++cut) {
    EXPECT_FALSE(WebAuthnUtil::parseAuthData(data.left(cut)).value) << cut;
  }
  QByteArray flagClear = data;
  flagClear[32] = 0x05;
  EXPECT_EQ(WebAuthnUtil::parseAuthData(flagClear).error, "No attested credential data");
  QByteArray longId = data;
  longId[53] = '\xff';
  EXPECT_FALSE(WebAuthnUtil::parseAuthData(longId).value);
  EXPECT_FALSE(WebAuthnUtil::parseCredentialPublicKey(QByteArray("\x81\x01", 2)).value);  // an array
  EXPECT_FALSE(WebAuthnUtil::parseCredentialPublicKey(QByteArray(4096, '\xa1')).value);  // oversized
  // Keys as decimal texts; RS256 gives the modulus; an unknown algorithm no key.
  const QByteArray textKeys("\xa3\x61\x33\x26\x62-2\x41\x01\x62-3\x41\x02", 14);
  const auto text = WebAuthnUtil::parseCredentialPublicKey(textKeys);
  ASSERT_TRUE(text.value);
  EXPECT_EQ(text.value->publicKey, QByteArray("\x04\x01\x02", 3));
  const QByteArray rs("\xa3\x03\x39\x01\x00\x20\x42\xaa\xbb\x21\x43\x01\x00\x01", 14);
  const auto rsa = WebAuthnUtil::parseCredentialPublicKey(rs);
  ASSERT_TRUE(rsa.value);
  EXPECT_EQ(rsa.value->publicKeyAlgorithm, -257);
  EXPECT_EQ(rsa.value->publicKey, QByteArray("\xaa\xbb", 2));
  const auto unknown = WebAuthnUtil::parseCredentialPublicKey(QByteArray("\xa1\x03\x38\x22", 4));
  ASSERT_TRUE(unknown.value);
  EXPECT_FALSE(unknown.value->publicKey);
}

TEST(WebAuthnBuild, RegistrationKeysAndEncodings) {
  const QByteArray id("\xfb\xff\x01", 3);
  ParsedPublicKey key{-7, QByteArray("\x04\x01", 2)};
  const QByteArray json = WebAuthnUtil::registrationJson(id, "{}", "\xa0", key);
  EXPECT_EQ(json,
            "{\"id\":\"-_8B\",\"rawId\":\"-_8B\",\"type\":\"public-key\",\"response\":{\"clientDataJSON\":\"e30=\","
            "\"attestationObject\":\"oA==\",\"publicKey\":\"BAE=\",\"publicKeyAlgorithm\":-7},"
            "\"authenticatorAttachment\":\"platform\",\"clientExtensionResults\":{}}");
  EXPECT_EQ(WebAuthnUtil::clientDataJson("c\"1", "https://h"),
            "{\"type\":\"webauthn.create\",\"challenge\":\"c\\\"1\",\"origin\":\"https://h\",\"crossOrigin\":false}");
}

}  // namespace
}  // namespace app::testing

#include <QAbstractButton>
#include <QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/shared/modules/passkey/common_passkey_list_widget.h"

namespace app::testing {
namespace {

class PasskeyListTest : public PasskeyTest {
 protected:
  CommonPasskeyListWidget* openList() {
    navigator->define("/passkeys", [this](const QVariant&) {
      list = new CommonPasskeyListWidget;
      return list;
    });
    auto shown = navigator->push("/passkeys");
    pumpUntil([&] { return list != nullptr && list->controller() != nullptr && !list->controller()->loading.value(); },
              0ms);
    settle(50);
    return list;
  }
  QWidget* visible(const QString& id) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if ((w->objectName() == id || w->accessibleName() == id) && w->isVisible()) return w;
    }
    return nullptr;
  }
  void clickSetItem(const QString& id) {
    for (auto* item : window->findChildren<tolm::MButtonSetItem*>()) {
      if (item->isVisible() && item->accessibleName() == id) {
        QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
        settle(50);
        return;
      }
    }
    ADD_FAILURE() << "no " << id.toStdString();
  }
  CommonPasskeyListWidget* list = nullptr;
};

TEST_F(PasskeyListTest, EmptyThenAddedThenDeleted) {
  openList();
  EXPECT_EQ(list->face(), CommonPasskeyListWidget::Face::empty);
  ASSERT_NE(visible("account.passkey.empty"), nullptr);
  clickSetItem("account.passkey.add");
  pumpUntil([&] { return list->face() == CommonPasskeyListWidget::Face::list; }, 0ms);
  settle(50);
  EXPECT_EQ(toastText(), i18n::tr("passkeyBindSuccess"));
  EXPECT_EQ(rows().size(), 1u);
  QWidget* unbind = visible("account.passkey.unbind");
  ASSERT_NE(unbind, nullptr);
  // Cancelling the dialog keeps everything.
  QTest::mouseClick(unbind, Qt::LeftButton);
  settle(50);
  ASSERT_NE(visible("account.passkey.unbind.dialog"), nullptr);
  clickSetItem("account.passkey.unbind.cancel");
  EXPECT_EQ(passkeys->passkeys().size(), 1u);
  // Enter on the focused delete control, then confirm.
  unbind = visible("account.passkey.unbind");
  unbind->setFocus(Qt::TabFocusReason);
  QTest::keyClick(unbind, Qt::Key_Return);
  settle(50);
  clickSetItem("account.passkey.unbind.confirm");
  pumpUntil([&] { return list->face() == CommonPasskeyListWidget::Face::empty; }, 0ms);
  settle(50);
  EXPECT_EQ(toastText(), i18n::tr("unbindSuccess"));
  EXPECT_TRUE(passkeys->passkeys().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(PasskeyListTest, LoadFailureShowsTheErrorStateAndRetryRecovers) {
  manager->on("UserGet").once(testmanager::Reply::status(grpc::StatusCode::INTERNAL, "down"));
  manager->clearCalls();
  openList();
  EXPECT_EQ(manager->callCount("UserGet"), 1u);
  EXPECT_EQ(list->face(), CommonPasskeyListWidget::Face::error);
  ASSERT_NE(visible("account.passkey.error"), nullptr);
  auto again = list->controller()->refreshList();
  pumpUntil([&] { return !list->controller()->loading.value(); }, 0ms);
  settle(50);
  EXPECT_EQ(list->face(), CommonPasskeyListWidget::Face::empty);
}

}  // namespace
}  // namespace app::testing
