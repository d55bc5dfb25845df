// Passkey registration against the software authenticator, a temporary credential
// table and the test manager's passkey book; the table's upkeep (prune, delete,
// user names) and the parsers.
#include "app/shared/modules/passkey/web_authn_util.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <sys/stat.h>
#include <QTemporaryDir>

#include <fstream>
#include <memory>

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

// Exercises passkey registration, the upkeep of the local credential table, the parsers and the
// list screen. PasskeyTest signs in acct-ada and installs a software authenticator and a table in
// a temporary folder into WebAuthnUtil, which keeps them until reset. A registration runs from the
// manager's options through the authenticator to the table and the manager's passkey book, while
// the user model learns of it only through getUserInfo or a list reload. The parser tests need no
// fixture and pass hand-built bytes in. The screen tests at the end reuse PasskeyTest and act by
// taps and keys.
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
    // The session is issued directly by the test manager, so no sign-in screen is run; the tokens
    // must be stored before getUserInfo can ask for the account.
    const auto pair = manager->sessions().issue("acct-ada");
    UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
    // Fills the user model with the account id and names that registration and pruning read.
    await(userService->getUserInfo());
  }
  void TearDown() override {
    // WebAuthnUtil shares the store, so its share is dropped first; the reset of the member after
    // it then closes the table while the temporary folder still exists.
    WebAuthnUtil::reset();
    store.reset();
    // The book was built on a reference to the manager, so it has to go before the base class
    // takes the manager down.
    passkeys.reset();
    SignInAppFixture::TearDown();
  }

  std::vector<LocalCredential> rows(const QString& rpId = QStringLiteral("127.0.0.1")) {
    // A failed query counts as no rows here.
    return await(WebAuthnUtil::getLocalCredentials(rpId)).value_or(std::vector<LocalCredential>{});
  }
  QString toastText() {
    auto* toast = appui::currentFeedbackToast();
    return toast != nullptr && toast->label() != nullptr ? toast->label()->text() : QString();
  }
  // An earlier toast would otherwise be read as the result of the next step. Deleting null is
  // harmless when none is shown.
  void clearToast() { delete appui::currentFeedbackToast(); }
  // A refusal and a failed task both come out as false; the toast tells them apart where a test
  // cares.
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
    // Six characters for the prefix "fido2:" and 64 after it, 70 in all.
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
  // Only the user name loses its blank; the display name is passed on as the manager has it.
  EXPECT_EQ(authenticator->lastRequest->userDisplayName, "Ada Lovelace");
  EXPECT_EQ(authenticator->lastRequest->algorithms.front(), -7);
  EXPECT_EQ(authenticator->lastRequest->verificationTitle, "Verify to Bind Passkey");
}

TEST_F(PasskeyTest, AlreadyBoundHereStopsBeforeTheAuthenticator) {
  ASSERT_TRUE(registerOnce());
  // Brings the new credential into the user model. The check for an existing binding reads that
  // list, so without this the second attempt would go through.
  await(userService->getUserInfo());
  const int calls = authenticator->makeCalls;
  EXPECT_FALSE(registerOnce());
  EXPECT_EQ(toastText(), i18n::tr("passkeyAlreadyBindHint"));
  // An unchanged count shows that the attempt ended before the authenticator was asked.
  EXPECT_EQ(authenticator->makeCalls, calls);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(PasskeyTest, SilentAndLoudRefusalsLeaveNoRow) {
  // One way to make a registration fail: arrange flips a switch on the authenticator or the book,
  // and toast is the translation key expected, or nullopt when the failure must stay silent.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<const char*> toast;
  };
  // The cases stop the attempt at different stages: before the authenticator answers, by its own
  // error, in the data it returns, and at the manager's bind. The user sees a different result,
  // but the table must look the same after each.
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
    // The switches are shared by all cases, so each is put back first; otherwise the unavailable
    // authenticator of the first case would decide the rest.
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
    // The count alone could hide a swap, so the remaining row must also be the one made before the
    // attempts.
    EXPECT_EQ(after.front().id, before.front().id) << c.name;
  }
}

TEST_F(PasskeyTest, PruneKeepsListedAndForeignCredentials) {
  // Writes straight to the table, past registration, which allows rows of other accounts and
  // handles that registration would not make. An insert that fails gives an empty result and stops
  // the test at the assertion.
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
  // These two bytes are not valid UTF-8, so no account can be read from the handle; such a row is
  // kept rather than taken for one's own.
  ASSERT_TRUE(add("undecodable", QByteArray("\xff\xfe", 2)));
  ASSERT_TRUE(add("\"\"\"quotes", "acct-ada"));
  // The manager lists credential ids as Base64 text while the table holds raw bytes, so the
  // clean-up has to bring both to one form before comparing.
  passkeys->addPasskey({"pk-1", "", QByteArray("listed-but-foreign").toBase64().toStdString()});
  passkeys->addPasskey({"pk-2", "", QByteArray("\"\"\"quotes").toBase64().toStdString()});
  UserLoginStorage::setLastLoginMethod("passkey");
  UserLoginStorage::setLastLoginAccount("Passkey");
  auto controller = std::make_shared<CommonPasskeyListController>();
  // Without an account id nothing goes.
  userModel->accountId.clear();
  await(controller->syncLocalCredentials());
  EXPECT_EQ(rows().size(), 5u);
  // Restores the account id cleared above and loads the manager's two listed credentials into the
  // model, which lets the next sync decide.
  await(userService->getUserInfo());
  await(controller->syncLocalCredentials());
  std::vector<QByteArray> left;
  for (const auto& row : rows()) left.push_back(row.keyId);
  // Only mine-unlisted goes: a row is removed when its handle names the signed-in account and the
  // manager does not list its id. Being foreign, listed or undecodable is each enough to stay. The
  // comparison also expects the rows in the order of insertion.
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
  // The fallback is true so that a failed task cannot pass for the expected false; the successful
  // delete below uses false for the same reason.
  EXPECT_FALSE(await(controller->confirmDelete("pk-unknown")).value_or(true));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(await(controller->confirmDelete("pk-1")).value_or(false));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(passkeys->passkeys().empty());
  // The remembered passkey sign-in goes together with the deleted credential, unlike in the prune
  // test, where it named another one.
  EXPECT_FALSE(UserLoginStorage::getLastLoginMethod().has_value());
}

TEST_F(PasskeyTest, DisplayNameGoesToEveryLocalCredentialOfTheAccount) {
  ASSERT_TRUE(registerOnce());
  // Emptying the model's list lets the same account register again, which gives two rows to
  // rename.
  userModel->passkeys.clear();
  ASSERT_TRUE(registerOnce());
  // Blanks at the ends are cut but the one between the words stays, so a later rename differs from
  // the name without blanks that registration writes.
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
  // Up to 16 characters are shown whole. The 17 here become the first 8, three dots and the last
  // 8.
  EXPECT_EQ(controller->itemName("", "0123456789abcdefg"), "01234567...9abcdefg");
  // A device id takes precedence over the credential id: when no known device matches, the row
  // shows the unknown-device text and not "abc".
  EXPECT_EQ(controller->itemName("device-x", "abc"), i18n::tr("passkeyUnknownDevice"));
}

// The table made where the program keeps it, new or left readable by an earlier
// version: the file and its folder are the owner's alone.
TEST_F(PasskeyTest, CredentialTableIsOwnerOnlyInAnOwnerOnlyFolder) {
  QTemporaryDir home;
  // An unset variable and an empty one are different to restore, so the first is kept as nullopt
  // and later unset again.
  const std::optional<QByteArray> savedData =
      qEnvironmentVariableIsSet("XDG_DATA_HOME") ? std::optional(qgetenv("XDG_DATA_HOME")) : std::nullopt;
  const QByteArray savedHome = qgetenv("HOME");
  struct Row {
    const char* name;
    bool earlierVersion;
  };
  for (const Row& row : {Row{"new", false}, Row{"left by an earlier version", true}}) {
    SCOPED_TRACE(row.name);
    // Each row gets a folder of its own, so the second does not find the table the first one made.
    const QString base = home.filePath(QString::fromLatin1(row.name).replace(u' ', u'-'));
    // Both variables are set before the path is asked for and before WebAuthnUtil is installed, as
    // the standard data location on Linux is derived from them.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/share")));
    qputenv("HOME", QFile::encodeName(base));
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/databases");
    // Stops the test before it creates or changes anything if the location did not follow the
    // variables into the temporary folder.
    ASSERT_TRUE(folder.startsWith(base)) << folder.toStdString();
    const QString file = folder + QStringLiteral("/webauthn.db");
    if (row.earlierVersion) {
      ASSERT_TRUE(QDir().mkpath(folder));
      // The mode is set explicitly, because the one mkpath gives depends on the umask of whoever
      // runs the test.
      ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
      QFile old(file);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      // An empty file is a valid empty database to SQLite, so the store can open it and create its
      // table inside.
      old.close();
      ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }
    // Lets go of the fixture's store. The services installed next carry none, so WebAuthnUtil uses
    // the table at its own default place.
    WebAuthnUtil::reset();
    WebAuthnServices services;
    services.authenticator = authenticator;
    WebAuthnUtil::install(services);
    EXPECT_TRUE(rows().empty());  // the first query makes the table

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file-type bits but keeps setuid, setgid and sticky, so an extra special
    // bit would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    WebAuthnUtil::reset();  // closes the table before its folder goes
  }
  if (savedData) qputenv("XDG_DATA_HOME", *savedData);
  else qunsetenv("XDG_DATA_HOME");
  qputenv("HOME", savedHome);
}

// A link in the table's place is refused, whether it leads to a file of ours or
// nowhere: its target keeps its mode and content, none is made, and SQLite never
// writes through it.
TEST_F(PasskeyTest, ALinkInTheTablesPlaceIsNotFollowed) {
  // The two kinds of link behave differently on open: one would reach an existing file, the other
  // could create its target.
  struct Row {
    const char* name;
    bool targetExists;
  };
  for (const Row& row : {Row{"to a file of ours", true}, Row{"to nothing", false}}) {
    SCOPED_TRACE(row.name);
    QTemporaryDir place;
    const QString target = place.filePath(QStringLiteral("elsewhere"));
    const QString link = place.filePath(QStringLiteral("webauthn.db"));
    const QByteArray content("someone's notes\n");
    if (row.targetExists) {
      QFile file(target);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(content);
      file.close();
      // A known mode that differs from the 0600 given to the table, so a chmod that followed the
      // link would be noticed.
      ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    }
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    {
      // Lives in its own block so that it is destroyed, and its file closed, before the target is
      // examined.
      CredentialStore linked(link);
      EXPECT_FALSE(await(linked.byRpId(QStringLiteral("127.0.0.1"))).value_or(std::nullopt));
      LocalCredential credential;
      credential.rpId = QStringLiteral("127.0.0.1");
      credential.keyId = QByteArray("key");
      // Reading and writing are both tried, since either call could be the one that opens the
      // file.
      EXPECT_FALSE(await(linked.insert(credential)).value_or(std::nullopt));
    }
    struct stat st{};
    // lstat looks at the link itself where stat follows it; the link must still be there and not
    // have been replaced by a new table.
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (row.targetExists) {
      ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      QFile file(target);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), content);
    } else {
      EXPECT_FALSE(QFileInfo::exists(target));
    }
    // SQLite names its journal files after the database, so a file with one of these endings
    // beside the target would show that it had been opened through the link.
    for (const char* companion : {"-journal", "-wal"}) EXPECT_FALSE(QFileInfo::exists(target + companion)) << companion;
  }
}

TEST(WebAuthnDomain, ManagerAddressWithoutItsPort) {
  // Only a numeric part after the last colon is cut, so "host:abc" stays whole, and the colons
  // inside the brackets of an IPv6 address are not taken for a port.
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
  // The key comes out as an uncompressed point: the byte 0x04, then 32 bytes of x and 32 of y, 65
  // in all.
  EXPECT_EQ(parsed.value->publicKey, QByteArray(1, '\x04') + bytesOf(x) + bytesOf(y));
  // Every cut short of a key fails, none reads past the end.
  for (qsizetype cut = 0; cut < 55 + 16; ++cut) {
    EXPECT_FALSE(WebAuthnUtil::parseAuthData(data.left(cut)).value) << cut;
  }
  QByteArray flagClear = data;
  // Byte 32 is the flags byte, right after the hash. 0x05 lacks the bit 0x40, which announces
  // credential data.
  flagClear[32] = 0x05;
  EXPECT_EQ(WebAuthnUtil::parseAuthData(flagClear).error, "No attested credential data");
  QByteArray longId = data;
  // Bytes 53 and 54 hold the id length, high byte first. It was 0x0010, which is 16, and becomes
  // 0xff10, which is 65296 and far past the end.
  longId[53] = '\xff';
  EXPECT_FALSE(WebAuthnUtil::parseAuthData(longId).value);
  EXPECT_FALSE(WebAuthnUtil::parseCredentialPublicKey(QByteArray("\x81\x01", 2)).value);  // an array
  EXPECT_FALSE(WebAuthnUtil::parseCredentialPublicKey(QByteArray(4096, '\xa1')).value);  // oversized
  // Keys as decimal texts; RS256 gives the modulus; an unknown algorithm no key.
  const QByteArray textKeys = QByteArray("\xa5\x61\x31\x02\x61\x33\x26\x62-1\x01\x62-2\x58\x20", 16) +
                              QByteArray(32, '\x01') + QByteArray("\x62-3\x58\x20", 5) + QByteArray(32, '\x02');
  // The labels are the texts "1", "3", "-1", "-2" and "-3" in place of integers, and the result
  // must be the same kind of point.
  const auto text = WebAuthnUtil::parseCredentialPublicKey(textKeys);
  ASSERT_TRUE(text.value);
  EXPECT_EQ(text.value->publicKey, QByteArray(1, '\x04') + QByteArray(32, '\x01') + QByteArray(32, '\x02'));
  const QByteArray rs("\xa3\x03\x39\x01\x00\x20\x42\xaa\xbb\x21\x43\x01\x00\x01", 14);
  const auto rsa = WebAuthnUtil::parseCredentialPublicKey(rs);
  ASSERT_TRUE(rsa.value);
  EXPECT_EQ(rsa.value->publicKeyAlgorithm, -257);
  // Label -1 holds the modulus in an RSA key but the curve in an elliptic one, so the parser has
  // to know the kind of key before reading it.
  EXPECT_EQ(rsa.value->publicKey, QByteArray("\xaa\xbb", 2));
  const auto unknown = WebAuthnUtil::parseCredentialPublicKey(QByteArray("\xa1\x03\x38\x22", 4));
  ASSERT_TRUE(unknown.value);
  // An algorithm that is not supported, here -35, still parses: the value is there with its
  // algorithm and only the key is absent. Broken input, by contrast, gives no value.
  EXPECT_FALSE(unknown.value->publicKey);
}

// Every length from the flags byte up to the credential id's length field,
// in a buffer exactly that long, so that a read past its end shows under ASan.
TEST(WebAuthnParse, AuthenticatorDataCutBeforeTheCredentialIdLength) {
  // 37 bytes end right after the counter, and 54 are one short of the 55 that include the whole
  // length field.
  for (qsizetype length = 37; length <= 54; ++length) {
    auto exact = std::make_unique<char[]>(std::size_t(length));
    std::fill_n(exact.get(), length, '\x07');
    // Overrides the filler, whose value 0x07 lacks the bit 0x40; without it the parser would stop
    // at the flags with another error and never reach the length check.
    exact[32] = '\x41';  // user present, attested credential data
    // fromRawData refers to the buffer without copying. A copy would bring its own allocation with
    // a terminator after the data and hide a read one byte too far. The buffer has to outlive the
    // array.
    const auto parsed = WebAuthnUtil::parseAuthData(QByteArray::fromRawData(exact.get(), length));
    EXPECT_FALSE(parsed.value) << length;
    EXPECT_EQ(parsed.error, "Attested credential data cut short") << length;
  }
}

// The COSE key of an ES256 credential, with its entries as CBOR bytes.
QByteArray coseMap(const std::vector<QByteArray>& entries) {
  // A CBOR map of up to 23 pairs has its count in the first byte, so five entries give 0xa5.
  // Entries are appended in the order given, with no check that they form pairs.
  QByteArray out(1, char(0xa0 + entries.size()));
  for (const auto& entry : entries) out += entry;
  return out;
}
QByteArray coordinate(const char* label, qsizetype size, char fill) {
  // The label is read as a C string and so must not contain a zero byte. 0x58 announces a byte
  // string with a one-byte length, which limits size to 255.
  return QByteArray(label) + QByteArray("\x58", 1) + QByteArray(1, char(size)) + QByteArray(size, fill);
}
// Key type 2 under label 1, algorithm -7 under label 3 and curve 1 under label -1: an elliptic key
// on P-256 for ES256. CBOR writes a negative n as -1 - n, which makes 0x26 stand for -7.
const QByteArray kKty("\x01\x02", 2), kAlg("\x03\x26", 2), kCrv("\x20\x01", 2);
const QByteArray kX = coordinate("\x21", 32, '\x11'), kY = coordinate("\x22", 32, '\x22');

TEST(WebAuthnParse, Es256KeyIsAP256PointWithExactLabels) {
  const QByteArray point = QByteArray(1, '\x04') + QByteArray(32, '\x11') + QByteArray(32, '\x22');
  // An unsigned 2^64-2 is no label -2.
  const QByteArray hugeLabelX = QByteArray("\x1b\xff\xff\xff\xff\xff\xff\xff\xfe\x58\x20", 11) +
                                QByteArray(32, '\x11');
  struct Row {
    const char* name;
    QByteArray key;
    bool hasKey;
  };
  const std::vector<Row> rows = {
      {"well-formed", coseMap({kKty, kAlg, kCrv, kX, kY}), true},
      {"x of 31 bytes", coseMap({kKty, kAlg, kCrv, coordinate("\x21", 31, '\x11'), kY}), false},
      {"y of 33 bytes", coseMap({kKty, kAlg, kCrv, kX, coordinate("\x22", 33, '\x22')}), false},
      {"x of 1 byte", coseMap({kKty, kAlg, kCrv, coordinate("\x21", 1, '\x11'), kY}), false},
      {"kty RSA", coseMap({QByteArray("\x01\x03", 2), kAlg, kCrv, kX, kY}), false},
      {"no kty", coseMap({kAlg, kCrv, kX, kY}), false},
      {"crv P-384", coseMap({kKty, kAlg, QByteArray("\x20\x02", 2), kX, kY}), false},
      {"no crv", coseMap({kKty, kAlg, kX, kY}), false},
      {"x under label 2^64-2", coseMap({kKty, kAlg, kCrv, hugeLabelX, kY}), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = WebAuthnUtil::parseCredentialPublicKey(row.key);
    // A wrong coordinate, type or curve is no decoding failure: the value exists in each row and
    // names ES256, and only publicKey tells whether the point was usable.
    ASSERT_TRUE(parsed.value) << parsed.error.toStdString();
    EXPECT_EQ(parsed.value->publicKeyAlgorithm, -7);
    EXPECT_EQ(parsed.value->publicKey, row.hasKey ? std::optional(point) : std::nullopt);
  }
  // An algorithm beyond int must not wrap onto ES256 (-7).
  for (const QByteArray& alg : {QByteArray("\x03\x1a\xff\xff\xff\xf9", 6),
                                QByteArray("\x03\x1b\xff\xff\xff\xff\xff\xff\xff\xf9", 10),
                                QByteArray("\x03\x3b\x7f\xff\xff\xff\xff\xff\xff\xff", 10)}) {
    // The first value is 4294967289, whose low 32 bits read as a signed number are -7. The range
    // therefore has to be checked before narrowing, and a value outside it fails the whole parse
    // instead of counting as an unknown algorithm.
    const auto parsed = WebAuthnUtil::parseCredentialPublicKey(coseMap({kKty, alg, kCrv, kX, kY}));
    EXPECT_FALSE(parsed.value) << alg.toHex().toStdString();
    EXPECT_EQ(parsed.error, "Public key CBOR decode failed");
  }
}

TEST(WebAuthnParse, KeyOfMoreThan2048BytesIsRefusedEvenWhenWellFormed) {
  // A padding entry (label 4, a byte string) brings the key to the length wanted.
  auto keyOf = [](qsizetype total) {
    // The empty last entry adds nothing to the bytes but makes the map header count six pairs,
    // ready for the padding appended below.
    const QByteArray base = coseMap({kKty, kAlg, kCrv, kX, kY, QByteArray()});
    // The base is 77 bytes: 1 of header, 6 for the three short entries and 35 for each coordinate.
    // A total of 2048 leaves 1967 for padding, written as 0x07 and 0xaf. The two-byte length form
    // fits as long as the padding is between 256 and 65535.
    const qsizetype padding = total - base.size() - 4;  // label, 0x59 and a 16-bit length
    return base + QByteArray("\x04\x59", 2) + QByteArray(1, char(padding >> 8)) + QByteArray(1, char(padding & 0xff)) +
           QByteArray(padding, '\x00');
  };
  // Checks the helper itself, since the limit is tested to the byte and a wrong length would make
  // both results below meaningless.
  ASSERT_EQ(keyOf(2048).size(), 2048);
  const auto fits = WebAuthnUtil::parseCredentialPublicKey(keyOf(2048));
  ASSERT_TRUE(fits.value);
  EXPECT_TRUE(fits.value->publicKey);
  // The same key with one more byte of padding, so its size and not its form is what gets it
  // refused.
  const auto over = WebAuthnUtil::parseCredentialPublicKey(keyOf(2049));
  EXPECT_FALSE(over.value);
  EXPECT_EQ(over.error, "Public key CBOR decode failed");
}

// The highest resident size since the last reset, in bytes.
std::uint64_t residentPeakSinceReset(bool reset) {
  // On Linux, writing 5 here sets the recorded peak back to the present size. The temporary stream
  // closes at the end of the statement, so the reset is done before the status is read.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The 6 skips the label "VmHWM:", stoull skips the blanks after it, and the kernel gives the
    // figure in kB, hence the factor 1024.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  // Where the line cannot be read both measurements are 0 and the memory comparison holds
  // trivially; the parse results are still checked.
  return 0;
}

// A few bytes that declare huge arrays, maps or strings are refused before any
// of that is allocated. (Each cost the decoder from 1 GB to tens of GB.)
TEST(WebAuthnParse, DeclaredSizesBeyondTheInputCostNoMemory) {
  QByteArray nested;
  // Forty bytes in total, in which each level claims 2^24 elements of its own; reserving space
  // level by level would add up.
  for (int level = 0; level < 8; ++level) nested += QByteArray("\x9a\x01\x00\x00\x00", 5);  // 2^24 each
  // 200 arrays of one element around a single number: well-formed and small, so only the limit on
  // depth can refuse it, and a decoder that recurses freely would use stack for each level.
  QByteArray deep(200, '\x81');
  deep += '\x01';
  // The last row has a header for three pairs over the bytes of two, so the shortfall is a single
  // pair and not a huge number.
  const std::vector<std::pair<const char*, QByteArray>> rows = {
      {"array of 2^28 under a label", QByteArray("\xa1\x01\x9a\x10\x00\x00\x00\x00", 8)},
      {"map of 2^32 pairs", QByteArray("\xbb\x00\x00\x00\x01\x00\x00\x00\x00", 9)},
      {"map of 2^60 pairs", QByteArray("\xbb\x10\x00\x00\x00\x00\x00\x00\x00", 9)},
      {"nested arrays of 2^24", nested},
      {"byte string of 4 GB", QByteArray("\xa1\x01\x5a\xff\xff\xff\xff", 7)},
      {"nesting far deeper than a key", deep},
      {"map of 3 with 2 pairs", coseMap({kKty, kAlg}).replace(0, 1, QByteArray("\xa3", 1))},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    // Resets the peak right before the parse, so memory used by earlier tests does not count.
    const std::uint64_t before = residentPeakSinceReset(true);
    const auto parsed = WebAuthnUtil::parseCredentialPublicKey(bytes);
    // The 64 MiB allow for ordinary noise and remain far below what the declared sizes would take.
    // The peak is compared, not the present size, because memory freed again before the return
    // would otherwise go unseen.
    EXPECT_LT(residentPeakSinceReset(false), before + 64 * 1024 * 1024);
    EXPECT_FALSE(parsed.value);
    EXPECT_EQ(parsed.error, "Public key CBOR decode failed");
  }
}

// A key whose extra entry nests arrays `levels` deep below the key's own map:
// up to 16 levels in all the key is read, one more and it is refused.
TEST(WebAuthnParse, KeysNestedDeeperThan16LevelsAreRefused) {
  auto keyNesting = [](int levels) {
    // The key's map is level 0, the entry's value level 1; each array adds one.
    const QByteArray nested = QByteArray(levels - 1, '\x81') + QByteArray(1, '\x01');
    return coseMap({kKty, kAlg, kCrv, kX, kY, QByteArray("\x04", 1) + nested});
  };
  for (const int levels : {1, 2, 15, 16}) {
    const auto parsed = WebAuthnUtil::parseCredentialPublicKey(keyNesting(levels));
    ASSERT_TRUE(parsed.value) << levels << " " << parsed.error.toStdString();
    // The deep entry sits under label 4, which the key does not need, so at the permitted depth it
    // must leave the point intact.
    EXPECT_TRUE(parsed.value->publicKey) << levels;
  }
  for (const int levels : {17, 18, 64}) {
    const auto parsed = WebAuthnUtil::parseCredentialPublicKey(keyNesting(levels));
    EXPECT_FALSE(parsed.value) << levels;
    EXPECT_EQ(parsed.error, "Public key CBOR decode failed") << levels;
  }
}

TEST(WebAuthnBuild, RegistrationKeysAndEncodings) {
  const QByteArray id("\xfb\xff\x01", 3);
  ParsedPublicKey key{-7, QByteArray("\x04\x01", 2)};
  // The id bytes are chosen so that the two Base64 alphabets differ: plain Base64 would give
  // "+/8B", the URL form "-_8B". The id fields use the URL form, while the response fields use the
  // plain one with its padding, as in "e30=".
  const QByteArray json = WebAuthnUtil::registrationJson(id, "{}", "\xa0", key);
  EXPECT_EQ(json,
            "{\"id\":\"-_8B\",\"rawId\":\"-_8B\",\"type\":\"public-key\",\"response\":{\"clientDataJSON\":\"e30=\","
            "\"attestationObject\":\"oA==\",\"publicKey\":\"BAE=\",\"publicKeyAlgorithm\":-7},"
            "\"authenticatorAttachment\":\"platform\",\"clientExtensionResults\":{}}");
  // The quote in the challenge has to be escaped, or it would end the JSON string early.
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

// Adds the list screen to the signed-in fixture and finds its controls by object name, as the taps
// and keys of a user would reach them. The list pointer is set when the route is built, so
// openList has to run before a test uses it.
class PasskeyListTest : public PasskeyTest {
 protected:
  CommonPasskeyListWidget* openList() {
    navigator->define("/passkeys", [this](const QVariant&) {
      list = new CommonPasskeyListWidget;
      return list;
    });
    auto shown = navigator->push("/passkeys");
    // The route may not be built yet when pumping begins, so the widget and its controller are
    // tested for null before loading is read.
    pumpUntil([&] { return list != nullptr && list->controller() != nullptr && !list->controller()->loading.value(); },
              0ms);
    settle(50);
    return list;
  }
  QWidget* visible(const QString& id) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      // Widgets being replaced or hidden can share the name, so only a shown one counts; null
      // means that none is on screen.
      if (w->objectName() == id && w->isVisible()) return w;
    }
    return nullptr;
  }
  void clickSetItem(const QString& id) {
    for (auto* item : window->findChildren<tolm::MButtonSetItem*>()) {
      if (item->isVisible() && item->objectName() == id) {
        QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
        settle(50);
        // Leaves at once, because the click may rebuild the screen and the remaining pointers of
        // the loop would then refer to deleted items.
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
  // Starts a whole registration through the software authenticator, the manager and the table.
  clickSetItem("account.passkey.add");
  // The toast follows the list's reload, which ends with queries on the table's own thread.
  pumpUntil([&] {
    // Both conditions are awaited together, since the list can already show the new row while the
    // toast is still to come.
    return list->face() == CommonPasskeyListWidget::Face::list && toastText() == i18n::tr("passkeyBindSuccess");
  }, 0ms);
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
  pumpUntil([&] {
    // The empty list alone is not the end of the deletion, so the toast is part of the condition
    // here too.
    return list->face() == CommonPasskeyListWidget::Face::empty && toastText() == i18n::tr("unbindSuccess");
  }, 0ms);
  EXPECT_EQ(toastText(), i18n::tr("unbindSuccess"));
  EXPECT_TRUE(passkeys->passkeys().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(PasskeyListTest, LoadFailureShowsTheErrorStateAndRetryRecovers) {
  // Only the next request is refused, which leaves the retry below a working manager.
  manager->on("UserGet").once(testmanager::Reply::status(grpc::StatusCode::INTERNAL, "down"));
  // The fixture already fetched the account in SetUp; clearing the count makes the 1 expected
  // below stand for the list's own request.
  manager->clearCalls();
  openList();
  // Exactly one request: the screen shows the error after the first failure and does not try again
  // by itself.
  EXPECT_EQ(manager->callCount("UserGet"), 1u);
  EXPECT_EQ(list->face(), CommonPasskeyListWidget::Face::error);
  ASSERT_NE(visible("account.passkey.error"), nullptr);
  // The returned task is kept in a variable while the loop is pumped until loading ends.
  auto again = list->controller()->refreshList();
  pumpUntil([&] { return !list->controller()->loading.value(); }, 0ms);
  settle(50);
  // No passkey was registered in this test, so a reload that succeeds leads to the empty state and
  // not to rows.
  EXPECT_EQ(list->face(), CommonPasskeyListWidget::Face::empty);
}

}  // namespace
}  // namespace app::testing
