#include "app/yarv/grpc_stream/grpc_stream_transport.h"

namespace yarv {

kit::Task<void> GrpcStreamChannel::shutdown() {
  cancel_.cancel();
  auto calls = calls_;
  for (auto& ended : calls) {
    co_await ended;
  }
  calls_.clear();
  channel_.reset();
}

kit::Task<void> GrpcStreamChannel::terminate() {
  cancel_.cancel();
  calls_.clear();
  channel_.reset();
  co_return;
}

}  // namespace yarv
