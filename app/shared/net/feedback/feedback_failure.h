#pragma once

// How feedback operations fail, as values: the repository's own failure with a
// text (FeedbackApiException), or an error of a transfer that is passed on as the
// transport or the file system reported it.

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace app {

struct FeedbackApiException {
  QString message;

  // "FeedbackApiException: " + message
  QString toString() const;
  friend bool operator==(const FeedbackApiException&, const FeedbackApiException&) = default;
};

struct FeedbackTransferError {
  enum class Source {
    grpc,        // the status a download stream ended with
    client,      // the channel could not start the call (no stub yet)
    fileSystem,  // a file or the log export could not be read
  };
  Source source = Source::grpc;
  int grpcCode = 0;  // grpc::StatusCode, for Source::grpc
  QString message;

  // "gRPC error (code 14): message" for the transport, else the message.
  QString toString() const;
  friend bool operator==(const FeedbackTransferError&, const FeedbackTransferError&) = default;
};

using FeedbackFailure = std::variant<FeedbackApiException, FeedbackTransferError>;

QString failureText(const FeedbackFailure& failure);

// The value of a feedback operation, or its failure.
template <class T>
class FeedbackResult {
 public:
  FeedbackResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  FeedbackResult(FeedbackApiException failure) : state_(std::in_place_index<1>, std::move(failure)) {}
  FeedbackResult(FeedbackTransferError failure) : state_(std::in_place_index<1>, std::move(failure)) {}
  FeedbackResult(FeedbackFailure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const FeedbackFailure& failure() const { return std::get<1>(state_); }

  // The repository's own failure, when that is what happened.
  std::optional<FeedbackApiException> apiException() const {
    if (ok()) return std::nullopt;
    if (const auto* api = std::get_if<FeedbackApiException>(&failure())) return *api;
    return std::nullopt;
  }
  std::optional<FeedbackTransferError> transferError() const {
    if (ok()) return std::nullopt;
    if (const auto* transfer = std::get_if<FeedbackTransferError>(&failure())) return *transfer;
    return std::nullopt;
  }

 private:
  std::variant<T, FeedbackFailure> state_;
};

// For operations that yield nothing on success.
struct FeedbackDone {
  friend bool operator==(const FeedbackDone&, const FeedbackDone&) = default;
};

}  // namespace app
