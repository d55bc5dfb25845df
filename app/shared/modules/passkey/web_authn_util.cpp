/*
 * Turns a passkey challenge into a bound credential and keeps the rows of the local credential
 * table in step. startRegister is the main path: it reads the challenge JSON, asks the
 * authenticator for a credential, stores a row, takes the public key out of the authenticator data
 * and sends the registration JSON to the user service. The row goes in before the bind, so a
 * failure after that point runs a clean-up. The update and delete methods find a row by credential
 * id and then change it by row id. Services sit in one shared, lazily filled set.
 */
#include "app/shared/modules/passkey/web_authn_util.h"

#include <cbor.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/passkey/cbor_bounds.h"
#include "app/shared/modules/passkey/passkey_pin_prompt.h"
#include "app/shared/net/user_service/user_service.h"
#include "platform/webauthn/fido2_authenticator.h"

namespace app {

namespace {

const QString kTag = QStringLiteral("Passkey");
constexpr std::size_t kMaxCoseKeyBytes = 2048;
constexpr std::size_t kMaxCoseEntries = 16;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

WebAuthnServices& installed() {
  static WebAuthnServices services;
  return services;
}

QObject& loopContext() {
  static QObject context;
  return context;
}

// The credential table names the manager, the user and the credential: like the
// store and the logs, the folder is its owner's alone (also one an earlier
// version made for everyone to read).
void makeOwnerOnlyFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  // Parents get the default permissions; just the last folder is made by mkdir with 0700, so it
  // does not exist for a moment with wider access.
  QDir().mkpath(QFileInfo(folder).absolutePath());
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return;
  struct stat st{};
  // lstat does not follow a symbolic link, so a link here is left alone, as is another user's
  // folder. The mask includes the setuid, setgid and sticky bits: 0755 and 01700 both become 0700.
  if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0700) {
    ::chmod(path.constData(), 0700);
  }
}

// Fills the empty members of the shared set and returns a copy, whose shared pointers keep the
// services alive for a suspended coroutine while install or reset swaps the set. A service the
// locator does not find stays null and is looked up again on the next call.
WebAuthnServices current() {
  WebAuthnServices& s = installed();
  auto& locator = kit::Locator::instance();
  if (!s.userService) s.userService = locator.find<UserService>();
  if (!s.userModel) s.userModel = locator.find<UserModel>();
  if (!s.yarvManager) s.yarvManager = locator.find<YarvManager>();
  if (!s.store) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/databases");
    makeOwnerOnlyFolder(folder);
    s.store = std::make_shared<CredentialStore>(folder + QStringLiteral("/webauthn.db"));
  }
  if (!s.authenticator) {
    s.authenticator = std::make_shared<platform::Fido2Authenticator>(&loopContext(), passkeyPinPrompt());
  }
  return s;
}

QByteArray b64url(const QByteArray& data, bool pad) {
  return data.toBase64(pad ? QByteArray::Base64UrlEncoding
                           : QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Accepts the URL-safe and the standard alphabet, with or without padding: "+/8" becomes "-_8", is
// padded to "-_8=" and decodes to the two bytes FB FF. Empty text gives an empty array, not none,
// so a caller that needs bytes tests for that too.
std::optional<QByteArray> fromB64url(const QString& text) {
  QByteArray raw = text.toLatin1();
  raw.replace('+', '-').replace('/', '_');
  while (raw.size() % 4 != 0) raw.append('=');
  // Without the abort option Qt skips characters outside the alphabet and returns whatever is
  // left, which would pass a damaged id on as a different one.
  auto decoded =
      QByteArray::fromBase64Encoding(raw, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

std::optional<QByteArray> fromStandardBase64(const QString& text) {
  auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

QString withoutBlanks(QString text) {
  text.remove(QRegularExpression(QStringLiteral("\\s")));
  return text;
}

QByteArray qbytes(const platform::Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

platform::Bytes bytesOf(const QByteArray& data) { return platform::Bytes(data.begin(), data.end()); }

// Turns a callback interface into something to co_await. The callback shares ownership of the
// completer, so it stays valid whether it is called before start returns or much later. Until it
// is called, the waiting coroutine stays suspended.
template <typename T>
kit::Task<T> awaitCallback(std::function<void(std::function<void(T)>)> start) {
  auto completer = std::make_shared<kit::Completer<T>>();
  start([completer](T value) { completer->complete(std::move(value)); });
  auto future = completer->future();
  co_return co_await future;
}

void errorToast(const char* key) {
  appui::showFeedbackErrorToast(i18n::tr(key), QStringLiteral("account.error.toast"));
}

// A CBOR integer as a signed 64-bit value; none beyond that range (an unsigned
// 2^64-2 is no -2).
std::optional<std::int64_t> cborInteger(cbor_item_t* item) {
  constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (cbor_isa_uint(item) && cbor_get_int(item) <= kMax) return static_cast<std::int64_t>(cbor_get_int(item));
  // CBOR stores a negative number as n with the meaning -1 - n, so a stored 6 is -7. With n at
  // most 2^63 - 1 the result reaches down to -2^63 and cannot overflow.
  if (cbor_isa_negint(item) && cbor_get_int(item) <= kMax) return -1 - static_cast<std::int64_t>(cbor_get_int(item));
  return std::nullopt;
}

// The integer of a COSE map key: an integer, or its decimal text.
std::optional<std::int64_t> coseKeyOf(cbor_item_t* key) {
  if (cbor_isa_uint(key) || cbor_isa_negint(key)) return cborInteger(key);
  // Text "-2" gives -2, while a name such as "alg" gives none. A string in chunks has no single
  // buffer to read, hence the test for a definite one.
  if (cbor_isa_string(key) && cbor_string_is_definite(key)) {
    bool ok = false;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(cbor_string_handle(key)),
                                           static_cast<qsizetype>(cbor_string_length(key)));
    const qint64 value = text.toLongLong(&ok);
    if (ok) return value;
  }
  return std::nullopt;
}

// COSE labels and values of an ES256 key: an EC2 key on P-256 with 32-byte coordinates.
constexpr std::int64_t kLabelKty = 1;
constexpr std::int64_t kLabelAlg = 3;
constexpr std::int64_t kLabelCrv = -1;
constexpr std::int64_t kKtyEc2 = 2;
constexpr std::int64_t kCrvP256 = 1;
constexpr qsizetype kP256CoordinateBytes = 32;

}  // namespace

void WebAuthnUtil::install(WebAuthnServices services) { installed() = std::move(services); }
void WebAuthnUtil::reset() { installed() = {}; }

// Cuts off the text after the last colon when it reads as a number: "host.example:443" gives
// "host.example". "host.example" has no colon, and in "host.example:" no number follows, so both
// come back unchanged.
QString WebAuthnUtil::domainOf(const QString& address) {
  const int colon = address.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return address;
  bool ok = false;
  address.mid(colon + 1).toLongLong(&ok);
  return ok ? address.left(colon) : address;
}

QString WebAuthnUtil::domain() {
  const WebAuthnServices s = current();
  return domainOf(s.yarvManager ? s.yarvManager->currentAddress.value() : QString());
}

kit::Task<std::optional<QString>> WebAuthnUtil::loginIn(bool) { co_return std::nullopt; }

QString WebAuthnUtil::keyPairAlias(const QByteArray& credentialId) {
  return QStringLiteral("fido2:") +
         QString::fromLatin1(QCryptographicHash::hash(credentialId, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> WebAuthnUtil::accountIdFromCredential(const LocalCredential& credential) {
  // QStringDecoder reports malformed UTF-8, where QString::fromUtf8 would put in replacement
  // characters and hide the error. The assignment to QString below is what runs the decoder, so
  // hasError must be asked after it.
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder(credential.userHandle);
  if (decoder.hasError()) return std::nullopt;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

kit::Task<std::vector<LocalCredential>> WebAuthnUtil::getLocalCredentials(QString rpId) {
  const WebAuthnServices s = current();
  auto rows = s.store->byRpId(rpId);
  auto found = co_await rows;
  co_return found.value_or(std::vector<LocalCredential>{});
}

// The id comes as standard base64 while the table is searched by raw bytes, so it is decoded
// first. An empty, undecodable or unknown id ends quietly, and the result of the delete is not
// passed on.
kit::Task<void> WebAuthnUtil::deleteCredentialById(QString credentialId) {
  if (credentialId.isEmpty()) co_return;
  const auto keyId = fromStandardBase64(credentialId);
  if (!keyId) co_return;
  const WebAuthnServices s = current();
  auto lookup = s.store->byKeyId(*keyId);
  const auto row = co_await lookup;
  if (!row) co_return;
  auto removed = s.store->deleteById(row->id);
  co_await removed;
}

// Both strings are taken by value, since the coroutine may be suspended at the store when the
// caller's own strings are gone. A blank name returns early, so it does not overwrite the stored
// one.
kit::Task<void> WebAuthnUtil::updateUsernameByCredentialId(QString credentialId, QString username) {
  username = username.trimmed();
  if (credentialId.isEmpty() || username.isEmpty()) co_return;
  const auto keyId = fromStandardBase64(credentialId);
  if (!keyId) co_return;
  const WebAuthnServices s = current();
  auto lookup = s.store->byKeyId(*keyId);
  const auto row = co_await lookup;
  if (!row) co_return;
  auto written = s.store->updateUsername(row->id, username);
  co_await written;
}

kit::Task<void> WebAuthnUtil::updateMyUsername() {
  const WebAuthnServices s = current();
  if (!s.userModel) co_return;
  const QString name = s.userModel->displayName.value().trimmed();
  if (name.isEmpty() || s.userModel->passkeys.empty()) co_return;
  // The ids are copied out before the first co_await, so a change to the model's passkey list
  // during the updates cannot upset the loop.
  std::vector<QString> ids;
  for (const auto& passkey : s.userModel->passkeys.value()) {
    const QString id = QString::fromStdString(passkey.credentialid());
    if (!id.isEmpty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  for (const QString& id : ids) {
    auto one = updateUsernameByCredentialId(id, name);
    co_await one;
  }
}

// ---- parsing

PublicKeyParse WebAuthnUtil::parseAuthData(const QByteArray& data) {
  PublicKeyParse out;
  // 37 bytes is the fixed head: a 32-byte hash of the rpId, one flag byte and a 4-byte signature
  // counter. The size checks go from short to long, so each index below is in range when it is
  // read.
  if (data.size() < 37) {
    out.error = QStringLiteral("Authenticator data too short");
    return out;
  }
  const auto flags = static_cast<unsigned char>(data[32]);
  // Bit 0x40 says that credential data follows the head: flags 0x45 pass, 0x05 do not.
  if ((flags & 0x40) == 0) {
    out.error = QStringLiteral("No attested credential data");
    return out;
  }
  // After the head come a 16-byte authenticator model id and a 2-byte length: 37 + 16 + 2 = 55.
  if (data.size() < 55) {
    out.error = QStringLiteral("Attested credential data cut short");
    return out;
  }
  // Big-endian length of the credential id: bytes 00 40 give 64, so the key starts at 55 + 64 =
  // 119. The unsigned casts keep a byte of 0x80 or more from turning negative.
  const int length = (static_cast<unsigned char>(data[53]) << 8) | static_cast<unsigned char>(data[54]);
  const qsizetype keyStart = 55 + static_cast<qsizetype>(length);
  if (keyStart >= data.size()) {
    out.error = QStringLiteral("Credential public key missing");
    return out;
  }
  return parseCredentialPublicKey(data.mid(keyStart));
}

// Unreadable CBOR or an algorithm number out of range sets error and no value. A readable key of
// another algorithm, or one with unfit parts, gives a value without publicKey, so a caller that
// needs the key must test both.
PublicKeyParse WebAuthnUtil::parseCredentialPublicKey(const QByteArray& bytes) {
  PublicKeyParse out;
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
  if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) > kMaxCoseKeyBytes ||
      !cborItemFitsInput(raw, static_cast<std::size_t>(bytes.size()))) {
    out.error = QStringLiteral("Public key CBOR decode failed");
    return out;
  }
  cbor_load_result result;
  cbor_item_t* item = cbor_load(raw, static_cast<std::size_t>(bytes.size()), &result);
  if (item == nullptr || result.error.code != CBOR_ERR_NONE || !cbor_isa_map(item) || !cbor_map_is_definite(item) ||
      cbor_map_size(item) > kMaxCoseEntries) {
    if (item != nullptr) cbor_decref(&item);
    out.error = QStringLiteral("Public key CBOR decode failed");
    return out;
  }
  // Integer and byte string values go to separate maps under the same labels. Label -1 is a curve
  // number in an EC2 key but the modulus in an RSA key, and the value's type decides where it
  // lands. A repeated label keeps its last value of that type.
  std::optional<std::int64_t> alg;
  bool algInvalid = false;
  std::map<std::int64_t, std::int64_t> numbers;
  std::map<std::int64_t, QByteArray> parts;
  const std::size_t count = cbor_map_size(item);
  cbor_pair* pairs = cbor_map_handle(item);
  for (std::size_t i = 0; i < count; ++i) {
    const auto key = coseKeyOf(pairs[i].key);
    if (!key) continue;
    cbor_item_t* value = pairs[i].value;
    if (*key == kLabelAlg) {
      // COSE algorithms are small; a value outside int must not wrap onto a known one.
      const auto number = cborInteger(value);
      if (number && *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max()) {
        alg = number;
      } else if (cbor_isa_uint(value) || cbor_isa_negint(value)) {
        algInvalid = true;
      }
    } else if (cbor_isa_bytestring(value) && cbor_bytestring_is_definite(value)) {
      // QByteArray copies the bytes here, which it must: cbor_decref below frees the buffer they
      // come from.
      parts[*key] = QByteArray(reinterpret_cast<const char*>(cbor_bytestring_handle(value)),
                               static_cast<qsizetype>(cbor_bytestring_length(value)));
    } else if (const auto number = cborInteger(value)) {
      numbers[*key] = *number;
    }
  }
  cbor_decref(&item);
  if (algInvalid) {
    out.error = QStringLiteral("Public key CBOR decode failed");
    return out;
  }
  ParsedPublicKey key;
  key.publicKeyAlgorithm = static_cast<int>(alg.value_or(0));
  if (key.publicKeyAlgorithm == -7) {
    const QByteArray x = parts[-2], y = parts[-3];
    const bool p256 = numbers.contains(kLabelKty) && numbers[kLabelKty] == kKtyEc2 && numbers.contains(kLabelCrv) &&
                      numbers[kLabelCrv] == kCrvP256;
    if (p256 && x.size() == kP256CoordinateBytes && y.size() == kP256CoordinateBytes) {
      // Uncompressed point form: the byte 04, then x, then y, 1 + 32 + 32 = 65 bytes.
      key.publicKey = QByteArray(1, '\x04') + x + y;
    }
  } else if (key.publicKeyAlgorithm == -257) {
    const QByteArray n = parts[-1], e = parts[-2];
    if (!n.isEmpty() && !e.isEmpty()) key.publicKey = n;
  }
  out.value = key;
  return out;
}

// ---- building

QByteArray WebAuthnUtil::clientDataJson(const QString& challenge, const QString& origin) {
  // Written by hand: the order of the keys is part of what the manager hashes and reads.
  auto quoted = [](const QString& text) {
    // Putting the text in a one-element array lets Qt do the JSON escaping; dropping the first and
    // last character then removes the brackets and leaves the quoted string.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
  };
  return "{\"type\":\"webauthn.create\",\"challenge\":" + quoted(challenge) + ",\"origin\":" + quoted(origin) +
         ",\"crossOrigin\":false}";
}

// Packs the authenticator's answer as a CBOR map. cbor_move gives up the local reference as an
// item is added, so the parent becomes its owner and one cbor_decref on root frees the tree.
QByteArray WebAuthnUtil::attestationObject(const platform::MakeCredentialResult& result) {
  // A definite map has a fixed size, so this count must match the number of cbor_map_add calls
  // below: alg and sig, plus x5c when there are certificates.
  cbor_item_t* statement = cbor_new_definite_map(result.certificates.empty() ? 2 : 3);
  // The inverse of the rule in cborInteger: -7 is stored as -1 - (-7) = 6.
  cbor_item_t* alg = result.algorithm < 0 ? cbor_build_negint32(static_cast<std::uint32_t>(-1 - result.algorithm))
                                           : cbor_build_uint32(static_cast<std::uint32_t>(result.algorithm));
  cbor_map_add(statement, {cbor_move(cbor_build_string("alg")), cbor_move(alg)});
  cbor_map_add(statement, {cbor_move(cbor_build_string("sig")),
                           cbor_move(cbor_build_bytestring(result.signature.data(), result.signature.size()))});
  if (!result.certificates.empty()) {
    cbor_item_t* chain = cbor_new_definite_array(result.certificates.size());
    for (const auto& cert : result.certificates) cbor_array_push(chain, cbor_move(cbor_build_bytestring(cert.data(), cert.size())));
    cbor_map_add(statement, {cbor_move(cbor_build_string("x5c")), cbor_move(chain)});
  }
  cbor_item_t* root = cbor_new_definite_map(3);
  cbor_map_add(root, {cbor_move(cbor_build_string("fmt")), cbor_move(cbor_build_string(result.format.c_str()))});
  cbor_map_add(root, {cbor_move(cbor_build_string("attStmt")), cbor_move(statement)});
  cbor_map_add(root, {cbor_move(cbor_build_string("authData")),
                      cbor_move(cbor_build_bytestring(result.authenticatorData.data(), result.authenticatorData.size()))});
  unsigned char* buffer = nullptr;
  std::size_t size = 0;
  const std::size_t written = cbor_serialize_alloc(root, &buffer, &size);
  QByteArray out(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(written));
  free(buffer);
  cbor_decref(&root);
  return out;
}

QByteArray WebAuthnUtil::registrationJson(const QByteArray& credentialId, const QByteArray& clientData,
                                          const QByteArray& attestation, const ParsedPublicKey& key) {
  // No escaping is needed here: the values passed in are base64url text, which holds no quotes or
  // backslashes.
  auto text = [](const QByteArray& value) { return "\"" + value + "\""; };
  // The credential id is written twice: id without the trailing '=' signs, rawId with them. A
  // missing public key would appear as an empty string.
  return "{\"id\":" + text(b64url(credentialId, false)) + ",\"rawId\":" + text(b64url(credentialId, true)) +
         ",\"type\":\"public-key\",\"response\":{\"clientDataJSON\":" + text(b64url(clientData, true)) +
         ",\"attestationObject\":" + text(b64url(attestation, true)) + ",\"publicKey\":" +
         text(b64url(key.publicKey.value_or(QByteArray()), true)) + ",\"publicKeyAlgorithm\":" +
         QByteArray::number(key.publicKeyAlgorithm) + "},\"authenticatorAttachment\":\"platform\"," +
         "\"clientExtensionResults\":{}}";
}

// ---- registration

kit::Task<bool> WebAuthnUtil::startRegister() {
  const WebAuthnServices s = current();
  if (!s.userService || !s.userModel) co_return false;
  const QString rpDomain = domain();
  auto asked = s.userService->authGetPasskeyBindChallenge(rpDomain);
  const auto challenge = co_await asked;
  if (!challenge.isSuccess || !challenge.data || challenge.data->data().empty()) co_return false;

  std::optional<QString> rpId;
  // Row ids for the rpId as read before the new credential is made. With 4 and 7 in here and 4, 7
  // and 9 in the table, cleanup deletes 9.
  std::set<std::int64_t> baseline;
  auto cleanup = [&]() -> kit::Task<void> {
    if (!rpId) co_return;
    auto rows = s.store->byRpId(*rpId);
    const auto now = co_await rows;
    if (!now) co_return;
    for (const LocalCredential& row : *now) {
      if (baseline.contains(row.id)) continue;
      auto removed = s.store->deleteById(row.id);
      if (!co_await removed) co_return;  // a failure stops the clean-up
    }
  };

  // co_await is not allowed inside a catch block, so the handler sets a flag and the clean-up runs
  // after it. silent drops the toast but not the clean-up.
  bool failed = false;
  bool silent = false;
  try {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(challenge.data->data()));
    if (!doc.isObject() || !doc.object().value(QStringLiteral("publicKey")).isObject()) throw Failure("challenge data");
    QJsonObject options = doc.object().value(QStringLiteral("publicKey")).toObject();
    QJsonObject rp = options.value(QStringLiteral("rp")).toObject();
    const QJsonValue rpIdValue = rp.value(QStringLiteral("id"));
    rpId = rpIdValue.isString() && !rpIdValue.toString().isEmpty() ? rpIdValue.toString() : rpDomain;

    auto before = s.store->byRpId(*rpId);
    const auto localRows = co_await before;
    if (!localRows) throw Failure("credential table");
    for (const LocalCredential& row : *localRows) baseline.insert(row.id);

    for (const auto& passkey : s.userModel->passkeys.value()) {
      const QString credentialId = QString::fromStdString(passkey.credentialid());
      if (credentialId.isEmpty()) continue;
      const auto keyId = fromStandardBase64(credentialId);
      if (!keyId) continue;
      auto lookup = s.store->byKeyId(*keyId);
      const auto local = co_await lookup;
      // Already bound means that a passkey on the account also has a row for this rpId here. One
      // that the account lists without a local row does not stop the registration.
      if (local && baseline.contains(local->id)) {
        errorToast("passkeyAlreadyBindHint");
        co_return false;
      }
    }

    if (rp.value(QStringLiteral("name")).isString()) {
      rp.insert(QStringLiteral("name"), withoutBlanks(rp.value(QStringLiteral("name")).toString()));
    }
    if (options.contains(QStringLiteral("user"))) {
      QJsonObject user = options.value(QStringLiteral("user")).toObject();
      const QString display = s.userModel->displayName.value().trimmed();
      if (!display.isEmpty()) {
        // With the display name "Ann Lee" the credential gets name "AnnLee" and displayName "Ann
        // Lee". An empty display name leaves the challenge's own names, with blanks taken out of
        // name.
        user.insert(QStringLiteral("name"), withoutBlanks(display));
        user.insert(QStringLiteral("displayName"), display);
      } else if (user.value(QStringLiteral("name")).isString()) {
        user.insert(QStringLiteral("name"), withoutBlanks(user.value(QStringLiteral("name")).toString()));
      }
      // QJsonObject values are copies, so the edited user has to be put back; the request below
      // reads it from options again.
      options.insert(QStringLiteral("user"), user);
    }
    options.insert(QStringLiteral("rp"), rp);

    auto availability = awaitCallback<bool>([&](std::function<void(bool)> done) { s.authenticator->isAvailable(done); });
    if (!co_await availability) {
      errorToast("verificationNotAvailableHint");
      co_return false;
    }

    const QString challengeText = options.value(QStringLiteral("challenge")).toString();
    if (challengeText.isEmpty()) throw Failure("challenge");
    // These same bytes are hashed for the authenticator and sent in the registration; a different
    // key order or spacing in either place would break the match.
    const QByteArray clientData = clientDataJson(challengeText, QStringLiteral("https://") + *rpId);
    const QJsonObject user = options.value(QStringLiteral("user")).toObject();
    const auto userId = fromB64url(user.value(QStringLiteral("id")).toString());
    if (!userId || userId->isEmpty()) throw Failure("user id");
    platform::MakeCredentialRequest request;
    request.rpId = rpId->toStdString();
    request.rpName = rp.value(QStringLiteral("name")).toString().toStdString();
    request.userId = bytesOf(*userId);
    request.userName = user.value(QStringLiteral("name")).toString().toStdString();
    request.userDisplayName = user.value(QStringLiteral("displayName")).toString().toStdString();
    request.clientDataHash = bytesOf(QCryptographicHash::hash(clientData, QCryptographicHash::Sha256));
    for (const QJsonValue param : options.value(QStringLiteral("pubKeyCredParams")).toArray()) {
      request.algorithms.push_back(param.toObject().value(QStringLiteral("alg")).toInt());
    }
    for (const QJsonValue excluded : options.value(QStringLiteral("excludeCredentials")).toArray()) {
      if (auto id = fromB64url(excluded.toObject().value(QStringLiteral("id")).toString())) {
        request.excludedIds.push_back(bytesOf(*id));
      }
    }
    const QJsonObject selection = options.value(QStringLiteral("authenticatorSelection")).toObject();
    // Both settings are on unless the challenge says "discouraged", so a missing value or
    // "preferred" counts as on.
    request.residentKey = selection.value(QStringLiteral("residentKey")).toString() != QLatin1String("discouraged");
    request.userVerification = selection.value(QStringLiteral("userVerification")).toString() != QLatin1String("discouraged");
    request.verificationTitle = i18n::tr("passkeyAuthToBindTitle").toStdString();

    auto making = awaitCallback<platform::MakeCredentialOutcome>(
        [&](std::function<void(platform::MakeCredentialOutcome)> done) {
          s.authenticator->makeCredential(request, done);
        });
    const platform::MakeCredentialOutcome made = co_await making;
    if (made.error) {
      logUtil().info(QStringLiteral("Passkey registration stopped by the authenticator: ") +
                         QString::fromStdString(made.detail),
                     kTag);
      // Just the failed code leads to a toast; another error code sets silent and still goes
      // through the log and the clean-up.
      if (*made.error != platform::AuthenticatorError::failed) {
        silent = true;
        throw Failure("authenticator declined");
      }
      throw Failure("authenticator failed");
    }
    const QByteArray credentialId = qbytes(made.result->credentialId);
    LocalCredential row;
    row.rpId = *rpId;
    row.username = user.value(QStringLiteral("name")).toString();
    row.keyPairAlias = keyPairAlias(credentialId);
    row.keyId = credentialId;
    row.userHandle = *userId;
    row.authenticationRequired = true;
    row.strongboxRequired = true;
    // Stored before the key is parsed and bound, so a failure in those steps leaves a row that
    // cleanup finds by rpId and baseline.
    auto stored = s.store->insert(row);
    if (!co_await stored) throw Failure("credential table insert");

    const PublicKeyParse parsed = parseAuthData(qbytes(made.result->authenticatorData));
    if (!parsed.value || !parsed.value->publicKey) throw Failure(parsed.error.isEmpty() ? "no public key" : parsed.error.toStdString());
    const QByteArray registration =
        registrationJson(credentialId, clientData, attestationObject(*made.result), *parsed.value);
    auto bind = s.userService->authBindPasskey(QString::fromUtf8(registration), rpDomain,
                                               QString::fromStdString(challenge.data->sessionid()));
    if (co_await bind) co_return true;
    // A bind that returns false throws nothing, so the flags are set by hand: clean-up runs,
    // without a toast from here.
    silent = true;
    failed = true;
  } catch (const std::exception& error) {
    logUtil().warning(QStringLiteral("Passkey registration failed: ") + QString::fromUtf8(error.what()), kTag);
    failed = true;
  }
  if (failed) {
    auto cleaned = cleanup();
    co_await cleaned;
    if (!silent) errorToast("passkeyOperationFailed");
  }
  co_return false;
}

}  // namespace app
