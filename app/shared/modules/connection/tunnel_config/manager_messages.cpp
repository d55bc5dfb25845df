/*
 * Compares two protobuf messages with MessageDifferencer::Equals, which tells an unset optional
 * field from one set to its default.
 */
#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

#include <google/protobuf/util/message_differencer.h>

namespace connection {

bool sameMessage(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

}  // namespace connection
