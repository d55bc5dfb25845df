// The value of every repository operation: the response on success, or the
// failure's text, reason and error code. Repositories never throw.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace app {

template <class T>
struct ApiResult {
  std::optional<T> data;
  // User-facing failure text, or "aborted" for a call dropped after the session changed.
  std::optional<QString> message;
  // The envelope's reason, or a marker a service sets ("canceled", "in_progress"...).
  std::optional<QString> reason;
  // The envelope's dotted error code.
  std::optional<QString> errorCode;
  bool isSuccess = false;

  static ApiResult success(T value) {
    ApiResult result;
    result.data = std::move(value);
    result.isSuccess = true;
    return result;
  }

  static ApiResult failure(QString message, std::optional<QString> reason = {},
                           std::optional<QString> errorCode = {}) {
    ApiResult result;
    result.message = std::move(message);
    result.reason = std::move(reason);
    result.errorCode = std::move(errorCode);
    return result;
  }

  // onSuccess(const T&) or onFailure(const QString& message, const std::optional<QString>& errorCode).
  template <class OnSuccess, class OnFailure>
  auto when(OnSuccess&& onSuccess, OnFailure&& onFailure) const {
    if (isSuccess && data) {
      return std::forward<OnSuccess>(onSuccess)(*data);
    }
    return std::forward<OnFailure>(onFailure)(message.value_or(QString()), errorCode);
  }

  // onFailure(message, reason, errorCode).
  template <class OnSuccess, class OnFailure>
  auto whenWithReason(OnSuccess&& onSuccess, OnFailure&& onFailure) const {
    if (isSuccess && data) {
      return std::forward<OnSuccess>(onSuccess)(*data);
    }
    return std::forward<OnFailure>(onFailure)(message.value_or(QString()), reason, errorCode);
  }

  // The same failure carried over to a result of another type.
  template <class U>
  ApiResult<U> failureAs() const {
    return ApiResult<U>::failure(message.value_or(QString()), reason, errorCode);
  }
};

// The text of a call dropped because the session changed while it ran.
inline constexpr char kAbortedMessage[] = "aborted";

}  // namespace app
