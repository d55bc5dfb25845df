// The authenticator over libfido2: the first FIDO2 security key plugged in, with
// the user verified by the key's own means or by its PIN. Every call to the key
// runs on a worker thread; answers are posted to the context's thread.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/webauthn/authenticator.h"

namespace platform {

// Asks the user for the key's PIN under `title`; none when the user cancels.
using PinPrompt = std::function<void(const std::string& title, std::function<void(std::optional<std::string>)> done)>;

// libfido2 result codes as the registration reads them.
AuthenticatorError fido2ErrorKind(int code);

class Fido2Authenticator final : public Authenticator {
 public:
  Fido2Authenticator(QObject* context, PinPrompt pinPrompt);
  ~Fido2Authenticator() override;

  void isAvailable(std::function<void(bool)> done) override;
  void makeCredential(MakeCredentialRequest request, std::function<void(MakeCredentialOutcome)> done) override;
  void cancel() override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  QObject* context_;
  PinPrompt pinPrompt_;
};

}  // namespace platform
