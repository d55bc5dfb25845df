/*
 * Answers a registration request by making a new P-256 key, encoding its public half as a COSE
 * key, placing that in authenticator data and signing the data with the same key. makeCredential
 * drives the two static builders, and breakData swaps the COSE key before the layout or damages
 * the bytes after it. Callbacks run synchronously, before the call returns. The private key is
 * freed within the call, so nothing can be signed with it afterwards.
 */
#include "tests/support/webauthn/software_authenticator.h"

#include <cbor.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace testsupport {

using platform::Bytes;

namespace {

// Takes over the caller's reference to item and drops it here, so the item must not be used
// afterwards. The buffer comes from libcbor's allocator and is released with free once copied.
Bytes serialize(cbor_item_t* item) {
  unsigned char* buffer = nullptr;
  std::size_t size = 0;
  const std::size_t written = cbor_serialize_alloc(item, &buffer, &size);
  Bytes out(buffer, buffer + written);
  free(buffer);
  cbor_decref(&item);
  return out;
}

// CBOR stores a negative integer n as -1 - n, so key -3 is built from 2. cbor_move gives up the
// local references, leaving the map as sole owner once cbor_map_add has taken its own.
cbor_pair intKey(int key, cbor_item_t* value) {
  cbor_item_t* k = key < 0 ? cbor_build_negint8(static_cast<std::uint8_t>(-1 - key)) : cbor_build_uint8(static_cast<std::uint8_t>(key));
  return {cbor_move(k), cbor_move(value)};
}

}  // namespace

SoftwareAuthenticator::SoftwareAuthenticator() = default;
SoftwareAuthenticator::~SoftwareAuthenticator() = default;

// Pairs are serialized in insertion order, so the order of these calls is the key order in the
// output: 1, 3, -1, -2, -3. The definite size must match the number of pairs added.
Bytes SoftwareAuthenticator::coseEs256(const Bytes& x, const Bytes& y) {
  cbor_item_t* map = cbor_new_definite_map(5);
  cbor_map_add(map, intKey(1, cbor_build_uint8(2)));
  // Algorithm -7 (ES256), stored as 6.
  cbor_map_add(map, intKey(3, cbor_build_negint8(6)));
  cbor_map_add(map, intKey(-1, cbor_build_uint8(1)));
  cbor_map_add(map, intKey(-2, cbor_build_bytestring(x.data(), x.size())));
  cbor_map_add(map, intKey(-3, cbor_build_bytestring(y.data(), y.size())));
  return serialize(map);
}

Bytes SoftwareAuthenticator::authenticatorData(const std::string& rpId, const Bytes& credentialId, const Bytes& coseKey,
                                               unsigned char flags) {
  Bytes out(32);
  SHA256(reinterpret_cast<const unsigned char*>(rpId.data()), rpId.size(), out.data());
  out.push_back(flags);
  for (int i = 0; i < 4; ++i) out.push_back(0);
  for (int i = 0; i < 16; ++i) out.push_back(0);
  // The id length is two bytes, big-endian, at offsets 53 and 54, after 32 hash, 1 flag, 4 counter
  // and 16 AAGUID bytes; the id itself starts at 55.
  out.push_back(static_cast<unsigned char>(credentialId.size() >> 8));
  out.push_back(static_cast<unsigned char>(credentialId.size() & 0xff));
  out.insert(out.end(), credentialId.begin(), credentialId.end());
  out.insert(out.end(), coseKey.begin(), coseKey.end());
  return out;
}

void SoftwareAuthenticator::isAvailable(std::function<void(bool)> done) { done(available); }

void SoftwareAuthenticator::makeCredential(platform::MakeCredentialRequest request,
                                           std::function<void(platform::MakeCredentialOutcome)> done) {
  // Counted and recorded before the error check, so refused requests show up too, while nextIds is
  // left untouched by them.
  ++makeCalls;
  lastRequest = request;
  platform::MakeCredentialOutcome outcome;
  if (error) {
    outcome.error = error;
    outcome.detail = "scripted";
    done(outcome);
    return;
  }
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("EVP_EC_gen");
  Bytes x(32), y(32);
  BIGNUM* bx = nullptr;
  BIGNUM* by = nullptr;
  EVP_PKEY_get_bn_param(key, "qx", &bx);
  EVP_PKEY_get_bn_param(key, "qy", &by);
  // Padding to 32 bytes keeps leading zeros; a coordinate with a small value would otherwise come
  // out shorter.
  BN_bn2binpad(bx, x.data(), 32);
  BN_bn2binpad(by, y.data(), 32);
  BN_free(bx);
  BN_free(by);

  Bytes id(32);
  if (!nextIds.empty()) {
    id = nextIds.front();
    nextIds.erase(nextIds.begin());
  } else {
    RAND_bytes(id.data(), 32);
  }
  Bytes cose = coseEs256(x, y);
  switch (breakData) {
    case Break::coseNotMap: {
      cbor_item_t* array = cbor_new_definite_array(1);
      cbor_array_push(array, cbor_move(cbor_build_uint8(1)));
      cose = serialize(array);
      break;
    }
    case Break::unknownAlgorithm: {
      cbor_item_t* map = cbor_new_definite_map(2);
      cbor_map_add(map, intKey(1, cbor_build_uint8(2)));
      cbor_map_add(map, intKey(3, cbor_build_negint8(34)));  // -35
      cose = serialize(map);
      break;
    }
    case Break::rs256Key: {
      Bytes n(256, 0xA5), e = {1, 0, 1};
      cbor_item_t* map = cbor_new_definite_map(4);
      cbor_map_add(map, intKey(1, cbor_build_uint8(3)));
      cbor_map_add(map, intKey(3, cbor_build_negint16(256)));  // -257
      cbor_map_add(map, intKey(-1, cbor_build_bytestring(n.data(), n.size())));
      cbor_map_add(map, intKey(-2, cbor_build_bytestring(e.data(), e.size())));
      cose = serialize(map);
      break;
    }
    default:
      break;
  }
  // 0x45 is user present (0x01), user verified (0x04) and attested data included (0x40); 0x05
  // drops only the last while the attested bytes stay in place.
  Bytes data = authenticatorData(request.rpId, id, cose,
                                 breakData == Break::attestedFlagClear ? static_cast<unsigned char>(0x05) : 0x45);
  switch (breakData) {
    case Break::cutBeforeFlags: data.resize(32); break;
    case Break::cutBeforeLength: data.resize(53); break;
    case Break::cutAfterCredentialId: data.resize(55 + id.size()); break;
    // Overwrites the high length byte: a 32-byte id then claims 0x7f20, or 32544 bytes.
    case Break::lengthPastEnd: data[53] = 0x7f; break;
    default: break;
  }
  // Packed self attestation: the credential key signs authData || clientDataHash.
  Bytes signed_(data);
  // Signed after the damage, so the signature matches the bytes handed back, broken or not.
  signed_.insert(signed_.end(), request.clientDataHash.begin(), request.clientDataHash.end());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t sigLen = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx, nullptr, &sigLen, signed_.data(), signed_.size());
  Bytes signature(sigLen);
  EVP_DigestSign(ctx, signature.data(), &sigLen, signed_.data(), signed_.size());
  // The first EVP_DigestSign call gives an upper bound; a DER-encoded ECDSA signature can be
  // shorter, so the buffer is cut to the real length.
  signature.resize(sigLen);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);

  platform::MakeCredentialResult result;
  result.credentialId = id;
  result.authenticatorData = data;
  result.signature = signature;
  result.algorithm = -7;
  outcome.result = result;
  done(outcome);
}

}  // namespace testsupport
