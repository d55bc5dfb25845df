#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

namespace app {

// One GetGlobalConfiguration call as the repository asks the call layer for it.
struct GlobalConfigurationCall {
  QString apiName;                    // name the call log and error rules key on
  QString deviceType;                 // Device.Type.type of the request
  bool withAuthorization = false;     // "authorization" metadata
  std::chrono::milliseconds deadline{0};
  bool defaultRetries = true;
};

// The answer: the encoded GlobalConfig on success, else the failure's code and text.
struct GlobalConfigurationAnswer {
  bool success = false;
  QByteArray globalConfig;
  QString errorCode;
  QString message;
};

// The manager call layer as this repository needs it. Stand-in seam until the
// shared call layer (apiCall with retries, token refresh and reconnect) and the
// generated protocol are wired in; that layer implements it.
class GlobalConfigurationCaller {
 public:
  virtual ~GlobalConfigurationCaller() = default;
  virtual QCoro::Task<GlobalConfigurationAnswer> call(GlobalConfigurationCall call) = 0;
};

// Reads the manager's global configuration (login methods, feedback switch, file
// limits, version bounds). The call needs no sign-in.
class ConfigRepository {
 public:
  explicit ConfigRepository(std::shared_ptr<GlobalConfigurationCaller> caller) : caller_(std::move(caller)) {}

  QCoro::Task<GlobalConfigurationAnswer> getGlobalConfiguration(QString deviceType);

  static GlobalConfigurationCall callFor(const QString& deviceType);

 private:
  std::shared_ptr<GlobalConfigurationCaller> caller_;
};

}  // namespace app
