// Passkey registration and the local credential table's upkeep: the challenge from
// the manager, the security key's new credential, the registration the manager
// binds, and clean-up of every credential a failed attempt made. There is no
// passkey sign-in on this platform.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/passkey/credential_store.h"
#include "platform/webauthn/authenticator.h"

namespace app {

class UserModel;
class UserService;
class YarvManager;

// Who the operations use; unset members are found in the locator, the store and
// authenticator made once (the shell or a test may install its own).
struct WebAuthnServices {
  std::shared_ptr<platform::Authenticator> authenticator;
  std::shared_ptr<CredentialStore> store;
  std::shared_ptr<UserService> userService;
  std::shared_ptr<UserModel> userModel;
  std::shared_ptr<YarvManager> yarvManager;
};

struct ParsedPublicKey {
  int publicKeyAlgorithm = 0;
  std::optional<QByteArray> publicKey;
};

// The parse's result, or why it failed.
struct PublicKeyParse {
  std::optional<ParsedPublicKey> value;
  QString error;
};

class WebAuthnUtil {
 public:
  static void install(WebAuthnServices services);
  static void reset();

  static kit::Task<bool> startRegister();
  static QString domain();
  static QString domainOf(const QString& managerAddress);
  // None at once: no passkey sign-in here.
  static kit::Task<std::optional<QString>> loginIn(bool strictAccountMatch);

  static kit::Task<void> updateMyUsername();
  static kit::Task<void> updateUsernameByCredentialId(QString credentialId, QString username);
  static kit::Task<std::vector<LocalCredential>> getLocalCredentials(QString rpId);
  static kit::Task<void> deleteCredentialById(QString credentialId);
  static std::optional<QString> accountIdFromCredential(const LocalCredential& credential);

  static PublicKeyParse parseAuthData(const QByteArray& authData);
  static PublicKeyParse parseCredentialPublicKey(const QByteArray& coseKey);

  // The pieces of a registration.
  static QByteArray clientDataJson(const QString& challenge, const QString& origin);
  static QByteArray attestationObject(const platform::MakeCredentialResult& result);
  static QByteArray registrationJson(const QByteArray& credentialId, const QByteArray& clientData,
                                     const QByteArray& attestation, const ParsedPublicKey& key);
  // "fido2:" + hex SHA-256 of the credential id.
  static QString keyPairAlias(const QByteArray& credentialId);
};

}  // namespace app
