#include "tests/tunnel_service/e2e/service_session.h"

#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;

namespace {

std::chrono::milliseconds left(Clock::time_point deadline) {
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
}

}  // namespace

ServiceSession::ServiceSession(const std::string& socketPath, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    client_.emplace(socketPath);
    if (client_->connected() || Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ServiceSession::Read ServiceSession::readOne(Clock::time_point deadline,
                                             std::optional<tunnelsvc::Message>* other) {
  auto message = client_->readMessage(left(deadline));
  if (!message) return Read::Nothing;
  if (message->type == "stateChanged") {
    std::string text = message->stringField("state") + "@" + message->stringField("generation");
    if (const std::string* error = message->find("error")) text += ":" + *error;
    events_.push_back(std::move(text));
    return Read::Event;
  }
  *other = std::move(message);
  return Read::Other;
}

std::optional<tunnelsvc::Message> ServiceSession::request(const tunnelsvc::Message& message,
                                                          std::chrono::milliseconds timeout) {
  if (!connected() || !client_->sendMessage(message)) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::optional<tunnelsvc::Message> reply;
    switch (readOne(deadline, &reply)) {
      case Read::Event:
        continue;
      case Read::Other:
        if (reply->type == "response") return reply;
        continue;
      case Read::Nothing:
        return std::nullopt;
    }
  }
}

std::optional<tunnelsvc::Message> ServiceSession::request(const std::string& type,
                                                          std::vector<std::pair<std::string, std::string>> fields) {
  return request(makeMessage(type, std::move(fields)));
}

bool ServiceSession::waitForEvents(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (events_.size() < count) {
    std::optional<tunnelsvc::Message> ignored;
    if (readOne(deadline, &ignored) == Read::Nothing) return events_.size() >= count;
  }
  return true;
}

bool ServiceSession::waitClosed(std::chrono::milliseconds timeout) {
  if (!connected()) return true;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::optional<tunnelsvc::Message> ignored;
    if (readOne(deadline, &ignored) != Read::Nothing) continue;
    // A failed read is either the end of the stream or the time running out.
    if (client_->waitClosed(std::chrono::milliseconds(100))) return true;
    if (Clock::now() >= deadline) return false;
  }
}

}  // namespace testsupport
