#pragma once

#include <string_view>

#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc {

// Strict standard-alphabet Base64: white space is skipped; the rest must be a
// multiple of 4 characters, "=" only as one or two final padding characters.
// Returns false (and leaves `out` empty) for anything else or an empty text.
bool decodeBase64(std::string_view text, SecretBytes& out);

}  // namespace tunnelsvc
