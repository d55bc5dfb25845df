// What the resilient stream needs of a transport: a channel it can shut down, and
// a stream it listens to. The production pair runs a gRPC server stream; tests
// inject scripted ones.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/kit/clock.h"
#include "app/kit/future.h"

namespace yarv {

// A channel of one connect. Both calls may fail or hang; the caller bounds them.
class StreamChannel {
 public:
  virtual ~StreamChannel() = default;
  // Ends the channel's calls and waits for them to finish.
  virtual kit::Task<void> shutdown() = 0;
  // Drops the channel without waiting for anything.
  virtual kit::Task<void> terminate() = 0;
};

// The listener of one stream; cancelling ends the stream's deliveries.
class StreamSubscription {
 public:
  virtual ~StreamSubscription() = default;
  virtual kit::Task<void> cancel() = 0;
};

template <class Msg>
struct StreamListener {
  std::function<void(const Msg&)> onData;
  // An error does not end the listening; the stream's done may follow.
  std::function<void(std::exception_ptr error, std::string stack)> onError;
  std::function<void()> onDone;
};

// A started call's responses, delivered on the loop once listened to.
template <class Msg>
class MessageStream {
 public:
  virtual ~MessageStream() = default;
  virtual std::shared_ptr<StreamSubscription> listen(StreamListener<Msg> listener) = 0;
};

// What a message means to the stream's watchdogs and back-off.
enum class StreamAction { other, connect, disconnect };

// Messages other than the control stream's carry no action the wrapper looks at.
template <class Msg>
struct StreamActionOf {
  static StreamAction of(const Msg&) { return StreamAction::other; }
};

// A watchdog gave up on a stream.
class StreamTimeoutError : public std::runtime_error {
 public:
  StreamTimeoutError(const std::string& message, kit::Duration duration)
      : std::runtime_error(message), duration_(duration) {}
  kit::Duration duration() const { return duration_; }

 private:
  kit::Duration duration_;
};

// The failure's text for log lines; "" for none.
std::string describeStreamError(const std::exception_ptr& error);

}  // namespace yarv
