/*
 * Fetches the global configuration for a device type as one unary call through the base
 * repository's call layer, and settles the received message in place before the caller sees it. A
 * static factory builds such a repository over the client found in the locator.
 */
#include "app/shared/net/config_repository/config_repository.h"

#include "app/kit/locator.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/received_message.h"

namespace app {

namespace pb = manager::v25::client;

kit::Task<ApiResult<pb::GlobalConfig>> ConfigRepository::getGlobalConfiguration(QString deviceType) {
  auto request = std::make_shared<pb::Device::Type>();
  request->set_type(deviceType.toStdString());
  ApiCallOptions options;
  // Options and callback share one request object, which therefore lives until the last of them is
  // gone.
  options.params = request;
  StubCall<pb::GlobalConfig> call = [request](std::shared_ptr<YarvStub> stub) {
    return callUnary(std::move(stub), &YarvAsync::GetGlobalConfiguration, *request,
                     BaseRepository::timeOuteOptions({}, false));
  };
  auto running = apiCall<pb::GlobalConfig>(std::move(call), QStringLiteral("getGlobalConfiguration"), options);
  ApiResult<pb::GlobalConfig> result = co_await running;
  // A result without data is passed on unchanged.
  if (result.data) {
    // Login-method numbers this client does not define are never acted on.
    net::settleReceived(*result.data);
  }
  co_return result;
}

std::shared_ptr<ConfigRepository> ConfigRepository::overRegisteredClient() {
  auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>();
  if (!client) {
    return nullptr;
  }
  // The client is registered for good; the repository only borrows it.
  return std::make_shared<ConfigRepository>(*client);
}

}  // namespace app
