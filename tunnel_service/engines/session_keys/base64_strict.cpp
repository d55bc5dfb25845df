/*
 * Turns a failed decode into an empty result, so failure and empty output look alike.
 */
#include "tunnel_service/engines/session_keys/base64_strict.h"

#include "tunnel_service/config/base64.h"

namespace tunnelsvc {

SecretBytes decodeBase64Strict(std::string_view text) {
  SecretBytes decoded;
  if (!decodeBase64(text, decoded)) {
    decoded.clear();
  }
  return decoded;
}

}  // namespace tunnelsvc
