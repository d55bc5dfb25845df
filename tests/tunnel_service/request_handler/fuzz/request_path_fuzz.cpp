// Random request payloads through the whole request path: decode, handle
// against a running orchestrator (over fake engines), reply, wipe.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/tunnel_service/orchestrator/fake_engines.h"
#include "tunnel_service/ipc/server/request_pass.h"
#include "tunnel_service/orchestrator/orchestrator.h"
#include "tunnel_service/request_handling/request_handler.h"

namespace {

struct RequestPath {
  RequestPath()
      : orchestrator({}, {}, fakes.make()),
        handler(orchestrator, tunnelsvc::ServiceLogControl{{}, [](const std::string&) {}, [](bool) {}}) {
    orchestrator.start();
  }

  tunnelsvc::testing::FakeEngines fakes;
  tunnelsvc::Orchestrator orchestrator;
  tunnelsvc::RequestHandler handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One service for the whole run, as in the real process; it is never torn down.
  static RequestPath* path = new RequestPath();
  const tunnelsvc::IpcRequestHandler handler = [](const tunnelsvc::Message& request) {
    return path->handler.handle(request);
  };
  std::vector<std::uint8_t> payload(data, data + size);
  tunnelsvc::Message request;
  const tunnelsvc::Message reply = tunnelsvc::answerRequestPayload(payload, request, handler);
  if (reply.type.empty() || reply.fields.empty() || reply.fields.front().key != "ok") __builtin_trap();
  if (reply.encode().size() > 1048576) __builtin_trap();
  return 0;
}
