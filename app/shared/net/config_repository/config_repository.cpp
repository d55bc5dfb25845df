#include "app/shared/net/config_repository/config_repository.h"

namespace app {

GlobalConfigurationCall ConfigRepository::callFor(const QString& deviceType) {
  GlobalConfigurationCall call;
  call.apiName = QStringLiteral("getGlobalConfiguration");
  call.deviceType = deviceType;
  call.withAuthorization = false;
  call.deadline = std::chrono::seconds(10);
  call.defaultRetries = true;
  return call;
}

QCoro::Task<GlobalConfigurationAnswer> ConfigRepository::getGlobalConfiguration(QString deviceType) {
  auto calling = caller_->call(callFor(deviceType));
  GlobalConfigurationAnswer answer = co_await calling;
  co_return answer;
}

}  // namespace app
