#include "tunnel_service/engines/session_keys/private_key_normalizer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <climits>

#include "tunnel_service/engines/session_keys/base64_strict.h"
#include "tunnel_service/engines/session_keys/openssl_handles.h"

namespace tunnelsvc {

namespace {

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kPemBegin = "-----BEGIN";
constexpr std::size_t kEd25519KeySize = 32;

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Supplies no pass phrase, so an encrypted key fails to load instead of prompting.
int noPassphrase(char*, int, int, void*) { return 0; }

detail::PkeyPtr readPem(const SecretText& text) {
  if (text.size() > INT_MAX) {
    return nullptr;
  }
  detail::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    return nullptr;
  }
  return detail::PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
}

detail::PkeyPtr readBase64(const SecretText& text) {
  const SecretBytes decoded = decodeBase64Strict(text.view());
  if (decoded.empty()) {
    return nullptr;
  }
  if (decoded.size() == kEd25519KeySize || decoded.size() == 2 * kEd25519KeySize) {
    return detail::PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, decoded.data(), kEd25519KeySize));
  }
  if (decoded.size() > LONG_MAX) {
    return nullptr;
  }
  const unsigned char* cursor = decoded.data();
  return detail::PkeyPtr(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(decoded.size())));
}

}  // namespace

SecretText normalizePrivateKey(std::string_view configuredKey) {
  const SecretText trimmed(trim(configuredKey));
  SecretText result;
  if (trimmed.empty()) {
    return result;
  }
  // The SSH library reads OpenSSH keys itself; their type is its business.
  if (trimmed.size() > 34 && trimmed.view().find(kOpenSshBegin) != std::string_view::npos) {
    result.assign(trimmed.view());
    result.append("\n");
    return result;
  }

  detail::PkeyPtr key;
  if (trimmed.size() >= kPemBegin.size() && trimmed.view().find(kPemBegin) != std::string_view::npos) {
    key = readPem(trimmed);
  } else {
    key = readBase64(trimmed);
  }
  if (key && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519) {
    result = detail::writePkcs8Pem(key.get());
  }
  // Failed reads leave entries on this thread's error queue; the SSH library shares it.
  ERR_clear_error();
  return result;
}

}  // namespace tunnelsvc
