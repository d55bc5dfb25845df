#pragma once

#include <string>
#include <string_view>

// The passes of LogRedactor, in the order in which it runs them. Each scans its
// input once from left to right and copies what it does not replace.
namespace tunnelsvc::redaction {

std::string hidePemPrivateKeys(std::string_view text);        // -> "<private-key>"
std::string hidePrivateKeyFields(std::string_view text);      // word + "=<hidden>"
std::string hideEd25519Pkcs8Keys(std::string_view text);      // -> "<key>"
std::string hideSensitiveFields(std::string_view text);       // name + "=<hidden>"
std::string hidePortFields(std::string_view text);            // name + "=<value>"
std::string hidePeerLists(std::string_view text);             // -> "peer(<hidden>)"
std::string hideBase64Keys(std::string_view text);            // -> "<key>"
std::string hideJsonWebTokens(std::string_view text);         // -> "<jwt>"
std::string hideIpv4Addresses(std::string_view text);         // -> "<ip>"
std::string hideBracketedIpv6Addresses(std::string_view text);  // -> "[<ip>]"

}  // namespace tunnelsvc::redaction
