/*
 * Plays the manager's side of passkey registration for tests. The challenge handler stores the
 * challenge, session id and domain it dealt with; the bind handler then has check() compare the
 * client's registration with them and verify its signature. A sound registration joins the list
 * that UserGet reports and AuthUnbindPasskey removes from. Mismatches gather in violations_, and
 * while one is there no bind succeeds. The handlers and the accessors share this state under
 * lock_.
 */
#include "tests/support/webauthn/passkey_book.h"

#include <cbor.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

namespace pb = manager::v25::client;
using testmanager::RecordedCall;
using testmanager::Reply;

namespace {

// padded tells whether '=' is expected. Text whose length is a multiple of four may need no '=',
// so only other lengths are refused here: 43 characters fail when padding is expected.
std::optional<QByteArray> b64url(const QString& text, bool padded) {
  if (padded != text.endsWith('=') && text.size() % 4 != 0) return std::nullopt;
  QByteArray raw = text.toLatin1();
  while (raw.size() % 4 != 0) raw.append('=');
  // Without the abort option, Qt would skip stray characters instead of failing.
  auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Returns a borrowed pointer that lives only as long as map, so callers must copy what they need
// before releasing it. Null when the key is absent.
cbor_item_t* mapValue(cbor_item_t* map, const std::string& key) {
  for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
    cbor_pair pair = cbor_map_handle(map)[i];
    if (cbor_isa_string(pair.key) &&
        std::string(reinterpret_cast<const char*>(cbor_string_handle(pair.key)), cbor_string_length(pair.key)) == key) {
      return pair.value;
    }
  }
  return nullptr;
}

// Copies the content out; a missing item or one of another type gives an empty array, which later
// checks then reject.
QByteArray bytes(cbor_item_t* item) {
  if (item == nullptr || !cbor_isa_bytestring(item)) return {};
  return QByteArray(reinterpret_cast<const char*>(cbor_bytestring_handle(item)),
                    static_cast<qsizetype>(cbor_bytestring_length(item)));
}

// point is in uncompressed form, 0x04 followed by X and Y, and signature is DER. message is passed
// unhashed, since EVP_DigestVerify() applies SHA-256 itself. A malformed point fails in
// EVP_PKEY_fromdata() and gives false.
bool verifyEs256(const QByteArray& point, const QByteArray& message, const QByteArray& signature) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = EVP_PKEY_fromdata_init(from) == 1 && EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  if (ok) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.constData()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  return ok;
}

QByteArray sha256(const QByteArray& data) {
  QByteArray out(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.constData()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

// The handlers capture this, so the book must outlive every call the manager may still pass to
// them.
PasskeyBook::PasskeyBook(testmanager::TestManager& manager) : manager_(manager) {
  manager_.on("UserGet").handle([this](const RecordedCall&) {
    pb::User::Info info;
    std::lock_guard guard(lock_);
    info.set_accountid(accountId);
    info.set_displayname(displayName);
    for (const Passkey& p : passkeys_) {
      auto* entry = info.add_passkeys();
      entry->set_passkeyid(p.passkeyId);
      entry->set_deviceid(p.deviceId);
      entry->set_credentialid(p.credentialId);
    }
    return Reply::answer(info);
  });
  manager_.on("AuthGetPasskeyBindChallenge").handle([this](const RecordedCall& call) {
    const auto request = call.request<pb::Auth::PasskeyDomain>();
    unsigned char raw[32];
    RAND_bytes(raw, sizeof raw);
    const QByteArray challenge = QByteArray(reinterpret_cast<const char*>(raw), 32)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QJsonObject rp{{"name", QString::fromStdString(rpName)}};
    std::lock_guard guard(lock_);
    // Without an id in the options, check() takes the requested domain as the relying party id.
    if (rpIdInOptions) rp.insert("id", QString::fromStdString(*rpIdInOptions));
    // Two algorithms are offered, but check() records a violation for any other than -7.
    const QJsonObject options{
        {"rp", rp},
        {"user", QJsonObject{{"id", QString::fromLatin1(QByteArray::fromStdString(accountId).toBase64(
                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))},
                             {"name", QString::fromStdString(userName)},
                             {"displayName", QString::fromStdString(userName)}}},
        {"challenge", QString::fromLatin1(challenge)},
        {"pubKeyCredParams", QJsonArray{QJsonObject{{"type", "public-key"}, {"alg", -7}},
                                        QJsonObject{{"type", "public-key"}, {"alg", -257}}}},
        {"timeout", 60000},
        {"authenticatorSelection", QJsonObject{{"residentKey", "required"}, {"userVerification", "required"}}},
        {"attestation", "none"}};
    // A new challenge replaces the previous one, so only the latest can be bound. The text is kept
    // as sent because the client data must repeat it exactly.
    challenge_ = challenge.toStdString();
    sessionId_ = "session-" + std::to_string(++serial_);
    domain_ = request.domain();
    // Pushed directly because lock_ is already held and violation() would take it again. The
    // challenge is still answered, but the entry makes the later bind fail.
    if (request.accountid() != accountId) violations_.push_back("challenge asked for account " + request.accountid());
    pb::Auth::PasskeyChallenge answer;
    answer.set_sessionid(sessionId_);
    answer.set_data(QJsonDocument(QJsonObject{{"publicKey", options}}).toJson(QJsonDocument::Compact).toStdString());
    return Reply::answer(answer);
  });
  manager_.on("AuthBindPasskey").handle([this](const RecordedCall& call) {
    const auto bind = call.request<pb::Auth::BindPasskey>();
    // check() takes lock_ itself, so it must run before the guard below.
    const std::string credential = check(bind);
    std::lock_guard guard(lock_);
    // Refused attempts count too.
    ++binds_;
    if (credential.empty() || refuseBind) return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.passkey.invalid");
    passkeys_.push_back({"pk-" + std::to_string(passkeys_.size() + 1), "", credential});
    return Reply::answer(pb::Empty());
  });
  manager_.on("AuthUnbindPasskey").handle([this](const RecordedCall& call) {
    const auto request = call.request<pb::Auth::UnbindPasskey>();
    std::lock_guard guard(lock_);
    for (auto it = passkeys_.begin(); it != passkeys_.end(); ++it) {
      if (it->passkeyId == request.passkeyid()) {
        passkeys_.erase(it);
        return Reply::answer(pb::Empty());
      }
    }
    return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.passkey.not_found");
  });
}

// Takes lock_, so it must not be called with the lock held.
void PasskeyBook::violation(const std::string& text) {
  std::lock_guard guard(lock_);
  violations_.push_back(text);
}

// The bound credential id (standard Base64), or empty when the registration is unsound.
std::string PasskeyBook::check(const pb::Auth::BindPasskey& bind) {
  std::string challenge, sessionId, domain;
  {
    std::lock_guard guard(lock_);
    challenge = challenge_;
    sessionId = sessionId_;
    domain = domain_;
  }
  // A wrong value is recorded and checking goes on, so one bind can report several; the early
  // returns are for data that later steps cannot do without.
  if (bind.sessionid() != sessionId) violation("session id");
  if (bind.domain() != domain) violation("domain " + bind.domain());
  const QByteArray text = QByteArray::fromStdString(bind.data());
  // Key order, as sent.
  const char* order[] = {"\"id\":", "\"rawId\":", "\"type\":\"public-key\"", "\"response\":{\"clientDataJSON\":",
                         "\"attestationObject\":", "\"publicKey\":", "\"publicKeyAlgorithm\":",
                         "\"authenticatorAttachment\":\"platform\"", "\"clientExtensionResults\":{}"};
  // Each search starts one past the previous match, so a key that is missing or comes too early
  // gives -1 and fails. Starting at -1 makes the first search begin at 0 and still catches a
  // missing first key. The raw text is matched, so extra white space inside a pattern fails too.
  qsizetype at = -1;
  for (const char* key : order) {
    const qsizetype found = text.indexOf(key, at + 1);
    if (found <= at) {
      violation(std::string("key order at ") + key);
      return {};
    }
    at = found;
  }
  const QJsonObject root = QJsonDocument::fromJson(text).object();
  const QJsonObject response = root.value("response").toObject();
  const QString idText = root.value("id").toString();
  // b64url() lets '=' through when the length is a multiple of four, so padding is caught here.
  if (idText.contains('=')) violation("id is padded");
  const auto id = b64url(idText, false);
  const auto rawId = b64url(root.value("rawId").toString(), true);
  if (!id || !rawId || *id != *rawId) {
    violation("id and rawId");
    return {};
  }
  const auto clientData = b64url(response.value("clientDataJSON").toString(), true);
  const auto attestation = b64url(response.value("attestationObject").toString(), true);
  const auto publicKey = b64url(response.value("publicKey").toString(), true);
  if (!clientData || !attestation || !publicKey) {
    violation("response encodings");
    return {};
  }
  const QJsonObject client = QJsonDocument::fromJson(*clientData).object();
  const std::string rpId = rpIdInOptions.value_or(domain);
  if (client.value("type").toString() != "webauthn.create") violation("client data type");
  if (client.value("challenge").toString().toStdString() != challenge) violation("challenge");
  if (client.value("origin").toString().toStdString() != "https://" + rpId) violation("origin");
  if (response.value("publicKeyAlgorithm").toInt() != -7) violation("algorithm");

  cbor_load_result loaded;
  cbor_item_t* object = cbor_load(reinterpret_cast<const unsigned char*>(attestation->constData()),
                                  static_cast<std::size_t>(attestation->size()), &loaded);
  if (object == nullptr || !cbor_isa_map(object)) {
    violation("attestation object");
    if (object) cbor_decref(&object);
    return {};
  }
  // fmt and statement are borrowed from object, so everything needed from them is copied or
  // compared before cbor_decref().
  cbor_item_t* fmt = mapValue(object, "fmt");
  cbor_item_t* statement = mapValue(object, "attStmt");
  const QByteArray authData = bytes(mapValue(object, "authData"));
  const QByteArray signature = statement != nullptr ? bytes(mapValue(statement, "sig")) : QByteArray();
  const bool packed = fmt != nullptr && cbor_isa_string(fmt) &&
                      std::string(reinterpret_cast<const char*>(cbor_string_handle(fmt)), cbor_string_length(fmt)) == "packed";
  cbor_decref(&object);
  if (!packed) violation("format");
  // The fixed part is 55 bytes: 32 of hash, 1 of flags, 4 of counter, 16 of AAGUID and 2 of
  // credential id length. Shorter data would make the indexing below run past the end.
  if (authData.size() < 55 || authData.left(32) != sha256(QByteArray::fromStdString(rpId))) {
    violation("rp id hash");
    return {};
  }
  const auto flags = static_cast<unsigned char>(authData[32]);
  // 0x45 joins user present (0x01), user verified (0x04) and attested credential data (0x40). All
  // three must be set, so 0x41, which lacks verification, is a violation.
  if ((flags & 0x45) != 0x45) violation("flags");
  // The length is big-endian: bytes 0x00 and 0x20 give 32, so the id fills 55 to 86 and the COSE
  // key starts at 87. A length beyond the data does no out-of-range read, as mid() returns only
  // what is there and the comparison fails.
  const int length = (static_cast<unsigned char>(authData[53]) << 8) | static_cast<unsigned char>(authData[54]);
  if (authData.mid(55, length) != *rawId) violation("credential id in authenticator data");
  // The COSE key must be the point sent as "publicKey".
  const QByteArray coseBytes = authData.mid(55 + length);
  cbor_item_t* cose = cbor_load(reinterpret_cast<const unsigned char*>(coseBytes.constData()),
                                static_cast<std::size_t>(coseBytes.size()), &loaded);
  QByteArray x, y;
  if (cose != nullptr && cbor_isa_map(cose)) {
    // CBOR stores a negative integer n as -1 - n, so the stored 1 is COSE label -2, the x
    // coordinate, and the stored 2 is label -3, the y coordinate. If either is absent, the point
    // comes out short and fails the checks below.
    for (std::size_t i = 0; i < cbor_map_size(cose); ++i) {
      cbor_pair pair = cbor_map_handle(cose)[i];
      if (!cbor_isa_negint(pair.key)) continue;
      if (cbor_get_int(pair.key) == 1) x = bytes(pair.value);
      if (cbor_get_int(pair.key) == 2) y = bytes(pair.value);
    }
  }
  if (cose) cbor_decref(&cose);
  const QByteArray point = QByteArray(1, '\x04') + x + y;
  if (point != *publicKey) violation("COSE key differs from publicKey");
  // The credential's own key signs the authenticator data followed by the hash of the client data.
  // That hash is taken over the decoded bytes as received, since JSON written out again could
  // differ.
  if (!verifyEs256(point, authData + sha256(*clientData), signature)) violation("signature");
  std::lock_guard guard(lock_);
  // Violations from before this call count as well, such as a challenge asked for the wrong
  // account. The id is returned in standard Base64, not in the URL-safe form the client sent.
  return violations_.empty() ? rawId->toBase64().toStdString() : std::string();
}

// Adds a passkey without any check and without counting a bind.
void PasskeyBook::addPasskey(Passkey passkey) {
  std::lock_guard guard(lock_);
  passkeys_.push_back(std::move(passkey));
}
// Returns a copy made under the lock, so a test can read it while handlers change the list.
std::vector<PasskeyBook::Passkey> PasskeyBook::passkeys() const {
  std::lock_guard guard(lock_);
  return passkeys_;
}
std::vector<std::string> PasskeyBook::violations() const {
  std::lock_guard guard(lock_);
  return violations_;
}
int PasskeyBook::binds() const {
  std::lock_guard guard(lock_);
  return binds_;
}
// The unpadded URL-safe text of the latest challenge, as the client received it.
std::string PasskeyBook::lastChallenge() const {
  std::lock_guard guard(lock_);
  return challenge_;
}

}  // namespace testsupport
