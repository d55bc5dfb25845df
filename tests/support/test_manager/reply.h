#pragma once

// What the test manager does with one call: answer, fail with a status, hang, drop
// the connection, or (for server streams) send frames and then end.

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testmanager {

class Reply;

// One step of a scripted server stream.
struct StreamStep {
  enum class Kind { frame, pause };
  Kind kind = Kind::frame;
  std::string encoded;                     // frame: the message's standard encoding
  std::chrono::milliseconds pause{0};

  static StreamStep frame(const google::protobuf::Message& message);
  static StreamStep frameBytes(std::string encoded);
  static StreamStep wait(std::chrono::milliseconds duration);
};

// The JSON error envelope that the manager puts into a failed call's status message.
struct ErrorEnvelope {
  std::string code;
  std::map<std::string, std::string> meta;
  std::optional<std::string> reason;
  std::optional<std::string> traceId;

  std::string toJson() const;
};

class Reply {
 public:
  enum class Kind {
    answer,        // one response message, then OK
    status,        // ends the call with a status (OK ends a stream; on a unary call it means no message)
    hang,          // never answers; ends when the client cancels, its deadline passes or the manager stops
    drop,          // closes the call's connection abruptly (the client sees the transport fail)
    stream,        // server streams: the steps, then `then`
    live,          // server streams: the steps, then stays open for the test to drive (OpenStream)
    delayed,       // waits `delay` (or until the call is cancelled), then `then`
    pastDeadline,  // waits until the call's deadline has passed, then `then` (too late to arrive)
    afterFrames,   // client streams: acts once `frames` frames arrived, without waiting for the rest
  };

  // Any message whose encoding the client decodes as the response type; a superset
  // message sends fields the client does not define.
  static Reply answer(const google::protobuf::Message& response);
  static Reply answerBytes(std::string encoded);
  static Reply status(grpc::StatusCode code, std::string message = {});
  // A failed call whose status message is the JSON envelope; `status(code, text)` sends
  // malformed envelopes.
  static Reply error(grpc::StatusCode code, const ErrorEnvelope& envelope);
  static Reply error(grpc::StatusCode code, std::string errorCode);
  static Reply hang();
  static Reply dropConnection();
  static Reply stream(std::vector<StreamStep> steps, Reply end = Reply::status(grpc::StatusCode::OK));
  static Reply liveStream(std::vector<StreamStep> firstSteps = {});
  static Reply delayed(std::chrono::milliseconds delay, Reply then);
  static Reply pastDeadline(Reply then = Reply::answerBytes({}));
  static Reply afterFrames(size_t frames, Reply then);

  Kind kind() const { return kind_; }
  const std::string& encoded() const { return encoded_; }
  grpc::StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::vector<StreamStep>& steps() const { return steps_; }
  std::chrono::milliseconds delay() const { return delay_; }
  size_t frames() const { return frames_; }
  const Reply& then() const { return *then_; }

 private:
  Kind kind_ = Kind::answer;
  std::string encoded_;
  grpc::StatusCode code_ = grpc::StatusCode::OK;
  std::string message_;
  std::vector<StreamStep> steps_;
  std::chrono::milliseconds delay_{0};
  size_t frames_ = 0;
  std::shared_ptr<const Reply> then_;
};

}  // namespace testmanager
