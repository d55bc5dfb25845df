#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tunnel_service/ipc/message.h"

namespace tunnelsvc {

// Handles one decoded request and returns its reply; runs on the server's thread.
using IpcRequestHandler = std::function<Message(const Message& request)>;

// One request pass: decodes `payload` into `request`, asks `handler` for the
// reply (an empty type becomes "response"; a payload that does not decode gets
// ok="0" error="ipcMalformed"), then overwrites the request's blob and every
// payload byte with zeros, since either may hold a private key.
Message answerRequestPayload(std::vector<std::uint8_t>& payload, Message& request,
                             const IpcRequestHandler& handler);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipeBytes(std::vector<std::uint8_t>& bytes);

}  // namespace tunnelsvc
