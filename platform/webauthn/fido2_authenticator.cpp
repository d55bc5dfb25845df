/*
 * Finds a FIDO2 key through libfido2 and has it make a credential. makeCredential runs in two
 * worker steps with a stop on the context's thread between them: the first probes the key, the
 * context's thread then picks built-in verification or asks for the PIN, and the second opens the
 * key again and creates the credential. A shared, locked state lets cancel() reach the second step
 * from another thread. Answers are queued to the context object and dropped once it is gone.
 */
#include "platform/webauthn/fido2_authenticator.h"

#include <fido.h>
#include <fido/err.h>
#include <openssl/crypto.h>

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace platform {

namespace {

struct DeviceInfo {
  bool found = false;
  std::string path;
  bool hasUv = false;   // built-in verification (fingerprint) configured
  bool hasPin = false;  // a PIN is set
};

std::once_flag initOnce;

// Pool threads can get here at the same time, so call_once keeps the library set-up to a single
// run.
void initFido() {
  std::call_once(initOnce, [] { fido_init(0); });
}

// The first FIDO2 key; `open` keeps it open for the caller.
DeviceInfo firstKey() {
  initFido();
  DeviceInfo out;
  constexpr std::size_t kMax = 16;
  fido_dev_info_t* list = fido_dev_info_new(kMax);
  if (list == nullptr) return out;
  std::size_t found = 0;
  if (fido_dev_info_manifest(list, kMax, &found) == FIDO_OK) {
    // Devices that do not open or do not speak FIDO2 are passed over; the first that does both
    // ends the search.
    for (std::size_t i = 0; i < found && !out.found; ++i) {
      const fido_dev_info_t* info = fido_dev_info_ptr(list, i);
      fido_dev_t* dev = fido_dev_new();
      if (dev == nullptr) continue;
      if (fido_dev_open(dev, fido_dev_info_path(info)) == FIDO_OK) {
        if (fido_dev_is_fido2(dev)) {
          out.found = true;
          // Copied into a string, because the list that owns the path is freed before returning.
          out.path = fido_dev_info_path(info);
          out.hasUv = fido_dev_has_uv(dev);
          out.hasPin = fido_dev_has_pin(dev);
        }
        fido_dev_close(dev);
      }
      fido_dev_free(&dev);
    }
  }
  fido_dev_info_free(&list, kMax);
  return out;
}

}  // namespace

AuthenticatorError fido2ErrorKind(int code) {
  // Sorts by what the user can do next: a timeout counts as giving up like a denial, while a wrong
  // PIN is a refusal. Codes not listed, such as FIDO_ERR_RX, become `failed`.
  switch (code) {
    case FIDO_ERR_KEEPALIVE_CANCEL:
    case FIDO_ERR_OPERATION_DENIED:
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
      return AuthenticatorError::cancelled;
    case FIDO_ERR_PIN_REQUIRED:
    case FIDO_ERR_UV_BLOCKED:
    case FIDO_ERR_UV_INVALID:
      return AuthenticatorError::fallback;
    case FIDO_ERR_CREDENTIAL_EXCLUDED:
    case FIDO_ERR_PIN_INVALID:
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
    case FIDO_ERR_PIN_NOT_SET:
    case FIDO_ERR_KEY_STORE_FULL:
    case FIDO_ERR_UNSUPPORTED_ALGORITHM:
      return AuthenticatorError::refused;
    default:
      return AuthenticatorError::failed;
  }
}

// Held by shared_ptr in the worker tasks too, so it outlives the authenticator while a task still
// runs. It has one flag and one device slot, and `lock` guards both.
struct Fido2Authenticator::Shared {
  std::mutex lock;
  fido_dev_t* running = nullptr;  // the device of the make-credential in progress
  bool cancelled = false;
};

Fido2Authenticator::Fido2Authenticator(QObject* context, PinPrompt pinPrompt)
    : shared_(std::make_shared<Shared>()), context_(context), pinPrompt_(std::move(pinPrompt)) {}

// Does not wait for the workers; it only tells a running creation to end.
Fido2Authenticator::~Fido2Authenticator() { cancel(); }

void Fido2Authenticator::isAvailable(std::function<void(bool)> done) {
  QPointer<QObject> target(context_);
  QThreadPool::globalInstance()->start([target, done = std::move(done)] {
    const DeviceInfo key = firstKey();
    const bool available = key.found && (key.hasUv || key.hasPin);
    if (!target) return;
    QMetaObject::invokeMethod(target.data(), [target, done, available] {
      // Checked again on delivery, since the context can be destroyed while the call is queued.
      if (target) done(available);
    }, Qt::QueuedConnection);
  });
}

void Fido2Authenticator::cancel() {
  std::lock_guard guard(shared_->lock);
  shared_->cancelled = true;
  // Called with the lock held, so the worker cannot close or free the device meanwhile.
  if (shared_->running != nullptr) fido_dev_cancel(shared_->running);
}

void Fido2Authenticator::makeCredential(MakeCredentialRequest request, std::function<void(MakeCredentialOutcome)> done) {
  {
    std::lock_guard guard(shared_->lock);
    // Clears what an earlier cancel() left behind. It happens before any task starts, so a
    // cancel() during the probe or the PIN prompt still counts for this request.
    shared_->cancelled = false;
  }
  QPointer<QObject> target(context_);
  auto shared = shared_;
  auto post = [target](std::function<void()> work) {
    // With the context gone the work is dropped, and `done` is then not called.
    if (!target) return;
    QMetaObject::invokeMethod(target.data(), [target, work = std::move(work)] {
      if (target) work();
    }, Qt::QueuedConnection);
  };
  // Step two, on the worker: the key makes the credential, with the PIN when one is given.
  auto run = [shared, post, done](MakeCredentialRequest request, std::optional<std::string> pin) {
    QThreadPool::globalInstance()->start([shared, post, done, request = std::move(request), pin = std::move(pin)]() mutable {
      MakeCredentialOutcome outcome;
      // The probe closed the key again and it may have been unplugged during the PIN prompt, so it
      // is looked up anew.
      const DeviceInfo key = firstKey();
      fido_dev_t* dev = key.found ? fido_dev_new() : nullptr;
      fido_cred_t* cred = fido_cred_new();
      // Stays in place when an allocation or the opening fails, so those cases are reported as
      // `failed`.
      int rc = FIDO_ERR_INTERNAL;
      if (dev != nullptr && cred != nullptr && fido_dev_open(dev, key.path.c_str()) == FIDO_OK) {
        int algorithm = COSE_ES256;
        for (int offered : request.algorithms) {
          if (offered == COSE_ES256) break;
          if (offered == COSE_RS256 || offered == COSE_EDDSA) algorithm = offered;
        }
        fido_cred_set_type(cred, algorithm);
        fido_cred_set_clientdata_hash(cred, request.clientDataHash.data(), request.clientDataHash.size());
        fido_cred_set_rp(cred, request.rpId.c_str(), request.rpName.c_str());
        fido_cred_set_user(cred, request.userId.data(), request.userId.size(), request.userName.c_str(),
                           request.userDisplayName.c_str(), nullptr);
        fido_cred_set_rk(cred, request.residentKey ? FIDO_OPT_TRUE : FIDO_OPT_OMIT);
        // A given PIN already verifies the user, so built-in verification is requested only
        // without one.
        if (!pin) fido_cred_set_uv(cred, request.userVerification ? FIDO_OPT_TRUE : FIDO_OPT_OMIT);
        for (const Bytes& id : request.excludedIds) fido_cred_exclude(cred, id.data(), id.size());
        bool cancelledEarly = false;
        {
          // Testing the flag and publishing the device share one lock. A cancel() is therefore
          // either seen here, which skips the key, or finds `running` set and calls
          // fido_dev_cancel.
          std::lock_guard guard(shared->lock);
          cancelledEarly = shared->cancelled;
          if (!cancelledEarly) shared->running = dev;
        }
        rc = cancelledEarly ? FIDO_ERR_KEEPALIVE_CANCEL : fido_dev_make_cred(dev, cred, pin ? pin->c_str() : nullptr);
        {
          // Must come before the device is closed and freed, or cancel() could use a dead handle.
          std::lock_guard guard(shared->lock);
          shared->running = nullptr;
        }
        // A plain overwrite of memory about to be released could be optimised away; this call is
        // not.
        if (pin) OPENSSL_cleanse(pin->data(), pin->size());
        fido_dev_close(dev);
        if (rc == FIDO_OK) {
          MakeCredentialResult result;
          auto bytes = [](const unsigned char* p, std::size_t n) { return p ? Bytes(p, p + n) : Bytes(); };
          result.credentialId = bytes(fido_cred_id_ptr(cred), fido_cred_id_len(cred));
          result.authenticatorData = bytes(fido_cred_authdata_raw_ptr(cred), fido_cred_authdata_raw_len(cred));
          result.signature = bytes(fido_cred_sig_ptr(cred), fido_cred_sig_len(cred));
          if (fido_cred_x5c_len(cred) > 0) result.certificates.push_back(bytes(fido_cred_x5c_ptr(cred), fido_cred_x5c_len(cred)));
          result.format = fido_cred_fmt(cred) ? fido_cred_fmt(cred) : "packed";
          result.algorithm = fido_cred_type(cred);
          outcome.result = std::move(result);
        }
      } else if (!key.found) {
        rc = FIDO_ERR_RX;
      }
      if (rc != FIDO_OK) {
        outcome.error = fido2ErrorKind(rc);
        outcome.detail = std::string("libfido2: ") + fido_strerr(rc);
      }
      fido_cred_free(&cred);
      if (dev != nullptr) fido_dev_free(&dev);
      post([done, outcome = std::move(outcome)] { done(outcome); });
    });
  };
  // Step one, on the worker: which verification the key offers.
  PinPrompt prompt = pinPrompt_;
  QThreadPool::globalInstance()->start([key = std::function<DeviceInfo()>(firstKey), post, run, prompt, done,
                                        request = std::move(request)]() mutable {
    const DeviceInfo info = key();
    // Goes back to the context's thread, because the prompt is to be called there and not on a
    // worker.
    post([info, run, prompt, done, request = std::move(request)]() mutable {
      if (!info.found || (!info.hasUv && !info.hasPin)) {
        done(MakeCredentialOutcome{std::nullopt, AuthenticatorError::failed, "no security key with verification"});
        return;
      }
      // Built-in verification is preferred even when a PIN is set as well. A key with only a PIN
      // also goes this way when no prompt was supplied.
      if (info.hasUv || !prompt) {
        run(std::move(request), std::nullopt);
        return;
      }
      // Copied out first, because the next statement moves `request` into the callback.
      const std::string title = request.verificationTitle;
      prompt(title, [run, done, request = std::move(request)](std::optional<std::string> pin) mutable {
        if (!pin) {
          done(MakeCredentialOutcome{std::nullopt, AuthenticatorError::cancelled, "UserCancelled"});
          return;
        }
        run(std::move(request), std::move(pin));
      });
    });
  });
}

}  // namespace platform
