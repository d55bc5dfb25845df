// The manager-call log: whether a finished or retried call deserves a line in the
// account's log file, that one fixed-format line (never request or response
// contents), and a console dump for developers that is kept nowhere.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/shared/common/logging/log_level.h"

namespace google::protobuf {
class Message;
}

namespace app {

enum class ApiErrorKind { contractError, serviceUnavailable, timeout, cancelled, unknown };
// "contract_error", "service_unavailable", "timeout", "cancelled", "unknown".
QString apiErrorKindText(ApiErrorKind kind);

enum class ApiTransport { grpc, rest };
enum class ApiEventKind { finalSuccess, finalFailure, preRetryFailure };

// One report of a manager call. The messages are only read during ApiLogger::log.
struct GrpcApiLog {
  QString method;  // the API name, e.g. "userGet"
  std::optional<int> statusCode;
  std::optional<QString> statusMessage;
  std::int64_t durationMs = 0;  // whole call, retries included
  const google::protobuf::Message* request = nullptr;
  const google::protobuf::Message* response = nullptr;  // final success only
  std::optional<QString> error;                         // the failure's text
  std::optional<QString> contractErrorCode;
  std::optional<ApiErrorKind> errorKind;
  ApiTransport transport = ApiTransport::grpc;
  std::optional<int> attemptCount;
  bool hideRequest = false;
  bool hideResponse = false;
  ApiEventKind eventKind = ApiEventKind::finalSuccess;
};

struct LogDecision {
  bool writeFileLine = false;
  bool reportContractViolation = false;
};

// Where ApiLogger's lines go: LogUtils::log(message, level, tag, target).
using ApiLogSink = std::function<void(const QString& message, LogLevel level, LogTarget target, const QString& tag)>;

class ApiLogger {
 public:
  // Lines go to `sink`; the default sink is the application log (logUtil()).
  explicit ApiLogger(ApiLogSink sink = {});

  // Writes the file line when decide() says so (once per logger, the contract
  // violation line first) and hands the console dump to the sink.
  void log(const GrpcApiLog& entry);

  static LogDecision decide(const GrpcApiLog& entry);
  // "gRPC call finished method=... status=... ..."
  static QString renderFileLine(const GrpcApiLog& entry);
  static QStringList renderConsoleDump(const GrpcApiLog& entry);

  // The code when shorter than 65 characters and known to the error-code table,
  // else "UNKNOWN_CONTRACT_ERROR".
  static QString renderContractErrorCode(QStringView code);
  // The error-code table's membership test; set at start-up. None set: no code is known.
  static void setContractErrorCodeLookup(std::function<bool(QStringView)> hasCode);

  static bool isRegisteredApiName(QStringView method);

 private:
  ApiLogSink sink_;
  bool violationReported_ = false;
};

// The process-wide logger over logUtil(); its violation flag is set once per process.
ApiLogger& apiLogger();

// Retry count for apiCall, clamped to 0..13.
int normalizeMaxRetries(int n);

}  // namespace app
