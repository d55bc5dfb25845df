// A second start's end of the hand-over: connects to the running instance's socket
// (checking that it belongs to this user), sends the frame and waits until the
// instance has handled it. Plain sockets: a second start makes no Qt application.
#pragma once

#include <chrono>
#include <string>

namespace runner {

struct HandOverOptions {
  // The first instance may hold the lock but not listen yet, or not take connections
  // (busy or stopped): keep trying this long.
  std::chrono::milliseconds retryFor{3000};
  std::chrono::milliseconds retryInterval{20};
  // From the connect to the answer; a hand-over reported as failed is never acted on.
  std::chrono::milliseconds ackTimeout{5000};
};

// Empty when the instance acknowledged the frame, else why it did not reach it.
std::string handOver(const std::string& socketPath, const std::string& link, const HandOverOptions& options = {});

}  // namespace runner
