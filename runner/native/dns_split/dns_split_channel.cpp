/*
 * Runs the channel's calls one after another from a shared queue. The handler turns a known method
 * into a Job and appends it; if no drain is active it starts one, which awaits each job, sends its
 * reply and goes on until the queue is empty. The running flag is what keeps two calls on the
 * commands object from overlapping.
 */
#include "runner/native/dns_split/dns_split_channel.h"

#include <cstdio>
#include <deque>
#include <functional>

#include "ui_engine/channels/method_channel.h"

namespace runner::dns {
namespace {

using Job = std::function<QCoro::Task<Answer>()>;

struct Queue {
  std::shared_ptr<DnsSplitCommands> commands;
  struct Pending {
    std::string method;
    Job job;
    uiengine::MethodReply reply;
  };
  std::deque<Pending> pending;
  bool running = false;
};

void answer(const uiengine::MethodReply& reply, const Answer& result, const std::string& method) {
  if (const auto* blocks = std::get_if<std::vector<std::string>>(&result)) {
    uiengine::ValueList list;
    for (const std::string& block : *blocks) list.emplace_back(block);
    reply.success(uiengine::Value(std::move(list)));
    return;
  }
  const auto& error = std::get<uiengine::PlatformError>(result);
  std::fprintf(stdout, "DNS split %s failed: %s\n", method.c_str(), error.code.c_str());
  reply.error(error);
}

// Takes the queue by value so that the coroutine frame keeps it alive even when the handler is
// replaced meanwhile. A QCoro task starts at once and runs on when its Task object is dropped, so
// the handler need not keep the result.
QCoro::Task<> drain(std::shared_ptr<Queue> queue) {
  queue->running = true;
  while (!queue->pending.empty()) {
    // Held in the frame so that the job's captures, among them the commands object its coroutine
    // works on, outlive the wait.
    Queue::Pending next = std::move(queue->pending.front());
    queue->pending.pop_front();
    Answer result = co_await next.job();
    answer(next.reply, result, next.method);
  }
  // Nothing suspends between the last empty check and this line, so a call on the same loop cannot
  // be left behind in the queue.
  queue->running = false;
}

}  // namespace

void registerDnsSplitChannel(uiengine::BinaryMessenger& messenger, std::shared_ptr<DnsSplitCommands> commands) {
  auto queue = std::make_shared<Queue>();
  queue->commands = std::move(commands);
  uiengine::MethodChannel(messenger, kDnsSplitChannel)
      .setMethodCallHandler([queue](uiengine::MethodCall call, uiengine::MethodReply reply) {
        std::fprintf(stdout, "DNS split call: %s, arguments %s\n", call.method.c_str(),
                     call.arguments.isNull() ? "null" : "present");
        std::shared_ptr<DnsSplitCommands> commands = queue->commands;
        Job job;
        if (call.method == "runDNSSetCommand") {
          job = [commands, arguments = call.arguments] { return commands->runDnsSetCommand(arguments); };
        } else if (call.method == "removeDnsRule") {
          job = [commands, arguments = call.arguments] { return commands->removeDnsRule(arguments); };
        } else if (call.method == "repairDnsComponents") {
          job = [commands] { return commands->repairDnsComponents(); };
        } else {
          std::fprintf(stderr, "DNS split: unknown method %s\n", call.method.c_str());
          reply.notImplemented();
          return;
        }
        queue->pending.push_back(Queue::Pending{call.method, std::move(job), std::move(reply)});
        if (!queue->running) drain(queue);
      });
}

}  // namespace runner::dns
