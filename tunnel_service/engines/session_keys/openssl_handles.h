#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string_view>

#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc::detail {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Unencrypted PKCS#8 PEM text of `key`; the BIO's memory is zeroed before it is freed.
inline SecretText writePkcs8Pem(EVP_PKEY* key) {
  SecretText pem;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) {
    return pem;
  }
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (data != nullptr && length > 0) {
      pem.assign(std::string_view(data, static_cast<std::size_t>(length)));
      OPENSSL_cleanse(data, static_cast<std::size_t>(length));
    }
  }
  return pem;
}

}  // namespace tunnelsvc::detail
