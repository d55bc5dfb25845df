/*
 * Checks and rewrites domain and address text so that equal values compare equal as plain strings;
 * unfit text comes back as nullopt. routingDomain checks nothing itself and relies on getting what
 * normaliseDomain returned. The functions share no state.
 */
#include "runner/native/dns_split/dns_names.h"

#include <arpa/inet.h>

namespace runner::dns {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool allowedInDomain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

std::optional<std::string> normaliseDomain(std::string_view raw) {
  std::string domain(trim(raw));
  if (domain.empty()) return std::nullopt;
  for (char& c : domain)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // For "." this leaves an empty string, which the next line turns back into "."; hence its
  // empty() test before front().
  if (domain.back() == '.') domain.pop_back();
  if (domain.empty() || domain.front() != '.') domain.insert(domain.begin(), '.');
  for (char c : domain)
    if (!allowedInDomain(c)) return std::nullopt;
  return domain;
}

std::optional<std::string> normaliseNameServer(std::string_view raw) {
  std::string_view server = trim(raw);
  if (server.size() >= 2 && server.front() == '[' && server.back() == ']') server = server.substr(1, server.size() - 2);
  if (server.empty()) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string text(server);
  unsigned char bytes[16];
  char canonical[INET6_ADDRSTRLEN];
  // The canonical spelling, as the resolver prints it back.
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return inet_ntop(AF_INET, bytes, canonical, sizeof canonical);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return inet_ntop(AF_INET6, bytes, canonical, sizeof canonical);
  return std::nullopt;
}

std::string routingDomain(const std::string& domain) {
  // Without this case the substr below would cut "." down to nothing and give "~".
  if (domain == ".") return "~.";
  return "~" + (domain.starts_with('.') ? domain.substr(1) : domain);
}

}  // namespace runner::dns
