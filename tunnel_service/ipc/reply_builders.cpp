/*
 * Builds the standard success and failure replies, with "ok" as the first field.
 */
#include "tunnel_service/ipc/reply_builders.h"

#include <string>

namespace tunnelsvc {

Message makeOkResponse() {
  Message reply;
  reply.type = "response";
  reply.addField("ok", "1");
  return reply;
}

Message makeErrorResponse(std::string_view errorCode) {
  Message reply;
  reply.type = "response";
  reply.addField("ok", "0");
  // Added even when the code is empty.
  reply.addField("error", std::string(errorCode));
  return reply;
}

}  // namespace tunnelsvc
