#include "app/yarv/grpc_stream/grpc_stream_transport.h"

namespace yarv {

kit::Task<void> GrpcStreamChannel::shutdown() {
  cancel_.cancel();
  return awaitCallEnds(weak_from_this(), calls_);
}

// Holds no pointer to the channel while it waits: an owner that gave up on the
// wait drops the channel, and a call end that comes later finds it gone.
kit::Task<void> GrpcStreamChannel::awaitCallEnds(std::weak_ptr<GrpcStreamChannel> weak,
                                                 std::vector<kit::SharedFuture<void>> calls) {
  for (auto& ended : calls) {
    co_await ended;
  }
  if (auto me = weak.lock()) {
    me->calls_.clear();
    me->channel_.reset();
  }
}

kit::Task<void> GrpcStreamChannel::terminate() {
  cancel_.cancel();
  calls_.clear();
  channel_.reset();
  co_return;
}

}  // namespace yarv
