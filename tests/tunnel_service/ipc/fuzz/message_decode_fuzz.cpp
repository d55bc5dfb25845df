// libFuzzer target: arbitrary bytes as a frame stream and as a message payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tunnel_service/ipc/frame.h"
#include "tunnel_service/ipc/message.h"

using tunnelsvc::FrameSplit;
using tunnelsvc::Message;

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void exerciseDecoded(const Message& m) {
  check(!m.type.empty());
  for (const auto& field : m.fields) {
    check(field.key != "blob");
    (void)m.intField(field.key, -1);
    check(m.find(field.key) != nullptr);
  }
  // Whatever decodes must survive a round trip unchanged.
  Message again;
  check(Message::decode(m.encode(), again));
  check(again == m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  Message m;
  if (Message::decode(input, m)) {
    exerciseDecoded(m);
  }

  // The same bytes read as a stream of frames.
  std::span<const std::uint8_t> stream = input;
  while (true) {
    const FrameSplit split = tunnelsvc::splitFrame(stream);
    if (split.status != FrameSplit::Status::kComplete) {
      break;
    }
    check(split.frameSize <= stream.size());
    Message framed;
    if (Message::decode(split.payload, framed)) {
      exerciseDecoded(framed);
    }
    stream = stream.subspan(split.frameSize);
  }
  return 0;
}
