/*
 * Builds the fixed-size probe packet from a nonce, a sequence and a send time, and accepts an echo
 * by whole-packet equality.
 */
#include "app/shared/modules/connection/probe/yarv_probe_packet.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "app/kit/clock.h"

namespace connection {

namespace {
// Writes exactly eight bytes, lowest byte last: 258 ends in 1, 2 after six zeros.
void putBigEndian(char* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}
}  // namespace

ProbePacketBuild YarvProbePacket::build(const QByteArray& nonce, std::uint64_t sequence) {
  return build(nonce, sequence, static_cast<std::uint64_t>(kit::processClock().wallNowMs()));
}

ProbePacketBuild YarvProbePacket::build(const QByteArray& nonce, std::uint64_t sequence,
                                        std::uint64_t sentAtEpochMs) {
  // A wrong nonce size is reported as a value with an empty packet, so callers check error before
  // sending.
  if (nonce.size() != kNonceLength) {
    return {{}, ArgumentError{"nonce.length", "must be 16", nonce.size()}};
  }
  QByteArray packet(kLength, '\0');
  char* out = packet.data();
  out[0] = 'Y';
  out[1] = 'A';
  out[2] = 'R';
  out[3] = 'V';
  out[4] = 1;
  // Offsets: sequence 5 to 12, nonce 13 to 28, time 29 to 36, which fills the 37 bytes.
  putBigEndian(out + 5, sequence);
  std::copy(nonce.begin(), nonce.end(), out + 13);
  putBigEndian(out + 29, sentAtEpochMs);
  return {packet, std::nullopt};
}

QByteArray YarvProbePacket::makeNonce() {
  QByteArray nonce(kNonceLength, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceLength) != 1) {
    // A broken CSPRNG must not yield guessable nonces; nothing sane can follow.
    std::abort();
  }
  return nonce;
}

bool YarvProbePacket::matchesRequest(const QByteArray& response, const QByteArray& request) {
  // The size checks keep two empty arrays from counting as a match.
  return response.size() == kLength && request.size() == kLength && response == request;
}

}  // namespace connection
