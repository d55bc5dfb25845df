// Named method channels: a call with a method name and arguments, answered by the
// other side's handler with a value, a PlatformError or "not implemented"; a channel
// with no handler on the other side fails as "missing plug-in". Results always arrive
// later on the caller's event loop.
#pragma once

#include <QPointer>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/codec/method_codec.h"
#include "ui_engine/codec/platform_error.h"
#include "ui_engine/codec/value.h"

namespace uiengine {

// Codes of the errors the channel layer makes up itself (no handler answered them).
inline constexpr const char* kMissingPluginCode = "MISSING_PLUGIN";
inline constexpr const char* kNotImplementedCode = "NOT_IMPLEMENTED";
inline constexpr const char* kCodecErrorCode = "CODEC_ERROR";

class MethodResult {
 public:
  enum class Kind { Success, Error, NotImplemented, MissingPlugin };

  static MethodResult success(Value value);
  static MethodResult failure(PlatformError error);
  static MethodResult notImplemented(const std::string& channel, const std::string& method);
  static MethodResult missingPlugin(const std::string& channel, const std::string& method);

  Kind kind() const { return kind_; }
  bool ok() const { return kind_ == Kind::Success; }
  bool isNotImplemented() const { return kind_ == Kind::NotImplemented; }
  bool isMissingPlugin() const { return kind_ == Kind::MissingPlugin; }
  // The answer; null unless ok().
  const Value& value() const& { return value_; }
  Value&& value() && { return std::move(value_); }
  // Why the call failed; for not implemented and missing plug-in a made-up error with
  // kNotImplementedCode or kMissingPluginCode. Empty code when ok().
  const PlatformError& error() const { return error_; }

 private:
  Kind kind_ = Kind::Success;
  Value value_;
  PlatformError error_;
};

// The handler's answer, exactly once; copies share it. Dropping it unanswered
// answers "not implemented".
class MethodReply {
 public:
  explicit MethodReply(BinaryReply reply) : reply_(std::move(reply)) {}
  void success(const Value& result = Value()) const;
  void error(const PlatformError& error) const;
  void error(std::string code, std::string message, Value details = Value()) const;
  void notImplemented() const;
  bool answered() const { return reply_.answered(); }

 private:
  BinaryReply reply_;
};

using MethodCallHandler = std::function<void(MethodCall call, MethodReply reply)>;

// A light handle (messenger and name); copies name the same channel.
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name) : messenger_(&messenger), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Calls `method` on the other side; `onResult` runs later on this side's loop.
  void invokeMethod(const std::string& method, const Value& arguments,
                    std::function<void(MethodResult)> onResult) const;
  // The same as a coroutine task. Keep it as a named value before co_await.
  QCoro::Task<MethodResult> call(std::string method, Value arguments = Value()) const;

  // Serves calls arriving from the other side on this channel; an empty handler
  // removes it. Undecodable calls are answered with kCodecErrorCode.
  void setMethodCallHandler(MethodCallHandler handler) const;

 private:
  QPointer<BinaryMessenger> messenger_;
  std::string name_;
};

}  // namespace uiengine
