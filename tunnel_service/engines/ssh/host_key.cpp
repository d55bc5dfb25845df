#include "tunnel_service/engines/ssh/host_key.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace tunnelsvc {
namespace {

constexpr int kHostKeyTypeEd25519 = 6;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::uint8_t> expectedHostKeyBlob(std::string_view text) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos || text.substr(0, blank) != "ssh-ed25519") return {};
  std::string collected;
  for (char c : text.substr(blank + 1))
    if (!isWhite(c)) collected.push_back(c);
  if (collected.empty() || collected.size() % 4 != 0) return {};
  std::vector<std::uint8_t> out(collected.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(collected.data()),
                          int(collected.size()));
  if (n < 0) return {};
  int padding = 0;
  for (std::size_t i = collected.size() - 2; i < collected.size(); ++i)
    if (collected[i] == '=') ++padding;
  if (n < padding) return {};
  out.resize(std::size_t(n - padding));
  return out;
}

bool hostKeyMatches(const char* nodeKey, std::size_t nodeKeyLength, int keyType,
                    const std::vector<std::uint8_t>& expected) {
  if (keyType != kHostKeyTypeEd25519 || !nodeKey || expected.empty()) return false;
  return nodeKeyLength == expected.size() && std::memcmp(nodeKey, expected.data(), nodeKeyLength) == 0;
}

}  // namespace tunnelsvc
