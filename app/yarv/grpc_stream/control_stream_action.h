// The control stream's messages carry the action the resilient stream watches.
#pragma once

#include "app/shared/generated/manager_client.pb.h"
#include "app/yarv/grpc_stream/stream_transport.h"

namespace yarv {

using ControlStreamMessage = manager::v25::client::Connection_Stream;

template <>
struct StreamActionOf<ControlStreamMessage> {
  static StreamAction of(const ControlStreamMessage& message) {
    switch (message.action()) {
      case ControlStreamMessage::ACTION_CONNECT:
        return StreamAction::connect;
      case ControlStreamMessage::ACTION_DISCONNECT:
        return StreamAction::disconnect;
      default:
        return StreamAction::other;
    }
  }
};

}  // namespace yarv
