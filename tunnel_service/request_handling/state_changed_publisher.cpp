/*
 * Turns a change of tunnel state into a message for the pipe client and a line for the log, both
 * built from the same three values.
 */
#include "tunnel_service/request_handling/state_changed_publisher.h"

#include <utility>

namespace tunnelsvc {

Message buildStateChangedEvent(const std::string& state, std::uint64_t generation, const std::string& error) {
  Message event;
  event.type = "stateChanged";
  event.addField("state", state);
  event.addField("generation", std::to_string(generation));
  // Left out when empty, so a reader can take the field's presence as the sign of an error.
  if (!error.empty()) event.addField("error", error);
  return event;
}

Orchestrator::StateChangedCallback makeStateChangedPublisher(std::function<void(const Message& event)> postEvent,
                                                             LogSink log) {
  // The callback owns both functions, so it stays usable after this call returns. Either may be
  // empty and is then skipped without affecting the other; the event is posted before the line is
  // logged.
  return [postEvent = std::move(postEvent), log = std::move(log)](
             const std::string& state, std::uint64_t generation, const std::string& error) {
    if (postEvent) postEvent(buildStateChangedEvent(state, generation, error));
    if (log) {
      std::string line = "state -> " + state + " gen=" + std::to_string(generation);
      if (!error.empty()) line += " reason=" + error;
      log(line);
    }
  };
}

}  // namespace tunnelsvc
