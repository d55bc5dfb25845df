#include "tunnel_service/config/decimal_field.h"

#include "tunnel_service/ipc/message.h"

namespace tunnelsvc {

// Numbers inside configuration texts are read exactly like pipe integer fields.
std::optional<std::int64_t> readLeadingDecimal(std::string_view text) { return parseLeadingInt64(text); }

}  // namespace tunnelsvc
