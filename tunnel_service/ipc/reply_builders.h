#pragma once

#include <string_view>

#include "tunnel_service/ipc/message.h"

namespace tunnelsvc {

// "response" with ok="1".
Message makeOkResponse();

// "response" with ok="0" followed by error=<code>.
Message makeErrorResponse(std::string_view errorCode);

}  // namespace tunnelsvc
