// Recording fake plug-in and event source for channel tests.
#include "tests/support/fake_plugin/fake_plugin.h"

namespace testsupport {

using uiengine::MethodCall;
using uiengine::MethodReply;
using uiengine::PlatformError;
using uiengine::Value;

FakePlugin::FakePlugin(uiengine::BinaryMessenger& side, std::string channel) : channel_(side, std::move(channel)) {
  plugIn();
}

FakePlugin::~FakePlugin() { unplug(); }

std::vector<FakePlugin::Call> FakePlugin::callsOf(const std::string& method) const {
  std::vector<Call> out;
  for (const auto& call : calls_) {
    if (call.method == method) {
      out.push_back(call);
    }
  }
  return out;
}

// The reply leaves the queue before it is answered, so a held call is answered once and heldCount
// no longer includes it while the answer runs.
bool FakePlugin::answerHeld(const Outcome& outcome) {
  if (held_.empty()) {
    return false;
  }
  auto reply = std::move(held_.front());
  held_.pop_front();
  answer(reply, outcome);
  return true;
}

void FakePlugin::unplug() { channel_.setMethodCallHandler({}); }

void FakePlugin::plugIn() {
  // The handler captures this, which is why the destructor has to unplug and why copying is
  // deleted.
  channel_.setMethodCallHandler([this](MethodCall call, MethodReply reply) {
    // Recorded before an outcome is chosen, so held calls show up in calls() too.
    calls_.push_back(Call{call.method, call.arguments});
    // Holding comes first and leaves queued outcomes untouched; then come the queue, setReply's
    // answer and the default. With A queued and B set, the first call gets A and later ones get B.
    if (auto it = held_methods_.find(call.method); it != held_methods_.end() && it->second) {
      held_.push_back(std::move(reply));
      return;
    }
    if (auto it = queued_.find(call.method); it != queued_.end() && !it->second.empty()) {
      auto outcome = std::move(it->second.front());
      it->second.pop_front();
      answer(reply, outcome);
      return;
    }
    if (auto it = replies_.find(call.method); it != replies_.end()) {
      answer(reply, it->second);
      return;
    }
    answer(reply, defaultReply_);
  });
}

void FakePlugin::answer(const MethodReply& reply, const Outcome& outcome) const {
  if (const auto* value = std::get_if<Value>(&outcome)) {
    reply.success(*value);
  } else if (const auto* error = std::get_if<PlatformError>(&outcome)) {
    reply.error(*error);
  } else {
    reply.notImplemented();
  }
}

FakeEventSource::FakeEventSource(uiengine::BinaryMessenger& side, std::string channel)
    : channel_(side, std::move(channel)) {
  channel_.setStreamHandler(uiengine::StreamHandler{
      [this](const Value& arguments, uiengine::EventSink sink) -> std::optional<PlatformError> {
        ++listens_;
        lastArguments_ = arguments;
        // A refused listen is still counted and its arguments kept, but sink_ stays as the
        // previous listen left it.
        if (refusal_) {
          return refusal_;
        }
        sink_ = std::move(sink);
        return std::nullopt;
      },
      [this](const Value&) -> std::optional<PlatformError> {
        // sink_ is kept after a cancel, so sink() can still hand out the stale one.
        ++cancels_;
        return std::nullopt;
      }});
}

FakeEventSource::~FakeEventSource() { channel_.setStreamHandler({}); }

}  // namespace testsupport
