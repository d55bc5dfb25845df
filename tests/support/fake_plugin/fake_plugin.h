// A recording stand-in for a native plug-in's method channel: it records each call
// (method and decoded arguments) and answers what the test scripted: a value, a
// platform error, not implemented, a held reply the test answers later, or nothing at
// all (unplugged: callers see a missing plug-in).
#pragma once

#include <deque>
#include <optional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ui_engine/channels/event_channel.h"
#include "ui_engine/channels/method_channel.h"

namespace testsupport {

class FakePlugin {
 public:
  using Outcome = std::variant<uiengine::Value, uiengine::PlatformError, uiengine::NotImplemented>;
  struct Call {
    std::string method;
    uiengine::Value arguments;
  };

  // Serves `channel` on `side` (the runner's side of the link) until destroyed.
  FakePlugin(uiengine::BinaryMessenger& side, std::string channel);
  ~FakePlugin();
  FakePlugin(const FakePlugin&) = delete;
  FakePlugin& operator=(const FakePlugin&) = delete;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsOf(const std::string& method) const;
  std::size_t callCount(const std::string& method) const { return callsOf(method).size(); }
  void clearCalls() { calls_.clear(); }

  // Answer for every later call of `method`.
  void setReply(const std::string& method, Outcome outcome) { replies_[method] = std::move(outcome); }
  // Answer for the next call of `method` only; used before setReply's.
  void queueReply(const std::string& method, Outcome outcome) { queued_[method].push_back(std::move(outcome)); }
  // Answer for methods with nothing scripted; a null success unless set.
  void setDefaultReply(Outcome outcome) { defaultReply_ = std::move(outcome); }

  // Calls of `method` wait until answerHeld.
  void holdReplies(const std::string& method) { held_methods_[method] = true; }
  std::size_t heldCount() const { return held_.size(); }
  // Answers the oldest held call; false when none is held.
  bool answerHeld(const Outcome& outcome);

  // Removes the channel's handler (calls fail as missing plug-in) and puts it back.
  void unplug();
  void plugIn();

 private:
  void answer(const uiengine::MethodReply& reply, const Outcome& outcome) const;

  uiengine::MethodChannel channel_;
  std::vector<Call> calls_;
  std::map<std::string, Outcome> replies_;
  std::map<std::string, std::deque<Outcome>> queued_;
  Outcome defaultReply_ = uiengine::Value();
  std::map<std::string, bool> held_methods_;
  std::deque<uiengine::MethodReply> held_;
};

// A stand-in for a plug-in's event channel: counts listens and cancels and lets the
// test send events, error events and the end of the stream to the current listener.
class FakeEventSource {
 public:
  FakeEventSource(uiengine::BinaryMessenger& side, std::string channel);
  ~FakeEventSource();
  FakeEventSource(const FakeEventSource&) = delete;
  FakeEventSource& operator=(const FakeEventSource&) = delete;

  bool listening() const { return sink_.active(); }
  int listenCount() const { return listens_; }
  int cancelCount() const { return cancels_; }
  const uiengine::Value& lastListenArguments() const { return lastArguments_; }
  // Later listens are refused with `error`.
  void refuseListen(uiengine::PlatformError error) { refusal_ = std::move(error); }

  // Each goes to the current listener; nothing happens without one.
  void emitEvent(const uiengine::Value& event) const { sink_.success(event); }
  void emitError(const uiengine::PlatformError& error) const { sink_.error(error); }
  void end() const { sink_.endOfStream(); }
  // The sink of the current (or last) listen, to test what a stale sink does.
  uiengine::EventSink sink() const { return sink_; }

 private:
  uiengine::EventChannel channel_;
  uiengine::EventSink sink_;
  std::optional<uiengine::PlatformError> refusal_;
  uiengine::Value lastArguments_;
  int listens_ = 0;
  int cancels_ = 0;
};

}  // namespace testsupport
