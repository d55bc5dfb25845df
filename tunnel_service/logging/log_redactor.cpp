#include "tunnel_service/logging/log_redactor.h"

#include "tunnel_service/logging/redaction_passes.h"

namespace tunnelsvc {

std::string LogRedactor::redact(std::string_view text) {
  using namespace redaction;
  // Order matters: whole key blocks and named fields go first so that later,
  // shape-based passes never split them.
  std::string out = hidePemPrivateKeys(text);
  out = hidePrivateKeyFields(out);
  out = hideEd25519Pkcs8Keys(out);
  out = hideSensitiveFields(out);
  out = hidePortFields(out);
  out = hidePeerLists(out);
  out = hideBase64Keys(out);
  out = hideJsonWebTokens(out);
  out = hideIpv4Addresses(out);
  out = hideBracketedIpv6Addresses(out);
  return out;
}

}  // namespace tunnelsvc
