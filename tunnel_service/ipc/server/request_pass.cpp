/*
 * Carries one request from payload bytes to reply and clears the key material afterwards.
 */
#include "tunnel_service/ipc/server/request_pass.h"

#include <string.h>

#include "tunnel_service/ipc/reply_builders.h"

namespace tunnelsvc {

void wipeBytes(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) {
    ::explicit_bzero(bytes.data(), bytes.size());
  }
}

Message answerRequestPayload(std::vector<std::uint8_t>& payload, Message& request,
                             const IpcRequestHandler& handler) {
  Message reply;
  if (Message::decode(payload, request)) {
    if (handler) {
      reply = handler(request);
    }
    // Also covers an unset handler; fields the handler did set are kept.
    if (reply.type.empty()) {
      reply.type = "response";
    }
  } else {
    reply = makeErrorResponse("ipcMalformed");
  }
  // decode copied the blob, so both buffers need wiping, after the handler has read it.
  wipeBytes(request.blob);
  wipeBytes(payload);
  return reply;
}

}  // namespace tunnelsvc
