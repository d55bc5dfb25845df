#pragma once

// What a pump that mixes real gRPC answers with virtual time waits for before it
// moves virtual time: an answer still under way. Counted for the whole process:
// every client call (a global gRPC interceptor, installed by the first
// TestManager), less the calls a TestManager holds on purpose (hang, delay,
// stream pause, an open live stream waiting for the test, a blackhole).
//
// A loaded machine may take seconds to schedule the threads that carry an
// answer; a pump that takes real quiet for "nothing more comes" then fires
// timers the answer should have beaten.

#include <cstddef>

namespace testmanager {

// Installs the call counter; later calls do nothing. Channels made before still
// count their calls (gRPC asks for interceptors per call).
void trackClientCalls();

// Client calls started and not yet ended.
size_t clientCallsInFlight();
// Calls the test managers keep unanswered on purpose.
size_t callsHeldOnPurpose();
// True while a blackhole manager holds a connection: calls over it end only at
// their deadline.
bool blackholeHolding();

// True while some client call waits for an answer nobody holds back.
bool answersUnderWay();

// Scope of a call held on purpose by a manager.
class HeldOnPurpose {
 public:
  HeldOnPurpose();
  ~HeldOnPurpose();
  HeldOnPurpose(const HeldOnPurpose&) = delete;
  HeldOnPurpose& operator=(const HeldOnPurpose&) = delete;
};

// Counts a connection a blackhole manager accepted, for its lifetime.
void blackholeConnectionOpened();
void blackholeConnectionClosed();

}  // namespace testmanager
