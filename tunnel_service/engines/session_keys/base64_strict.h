#pragma once

#include <string_view>

#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc {

// Base64 with white space removed first; a length that is not a multiple of 4,
// a character outside the alphabet or misplaced padding gives an empty result.
SecretBytes decodeBase64Strict(std::string_view text);

}  // namespace tunnelsvc
