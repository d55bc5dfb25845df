/*
 * Adapts the user repository's calls to the network-list interface. Each fetch awaits the API
 * result and passes it through answerOf, which turns Qt strings and protobuf lists into standard
 * types, so callers see neither the API result type nor the list messages.
 */
#include "app/shared/modules/connection/network_list/manager_network_list_repository.h"

#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/user_repository/user_repository.h"

namespace connection {

namespace {

namespace pb = manager::v25::client;

// A missing error code becomes an empty string, so callers cannot tell it from an empty code.
ManagerFailure failureOf(const QString& message, const std::optional<QString>& errorCode) {
  return {message.toStdString(), errorCode.value_or(QString()).toStdString()};
}

// `items` is a pointer to the getter of the repeated field, which lets one template serve both
// list messages. Elements are copied into a vector, so the answer does not depend on the
// response's lifetime. An empty list is still a success with a value; only a failure leaves the
// value unset.
template <typename Item, typename List>
ManagerAnswer<std::vector<Item>> answerOf(const app::ApiResult<List>& result,
                                          const google::protobuf::RepeatedPtrField<Item>& (List::*items)() const) {
  return result.when(
      [&](const List& list) {
        const auto& received = (list.*items)();
        return ManagerAnswer<std::vector<Item>>{std::vector<Item>(received.begin(), received.end()), {}};
      },
      [](const QString& message, const std::optional<QString>& errorCode) {
        return ManagerAnswer<std::vector<Item>>{std::nullopt, failureOf(message, errorCode)};
      });
}

}  // namespace

bool ManagerNetworkListRepository::hasAccessToken() const { return !app::UserLoginStorage::getAccessToken().isEmpty(); }

int64_t ManagerNetworkListRepository::apiGeneration() const {
  return static_cast<int64_t>(users_.client().apiGeneration());
}

kit::Task<ManagerAnswer<std::vector<NetworkInfo>>> ManagerNetworkListRepository::getNetworkList(neterrors::CallContext context) {
  auto pending = users_.getNetworkList(std::move(context));
  app::ApiResult<pb::Network::List> result = co_await pending;
  co_return answerOf(result, &pb::Network::List::network);
}

kit::Task<ManagerAnswer<std::vector<ServiceNodeInfo>>> ManagerNetworkListRepository::getServiceNodeList(
    std::string networkId, int maxRetries, std::optional<kit::Duration> timeout, neterrors::CallContext context) {
  auto pending = users_.getServiceNodeList(QString::fromStdString(networkId), maxRetries, timeout, context);
  app::ApiResult<pb::ServiceNode::List> result = co_await pending;
  co_return answerOf(result, &pb::ServiceNode::List::servicenodes);
}

}  // namespace connection
