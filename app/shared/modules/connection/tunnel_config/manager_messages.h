// The manager's messages that the connection model keeps, read as the manager sends
// them, and their equality (field by field; map entries in any order).
#pragma once

#include <vector>

#include "app/shared/generated/manager_client.pb.h"

namespace connection {

using NetworkInfo = manager::v25::client::Network::Info;
using ServiceNodeInfo = manager::v25::client::ServiceNode::Info;
using ConnectionStream = manager::v25::client::Connection::Stream;
using OnlineConfig = manager::v25::client::Connection::Stream::OnlineConfig;

bool sameMessage(const google::protobuf::Message& a, const google::protobuf::Message& b);

// Same length and pairwise equal messages.
template <typename M>
bool sameMessageList(const std::vector<M>& a, const std::vector<M>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameMessage(a[i], b[i])) return false;
  return true;
}

}  // namespace connection
