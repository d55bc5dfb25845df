#pragma once

#include "platform/unix_socket/unique_fd.h"

namespace platform {

// A one-way "stop now" flag that poll() can wait on: an eventfd that stays
// readable once fired. Every blocking wait of the socket layer includes it.
class StopSignal {
 public:
  // Creates the eventfd; returns 0 or the errno of the failure.
  int create();
  // Makes the descriptor readable for good. Safe from any thread.
  void fire();
  bool fired() const;
  void close() { fd_.reset(); }
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace platform
