/*
 * Builds two separate certificate authorities in memory with OpenSSL and hands them out as PEM
 * text. testPki() runs makePki() on its first call, which calls makeAuthority() twice; each run
 * generates fresh keys, has makeCertificate() make a self-signed CA, and lets that CA sign a
 * server certificate. Both server certificates carry the same host name and addresses, so the
 * signer is what decides whether a client accepts them.
 */
#include "tests/support/test_manager/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace testmanager {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

constexpr const char* kHostName = "manager.orbelan.test";

// The context lets OpenSSL derive values from the certificates: "hash" reads the subject's public
// key and "keyid" the issuer's key identifier, so both must be set before this is called for them.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) {
    return false;
  }
  // X509_add_ext() stores a copy, so ext is freed here whether or not it was added.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer makes the certificate self-signed, and issuerKey must then be the same key as
// subjectKey. Returns null when an extension or the signature fails.
Cert makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                     EVP_PKEY* issuerKey, bool isCa) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer within 16 bytes: 0x9c becomes 0x1c and needs no
  // leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orbelan tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), subjectKey);

  bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (isCa) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    std::string names = std::string("DNS:") + kHostName;
    for (int i = 1; i <= 8; ++i) {
      names += ",IP:127.0.0." + std::to_string(i);
    }
    // "keyid:always" fails if the issuer has no key identifier; the CA got its own from the "hash"
    // extension above.
    ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, names);
  }
  // Signing comes last because the signature covers everything set above.
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) {
    return nullptr;
  }
  return cert;
}

std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied before BIO_free().
  std::string text(data, static_cast<size_t>(size));
  BIO_free(bio);
  return text;
}

std::string pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(bio);
  return text;
}

// A CA and a server identity it signed.
bool makeAuthority(const std::string& caName, std::string& rootsPem, ServerIdentity& server) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return false;
  Cert ca = makeCertificate(caName, caKey.get(), nullptr, caKey.get(), true);
  if (!ca) return false;
  Cert leaf = makeCertificate(kHostName, serverKey.get(), ca.get(), caKey.get(), false);
  if (!leaf) return false;
  // The outputs are written only once both certificates exist, so a failure leaves them untouched.
  rootsPem = pem(ca.get());
  server.certificateChainPem = pem(leaf.get());
  server.privateKeyPem = pem(serverKey.get());
  return true;
}

TestPki makePki() {
  TestPki pki;
  pki.hostName = kHostName;
  if (!makeAuthority("Orbelan test CA", pki.rootsPem, pki.trusted) ||
      !makeAuthority("Untrusted test CA", pki.untrustedRootsPem, pki.untrusted)) {
    // The first authority may already be filled in, so a fresh value replaces the half-made one.
    return TestPki{kHostName, {}, {}, {}, {}};
  }
  return pki;
}

}  // namespace

const TestPki& testPki() {
  // A local static is initialised once, even with several threads calling; a failed result is kept
  // as well, not retried.
  static const TestPki pki = makePki();
  return pki;
}

}  // namespace testmanager
