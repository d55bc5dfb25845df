/*
 * Forwards sleep and wake notices to whoever listens on the event channel. Listening stores the
 * sink, builds a fresh watch through the factory and starts it; the watch then calls
 * onSleepChange, which sends the event to the stored sink. Cancelling and destruction both go
 * through cleanup, which may run repeatedly because it only empties what is still held.
 */
#include "runner/native/power_events/power_event_stream_handler.h"

#include <fmt/format.h>

#include "runner/native/power_events/power_log.h"

namespace runner::power {

PowerEventStreamHandler::PowerEventStreamHandler(SleepWatchFactory makeWatch) : makeWatch_(std::move(makeWatch)) {
  logPower("PowerEventStreamHandler 构造函数");
}

PowerEventStreamHandler::~PowerEventStreamHandler() {
  logPower("PowerEventStreamHandler 析构函数");
  cleanup();
}

std::optional<uiengine::PlatformError> PowerEventStreamHandler::onListen(const uiengine::Value&,
                                                                          uiengine::EventSink sink) {
  logPower("OnListenInternal: 开始监听");
  // The old watch goes before the new sink is stored, so it cannot deliver its events to the new
  // listener.
  watch_.reset();  // one subscription at a time
  sink_ = sink;
  watch_ = makeWatch_();
  std::optional<platform::SleepWatchError> failed;
  if (!watch_) {
    failed = platform::SleepWatchError{0, "no sleep watch"};
  } else {
    // The callback holds a plain pointer to this handler, which works because the handler owns the
    // watch and drops it in cleanup.
    failed = watch_->start([this](bool sleeping) { onSleepChange(sleeping); });
  }
  if (failed) {
    std::string message = fmt::format("注册电源通知失败，错误代码: {}", unsigned(failed->number));
    sink.error("REGISTER_FAILED", message);
    logPower(message);
    logPower("详细错误: " + failed->text);
    // The sink stays, so a later cancel still cleans up.
    return std::nullopt;
  }
  logPower("成功注册电源通知");
  return std::nullopt;
}

std::optional<uiengine::PlatformError> PowerEventStreamHandler::onCancel(const uiengine::Value&) {
  logPower("OnCancelInternal: 取消监听");
  cleanup();
  return std::nullopt;
}

void PowerEventStreamHandler::cleanup() {
  logPower("开始清理资源");
  // The sink goes first: a notice arriving while the watch is being torn down finds no sink and is
  // ignored.
  sink_.reset();
  logPower("事件接收器已重置");
  if (watch_) {
    logPower("注销电源通知");
    watch_.reset();
    logPower("成功注销电源通知");
  }
  logPower("资源清理完成");
}

void PowerEventStreamHandler::onSleepChange(bool sleeping) {
  if (!sink_) {
    logPower("事件接收器为空，忽略事件");
    return;
  }
  logPower(sleeping ? "检测到系统睡眠事件" : "检测到系统自动唤醒事件");
  sink_->success(uiengine::Value(sleeping ? "sleep" : "resume"));
}

void RegisterForPowerEvents(uiengine::BinaryMessenger* messenger) {
  RegisterForPowerEvents(messenger, [] { return platform::makeLogindSleepWatch(); });
}

void RegisterForPowerEvents(uiengine::BinaryMessenger* messenger, SleepWatchFactory makeWatch) {
  // Both callbacks share ownership, so the handler lives as long as the channel keeps either one.
  auto handler = std::make_shared<PowerEventStreamHandler>(std::move(makeWatch));
  uiengine::EventChannel(*messenger, kPowerEventsChannel)
      .setStreamHandler({
          [handler](const uiengine::Value& arguments, uiengine::EventSink sink) {
            return handler->onListen(arguments, std::move(sink));
          },
          [handler](const uiengine::Value& arguments) { return handler->onCancel(arguments); },
      });
}

}  // namespace runner::power
