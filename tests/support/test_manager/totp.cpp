/*
 * Turns a Base32 secret and a point in time into a passcode, and checks a typed code against such
 * passcodes. totpCode() and totpMatches() both go through base32Decode(), stepOf() and
 * codeForStep(), so they compute codes the same way. No state is kept between calls.
 */
#include "tests/support/test_manager/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdio>

namespace testmanager {

std::optional<std::vector<unsigned char>> base32Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::vector<unsigned char> out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto at = alphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (at == std::string::npos) return std::nullopt;
    // Bits shifted out at the top do not matter, as at most the low 12 are still needed. "MY"
    // gives 12 and 24, so the buffer is 408 with 10 bits; 408 >> 2 yields the byte 102 and the
    // last 2 bits are dropped.
    buffer = (buffer << 5) | static_cast<unsigned>(at);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

namespace {

std::string codeForStep(const std::vector<unsigned char>& key, std::int64_t step) {
  unsigned char counter[8];
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<unsigned char>(step & 0xFF);
    step >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, sizeof counter, digest, &length);
  // The low four bits give an offset from 0 to 15, so the last byte read is at most number 18 of
  // SHA-1's 0 to 19.
  const int offset = digest[length - 1] & 0x0F;
  const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(digest[offset + 3]);
  char text[8];
  // Leading zeros are part of the code: 1000042 leaves 42, written as "000042".
  std::snprintf(text, sizeof text, "%06u", binary % 1000000u);
  return text;
}

std::int64_t stepOf(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() / 30;
}

}  // namespace

std::string totpCode(const std::string& secret, std::chrono::system_clock::time_point at) {
  const auto key = base32Decode(secret);
  // An empty secret decodes to an empty key rather than to nullopt, so both are tested.
  if (!key || key->empty()) return {};
  return codeForStep(*key, stepOf(at));
}

bool totpMatches(const std::string& secret, const std::string& code, std::chrono::system_clock::time_point at) {
  const auto key = base32Decode(secret);
  if (!key || key->empty() || code.size() != 6) return false;
  const std::int64_t step = stepOf(at);
  // At second 60 the step is 2, so the codes of seconds 30 to 119 match.
  for (std::int64_t s = step - 1; s <= step + 1; ++s) {
    if (codeForStep(*key, s) == code) return true;
  }
  return false;
}

// The parts are joined without escaping, so they must already be fit for a URL.
std::string otpauthAddress(const std::string& issuer, const std::string& account, const std::string& secret) {
  return "otpauth://totp/" + issuer + ":" + account + "?secret=" + secret + "&issuer=" + issuer;
}

}  // namespace testmanager
