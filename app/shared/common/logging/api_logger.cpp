/*
 * Turns the record of one finished API call into a short file line and a framed console dump, and
 * sends both to a sink. log first asks decide whether the file gets a line and whether the
 * record's attempt count breaks the contract, then renders. The file line is built from fixed
 * names, checked codes and bounded numbers, while the console dump shows the method, messages and
 * bodies as given, apart from bodies marked hidden. The code lookup is shared by the whole
 * process; the violation flag belongs to each logger.
 */
#include "app/shared/common/logging/api_logger.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <QSet>
#include <algorithm>
#include <string>

#include "app/shared/common/logging/log_utils.h"

namespace app {

namespace {

// Highest attempt count taken as valid; a larger one is left out of the file line and, except for
// preRetryFailure, reported as a violation.
constexpr int kMaxAttempts = 16;
// One hour. Longer or negative durations are left out of the file line, but the console still
// prints them.
constexpr std::int64_t kMaxDurationMs = 3'600'000;

// Indexed by the gRPC status code, 0 to 16, so the order must not change.
const char* const kStatusNames[] = {
    "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

bool attemptInRange(const std::optional<int>& count) { return count && *count >= 1 && *count <= kMaxAttempts; }

QString statusName(int code) {
  // Guards the array index below; the bound 16 must follow the length of kStatusNames.
  if (code < 0 || code > 16) {
    return QStringLiteral("CODE_UNKNOWN");
  }
  return QString::fromLatin1(kStatusNames[code]);
}

// Kept in a function-local static, so it exists whenever it is first asked for, whatever the order
// of static initialisation. It starts empty, and callers must test it before use.
std::function<bool(QStringView)>& contractCodeLookup() {
  static std::function<bool(QStringView)> lookup;
  return lookup;
}

// The method names that may appear in the file log. Comparison is case-sensitive, and a method
// missing here is written as UNREGISTERED_METHOD, so a new call needs its name added to this list.
const QSet<QString>& registeredApiNames() {
  static const QSet<QString> names = [] {
    const char* const list[] = {"userLogin",
                                "mfaLoginVerify",
                                "mfaConfirmBind",
                                "getNetworkList",
                                "getSNList",
                                "userLogout",
                                "getDeviceList",
                                "deviceUpdateInfo",
                                "unbindDevice",
                                "renameDevice",
                                "userGet",
                                "getUserAllowedRename",
                                "renameUser",
                                "userSetPassword",
                                "modifyPassword",
                                "AuthUpdatePassword",
                                "setNewPassword",
                                "sendCodeToPhone",
                                "bindPhone",
                                "unbindPhone",
                                "sendCodeToEmail",
                                "bindEmail",
                                "unbindEmail",
                                "bindWechat",
                                "bindAppleId",
                                "unbindAppleId",
                                "bindGoogle",
                                "unbindGoogle",
                                "unbindWechat",
                                "enableMfa",
                                "disableMfa",
                                "updateZeroLog",
                                "mfaGetQR",
                                "mfaBind",
                                "mfaUnbind",
                                "getGlobalConfiguration",
                                "getPrivacyCheck",
                                "getMySpace",
                                "invitationPreview",
                                "invitationRedeem",
                                "campaignGetInvitationCode",
                                "campaignGetInvitationQRCode",
                                "campaignListActive",
                                "campaignBindInviter",
                                "campaignGetProgress",
                                "authRequestCascadeToken",
                                "authLoginWithMfa",
                                "authLoginWithPassword",
                                "authLoginWithPhoneCode",
                                "authLoginWithEmailCode",
                                "authLoginWithApple",
                                "authLoginWithGoogle",
                                "authSendCodeToPhone",
                                "authSendCodeToEmail",
                                "authRegister",
                                "getYarvClientArtifacts",
                                "getYarvClientArtifact",
                                "userDelete",
                                "authGetPasskeyLoginChallenge",
                                "authLoginWithPasskey",
                                "authGetPasskeyBindChallenge",
                                "authBindPasskey",
                                "authUnbindPasskey",
                                "authFlowInit",
                                "authFlowGetChallenge",
                                "authFlowVerify",
                                "authFlowMfaSetupInitiate",
                                "authFlowMfaSetupConfirm",
                                "authFlowMfaVerify",
                                "authFlowResume",
                                "authPasswordFlowInit",
                                "authPasswordFlowSendCode",
                                "authPasswordFlowVerify",
                                "authPasswordFlowComplete",
                                "listFeedbacksUnderAccount",
                                "getFeedbackById",
                                "createFeedback",
                                "replyFeedback",
                                "deleteFeedback",
                                "uploadFile"};
    QSet<QString> set;
    for (const char* name : list) {
      set.insert(QString::fromLatin1(name));
    }
    return set;
  }();
  return names;
}

// A corner followed by 60 double strokes, so the horizontal bars all have the same length of 61
// characters.
QString bar(QChar corner) { return QString(corner) + QString(60, QChar(0x2550)); }

// Compact proto3 JSON, or the message's debug text when that fails.
QString compactJson(const google::protobuf::Message& message) {
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  if (google::protobuf::util::MessageToJsonString(message, &out, options).ok()) {
    return QString::fromStdString(out);
  }
  return QString::fromStdString(message.ShortDebugString());
}

// Re-lays compact JSON out with two blanks per level, one value per line.
QStringList indentJson(const QString& compact) {
  // Walks the text once, tracking depth and whether it is inside a string. {"a":[1,2]} becomes six
  // lines: the opening brace, "a": [ indented by 2, then 1, and 2 indented by 4, the closing
  // bracket indented by 2 and the closing brace.
  QStringList lines;
  QString line;
  int depth = 0;
  bool inString = false;
  // Ends the current line and starts the next with the indentation of the present depth, so depth
  // must be changed before the call.
  auto newline = [&] {
    lines.append(line);
    line = QString(depth * 2, u' ');
  };
  for (qsizetype i = 0; i < compact.size(); ++i) {
    const QChar c = compact[i];
    // Inside a string, braces, commas and colons are plain text and must not break the line.
    if (inString) {
      line.append(c);
      if (c == u'\\' && i + 1 < compact.size()) {
        // Takes the escaped character along at once, so that \" does not end the string.
        line.append(compact[++i]);
      } else if (c == u'"') {
        inString = false;
      }
      continue;
    }
    switch (c.unicode()) {
      case u'"':
        inString = true;
        line.append(c);
        break;
      case u'{':
      case u'[': {
        const QChar close = c == u'{' ? QChar(u'}') : QChar(u']');
        // An empty object or array stays on one line as {} or [], without touching the depth.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          line.append(c).append(close);
          ++i;
          break;
        }
        line.append(c);
        ++depth;
        newline();
        break;
      }
      case u'}':
      case u']':
        // Lowered before the line break, so the closing bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        line.append(c);
        break;
      case u',':
        line.append(c);
        newline();
        break;
      case u':':
        line.append(QStringLiteral(": "));
        break;
      default:
        line.append(c);
    }
  }
  // The last closing bracket is still in the buffer here, since only a following character would
  // have flushed it. Empty input adds no line.
  if (!line.trimmed().isEmpty()) {
    lines.append(line);
  }
  return lines;
}

QString consoleStatusText(const GrpcApiLog& entry) {
  if (!entry.statusCode) {
    return QStringLiteral("UNKNOWN");
  }
  // A message takes the place of the status name: code 5 with "no such device" shows "5 no such
  // device", without a message it shows "NOT_FOUND".
  if (entry.statusMessage) {
    return QString::number(*entry.statusCode) + u' ' + *entry.statusMessage;
  }
  return statusName(*entry.statusCode);
}

QString consoleIcon(const GrpcApiLog& entry) {
  // Only a finalSuccess event with a status can avoid the cross. Code 0 gives the check mark and 1
  // to 15 the warning sign; 16, or a value outside the range, falls through to the cross.
  if (entry.eventKind == ApiEventKind::finalSuccess && entry.statusCode) {
    if (*entry.statusCode == 0) {
      return QStringLiteral("\u2705");
    }
    if (*entry.statusCode >= 1 && *entry.statusCode <= 15) {
      return QStringLiteral("\u26A0\uFE0F");
    }
  }
  return QStringLiteral("\u274C");
}

}  // namespace

QString apiErrorKindText(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::contractError:
      return QStringLiteral("contract_error");
    case ApiErrorKind::serviceUnavailable:
      return QStringLiteral("service_unavailable");
    case ApiErrorKind::timeout:
      return QStringLiteral("timeout");
    case ApiErrorKind::cancelled:
      return QStringLiteral("cancelled");
    case ApiErrorKind::unknown:
      return QStringLiteral("unknown");
  }
  // Reached only by a value that is none of the enumerators; leaving default out of the switch
  // lets the compiler warn when a new kind is not handled.
  return QStringLiteral("unknown");
}

ApiLogger::ApiLogger(ApiLogSink sink) : sink_(std::move(sink)) {
  // Without a sink, messages go to the application's log. The utility is looked up for each
  // message, not when the logger is built, and takes the tag before the target, unlike the sink.
  if (!sink_) {
    sink_ = [](const QString& message, LogLevel level, LogTarget target, const QString& tag) {
      logUtil().log(message, level, tag, target);
    };
  }
}

bool ApiLogger::isRegisteredApiName(QStringView method) {
  // The length test comes first, so an overlong name is refused without being copied into a
  // string.
  return method.size() < 65 && registeredApiNames().contains(method.toString());
}

LogDecision ApiLogger::decide(const GrpcApiLog& entry) {
  // An event of kind preRetryFailure needs no attempt count; the others need one from 1 to 16.
  const bool valid = entry.eventKind == ApiEventKind::preRetryFailure || attemptInRange(entry.attemptCount);
  const bool success = entry.eventKind == ApiEventKind::finalSuccess;
  if (valid) {
    // Failures are written, and successes only after a retry: count 1 writes nothing, count 2
    // writes a line. Reading the count is sound because a success gets here only through
    // attemptInRange.
    return {!success || *entry.attemptCount > 1, false};
  }
  // With a bad count, a failure is still written, but a success is not, since it cannot be told
  // whether it was retried. Both are reported as violations.
  return {!success, true};
}

QString ApiLogger::renderContractErrorCode(QStringView code) {
  const auto& lookup = contractCodeLookup();
  // A code is passed on only if it has at most 64 characters and the installed lookup knows it;
  // before a lookup is installed, every code becomes the fixed text.
  if (code.size() < 65 && lookup && lookup(code)) {
    return code.toString();
  }
  return QStringLiteral("UNKNOWN_CONTRACT_ERROR");
}

void ApiLogger::setContractErrorCodeLookup(std::function<bool(QStringView)> hasCode) {
  // Replaces the lookup for all loggers at once; an empty function switches back to the fixed
  // text.
  contractCodeLookup() = std::move(hasCode);
}

QString ApiLogger::renderFileLine(const GrpcApiLog& entry) {
  // Collects key=value parts and joins them with blanks. A retried success reads "gRPC call
  // finished method=userLogin status=OK duration=120ms transport=grpc attemptCount=2". Method,
  // status and transport are present in each line; the other parts appear only when they are set
  // and in range.
  QStringList parts;
  parts << QStringLiteral("method=") +
               (isRegisteredApiName(entry.method) ? entry.method : QStringLiteral("UNREGISTERED_METHOD"));
  // A missing status has its own word here, so it can be told from the gRPC status UNKNOWN, which
  // is code 2.
  parts << QStringLiteral("status=") +
               (entry.statusCode ? statusName(*entry.statusCode) : QStringLiteral("STATUS_ABSENT"));
  // Both ends are included, so 0 and 3600000 are still written.
  if (entry.durationMs >= 0 && entry.durationMs <= kMaxDurationMs) {
    parts << QStringLiteral("duration=") + QString::number(entry.durationMs) + QStringLiteral("ms");
  }
  parts << QStringLiteral("transport=") +
               (entry.transport == ApiTransport::grpc ? QStringLiteral("grpc") : QStringLiteral("rest"));
  if (attemptInRange(entry.attemptCount)) {
    parts << QStringLiteral("attemptCount=") + QString::number(*entry.attemptCount);
  }
  if (entry.errorKind) {
    parts << QStringLiteral("errorKind=") + apiErrorKindText(*entry.errorKind);
  }
  if (entry.contractErrorCode && !entry.contractErrorCode->isEmpty()) {
    parts << QStringLiteral("contractErrorCode=") + renderContractErrorCode(*entry.contractErrorCode);
  }
  // The prefix is the same for REST calls; the transport part tells them apart.
  return QStringLiteral("gRPC call finished ") + parts.join(u' ');
}

QStringList ApiLogger::renderConsoleDump(const GrpcApiLog& entry) {
  QStringList lines;
  lines << bar(QChar(0x2554));
  lines << QStringLiteral("\u2551 \u27A1\uFE0F ") +
               (entry.transport == ApiTransport::grpc ? QStringLiteral("gRPC") : QStringLiteral("REST")) +
               QStringLiteral(" | \U0001F517 ") + entry.method + QStringLiteral(" | ") + consoleIcon(entry) + u' ' +
               consoleStatusText(entry) + QStringLiteral(" | \u23F1 ") + QString::number(entry.durationMs) +
               QStringLiteral("ms");
  lines << bar(QChar(0x2560));
  // Also true for a hidden request, because its heading is printed too and needs the divider
  // before the response.
  const bool requestShown = entry.request != nullptr;
  if (entry.request != nullptr) {
    // The heading stays, with a note that the parameters are hidden, and the message is not even
    // converted to JSON.
    if (entry.hideRequest) {
      lines << QStringLiteral("\u2551 Params [参数已隐藏]");
    } else {
      lines << QStringLiteral("\u2551 Params");
      lines << QStringLiteral("\u2551 ") + compactJson(*entry.request);
    }
  }
  const bool success = entry.eventKind == ApiEventKind::finalSuccess;
  // A response that comes with a failure is not shown; the error block below takes its place.
  if (entry.response != nullptr && success) {
    if (requestShown) {
      lines << bar(QChar(0x2560));
    }
    if (entry.hideResponse) {
      lines << QStringLiteral("\u2551 Response [响应已隐藏]");
    } else {
      lines << QStringLiteral("\u2551 Response");
      // The response is laid out over several lines for reading, while the request above stays on
      // one compact line. Each line gets its own frame stroke.
      for (const QString& line : indentJson(compactJson(*entry.response))) {
        lines << QStringLiteral("\u2551 ") + line;
      }
    }
  }
  if (!success) {
    lines << QStringLiteral("\u2560 Error");
    if (entry.errorKind) {
      lines << QStringLiteral("\u2551 errorKind: ") + apiErrorKindText(*entry.errorKind);
    }
    if (entry.contractErrorCode && !entry.contractErrorCode->isEmpty()) {
      // Printed as received, without the lookup that the file line applies.
      lines << QStringLiteral("\u2551 contractErrorCode: ") + *entry.contractErrorCode;
    }
    if (entry.error) {
      lines << QStringLiteral("\u2551 ") + *entry.error;
    }
  }
  lines << bar(QChar(0x255A));
  return lines;
}

void ApiLogger::log(const GrpcApiLog& entry) {
  const LogDecision decision = decide(entry);
  const QString tag = QStringLiteral("GRPC");
  // Reported once in the life of this logger, so a caller that keeps leaving out the count does
  // not flood the file. The flag is set before the sink is called.
  if (decision.reportContractViolation && !violationReported_) {
    violationReported_ = true;
    sink_(QStringLiteral("API log event missing or invalid attempt count"), LogLevel::error, LogTarget::file, tag);
  }
  if (decision.writeFileLine) {
    // A success that reaches the file was retried, and is logged as info; every other event kind
    // is an error.
    const LogLevel level = entry.eventKind == ApiEventKind::finalSuccess ? LogLevel::info : LogLevel::error;
    sink_(renderFileLine(entry), level, LogTarget::file, tag);
  }
  // The dump goes out for every entry, including first-try successes that leave no file line. Each
  // line is a separate sink call, so a sink sees one message per line.
  for (const QString& line : renderConsoleDump(entry)) {
    sink_(line, LogLevel::debug, LogTarget::console, tag);
  }
}

ApiLogger& apiLogger() {
  static ApiLogger logger;
  return logger;
}

// Negative values become 0 and large ones 13: -1 gives 0, 5 stays 5, 20 gives 13. With the first
// attempt added, 13 retries make 14 attempts, which is within kMaxAttempts.
int normalizeMaxRetries(int n) { return std::clamp(n, 0, 13); }

}  // namespace app
