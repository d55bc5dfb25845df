/*
 * Decodes Base64 text into a SecretBytes buffer. decodeBase64 copies the text without its white
 * space, has hasStrictShape check length, letters and padding, and only then calls OpenSSL's
 * EVP_DecodeBlock. The result is swapped into `out` as the last step, so every failure leaves it
 * empty.
 */
#include "tunnel_service/config/base64.h"

#include <openssl/evp.h>

#include <cctype>
#include <climits>

namespace tunnelsvc {

namespace {

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// EVP_DecodeBlock alone accepts "=" anywhere inside a quantum; check the shape first.
bool hasStrictShape(std::string_view compact, std::size_t& padding) {
  const std::size_t n = compact.size();
  if (n == 0 || n % 4 != 0) {
    return false;
  }
  padding = 0;
  if (compact[n - 1] == '=') {
    padding = compact[n - 2] == '=' ? 2 : 1;
  }
  for (std::size_t i = 0; i < n - padding; ++i) {
    if (!isBase64Letter(compact[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool decodeBase64(std::string_view text, SecretBytes& out) {
  out.clear();
  SecretText compact;
  {
    SecretBytes scratch;
    scratch.reserve(text.size());
    for (const char c : text) {
      if (!std::isspace(static_cast<unsigned char>(c))) {
        scratch.push_back(static_cast<std::uint8_t>(c));
      }
    }
    compact.assign(std::string_view(reinterpret_cast<const char*>(scratch.data()), scratch.size()));
  }
  std::size_t padding = 0;
  // EVP_DecodeBlock takes its length as an int, so anything longer is refused before the cast
  // below.
  if (!hasStrictShape(compact.view(), padding) || compact.size() > INT_MAX) {
    return false;
  }
  SecretBytes decoded(compact.size(), 0);
  const int result = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                     static_cast<int>(compact.size()));
  if (result < 1 || static_cast<std::size_t>(result) < padding) {
    return false;
  }
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" returns 3, and removing 2 leaves the
  // single byte "M".
  decoded.resize(static_cast<std::size_t>(result) - padding);
  out.swap(decoded);
  return true;
}

}  // namespace tunnelsvc
