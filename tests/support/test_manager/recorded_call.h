#pragma once

// What the test manager saw of one call.

#include <google/protobuf/message.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testmanager {

struct RecordedCall {
  std::string path;            // "/manager.v25.client.YarvClient/Ping"
  std::string rpc;             // "Ping"
  std::string localAddress;    // the manager address the client connected to, "127.0.0.2:4567"
  std::vector<std::pair<std::string, std::string>> metadata;  // every entry, as received
  std::optional<std::chrono::system_clock::time_point> deadline;  // none when the call had none
  std::chrono::system_clock::time_point arrivedAt;
  // The decoded request: one message for unary and server-streaming calls, every frame
  // in order for UploadFile. Decoded as the client's types; fields the client did not
  // define would be among the unknown fields.
  std::vector<std::shared_ptr<const google::protobuf::Message>> requests;
  bool requestComplete = false;  // the client closed its side (client streams)

  // The value of a metadata key (the last one when sent more than once).
  std::optional<std::string> metadataValue(std::string_view key) const {
    std::optional<std::string> value;
    for (const auto& [k, v] : metadata) {
      if (k == key) value = v;
    }
    return value;
  }
  std::optional<std::string> authorization() const { return metadataValue("authorization"); }

  // The time the call had left when it arrived.
  std::optional<std::chrono::milliseconds> timeoutAtArrival() const {
    if (!deadline) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - arrivedAt);
  }

  // Request (or frame) `index` as type M.
  template <typename M>
  M request(size_t index = 0) const {
    M message;
    if (index < requests.size()) {
      message.ParseFromString(requests[index]->SerializeAsString());
    }
    return message;
  }
};

}  // namespace testmanager
