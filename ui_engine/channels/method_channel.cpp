// Method calls over the binary messenger with the standard method codec.
#include "ui_engine/channels/method_channel.h"

#include <string.h>

#include <coroutine>
#include <optional>

#include <QTimer>
#include <fmt/format.h>

namespace uiengine {

MethodResult MethodResult::success(Value value) {
  MethodResult r;
  r.value_ = std::move(value);
  return r;
}

MethodResult MethodResult::failure(PlatformError error) {
  MethodResult r;
  r.kind_ = Kind::Error;
  r.error_ = std::move(error);
  return r;
}

MethodResult MethodResult::notImplemented(const std::string& channel, const std::string& method) {
  MethodResult r;
  r.kind_ = Kind::NotImplemented;
  r.error_ = {kNotImplementedCode, fmt::format("Method {} is not implemented on channel {}", method, channel), {}};
  return r;
}

MethodResult MethodResult::missingPlugin(const std::string& channel, const std::string& method) {
  MethodResult r;
  r.kind_ = Kind::MissingPlugin;
  r.error_ = {kMissingPluginCode, fmt::format("No plug-in handles method {} on channel {}", method, channel), {}};
  return r;
}

void MethodReply::success(const Value& result) const { reply_.send(encodeSuccessEnvelope(result)); }

void MethodReply::error(const PlatformError& error) const { reply_.send(encodeErrorEnvelope(error)); }

void MethodReply::error(std::string code, std::string message, Value details) const {
  error(PlatformError{std::move(code), std::move(message), std::move(details)});
}

void MethodReply::notImplemented() const { reply_.send(encodeNotImplementedEnvelope()); }

namespace {

MethodResult toResult(const std::string& channel, const std::string& method, std::optional<QByteArray> reply) {
  if (!reply) {
    return MethodResult::missingPlugin(channel, method);
  }
  auto envelope = decodeEnvelope(*reply);
  if (!envelope) {
    return MethodResult::failure(
        {kCodecErrorCode, fmt::format("Undecodable reply to {} on channel {}: {}", method, channel,
                                      envelope.error().reason),
         {}});
  }
  struct Visitor {
    const std::string& channel;
    const std::string& method;
    MethodResult operator()(Value& v) const { return MethodResult::success(std::move(v)); }
    MethodResult operator()(PlatformError& e) const { return MethodResult::failure(std::move(e)); }
    MethodResult operator()(NotImplemented) const { return MethodResult::notImplemented(channel, method); }
  };
  return std::visit(Visitor{channel, method}, envelope.value());
}

// Suspends until the reply arrives. The reply is always posted to the loop, so the
// coroutine resumes from the loop, never inside await_suspend.
class ReplyAwaiter {
 public:
  ReplyAwaiter(MethodChannel channel, std::string method, Value arguments)
      : channel_(std::move(channel)), method_(std::move(method)), arguments_(std::move(arguments)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    channel_.invokeMethod(method_, arguments_, [this, waiter](MethodResult result) {
      result_ = std::move(result);
      waiter.resume();
    });
    // Encoded and on its way: a key among the arguments must not stay in this frame.
    arguments_.wipe();
  }
  MethodResult await_resume() { return std::move(*result_); }

 private:
  MethodChannel channel_;
  std::string method_;
  Value arguments_;
  std::optional<MethodResult> result_;
};

}  // namespace

void MethodChannel::invokeMethod(const std::string& method, const Value& arguments,
                                 std::function<void(MethodResult)> onResult) const {
  if (messenger_.isNull()) {
    // The side is gone; still answer, later and on this thread's loop.
    QTimer::singleShot(0, [channel = name_, method, onResult = std::move(onResult)]() {
      if (onResult) {
        onResult(MethodResult::missingPlugin(channel, method));
      }
    });
    return;
  }
  MethodCall call{method, arguments};
  QByteArray message = encodeMethodCall(call);
  call.arguments.wipe();
  messenger_->send(name_, std::move(message),
                   [channel = name_, method, onResult = std::move(onResult)](std::optional<QByteArray> reply) {
                     if (onResult) {
                       onResult(toResult(channel, method, std::move(reply)));
                     }
                   });
}

QCoro::Task<MethodResult> MethodChannel::call(std::string method, Value arguments) const {
  // Copied before the first suspension: the task must not depend on *this staying alive.
  ReplyAwaiter awaiter(*this, std::move(method), std::move(arguments));
  MethodResult result = co_await awaiter;
  co_return result;
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (messenger_.isNull()) {
    return;
  }
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  messenger_->setMessageHandler(name_, [handler = std::move(handler)](QByteArray message, BinaryReply reply) {
    auto call = decodeMethodCall(message);
    // The decoded call holds what it needs; the wire copy of its arguments (a key,
    // perhaps) goes now rather than whenever the allocator reuses it.
    explicit_bzero(message.data(), static_cast<size_t>(message.size()));
    MethodReply methodReply(std::move(reply));
    if (!call) {
      methodReply.error(kCodecErrorCode, "Undecodable method call: " + call.error().reason);
      return;
    }
    handler(std::move(call).value(), std::move(methodReply));
  });
}

}  // namespace uiengine
