/*
 * Keeps three process-wide counters and derives from them whether a pump should go on waiting. An
 * interceptor attached to each client call raises the first when the call starts and lowers it
 * when the call ends; the test managers move the other two.
 */
#include "tests/support/test_manager/answers_under_way.h"

#include <grpcpp/support/client_interceptor.h>
#include <grpcpp/support/interceptor.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace testmanager {
namespace {

std::atomic<long> inFlight{0};
std::atomic<long> held{0};
std::atomic<long> blackholeConnections{0};

using grpc::experimental::InterceptionHookPoints;

class CallCounter final : public grpc::experimental::Interceptor {
 public:
  // Covers a call that is dropped before its status is received.
  ~CallCounter() override { end(); }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA) && !started_) {
      started_ = true;
      inFlight.fetch_add(1);
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS)) {
      end();
    }
    methods->Proceed();
  }

 private:
  // Both the status hook and the destructor come here; the flags make sure that a started call is
  // subtracted once.
  void end() {
    if (started_ && !ended_) {
      ended_ = true;
      inFlight.fetch_sub(1);
    }
  }

  bool started_ = false;
  bool ended_ = false;
};

class CallCounterFactory final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo*) override {
    return new CallCounter();
  }
};

}  // namespace

void trackClientCalls() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lives as long as the process: gRPC keeps the pointer.
    static CallCounterFactory factory;
    grpc::experimental::RegisterGlobalClientInterceptorFactory(&factory);
  });
}

// The floor at zero keeps a negative count from turning into a huge unsigned number.
size_t clientCallsInFlight() { return static_cast<size_t>(std::max(0L, inFlight.load())); }

size_t callsHeldOnPurpose() { return static_cast<size_t>(std::max(0L, held.load())); }

bool blackholeHolding() { return blackholeConnections.load() > 0; }

bool answersUnderWay() {
  if (blackholeHolding()) return false;
  // With three calls in flight and two held, one answer is still coming.
  return clientCallsInFlight() > callsHeldOnPurpose();
}

HeldOnPurpose::HeldOnPurpose() { held.fetch_add(1); }
HeldOnPurpose::~HeldOnPurpose() { held.fetch_sub(1); }

void blackholeConnectionOpened() { blackholeConnections.fetch_add(1); }
void blackholeConnectionClosed() { blackholeConnections.fetch_sub(1); }

}  // namespace testmanager
