#include "tunnel_service/ipc/server/request_pass.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tunnel_service/ipc/reply_builders.h"

namespace tunnelsvc {
namespace {

bool allZero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::vector<std::uint8_t> payloadWithKey() {
  std::string text = std::string("applyConfig\x1fgeneration=4\x1f" "blob=");
  std::vector<std::uint8_t> payload(text.begin(), text.end());
  for (int i = 0; i < 32; ++i) payload.push_back(static_cast<std::uint8_t>(0xA0 + i));
  return payload;
}

TEST(RequestPass, HandlerSeesTheKeyThenRequestBlobAndPayloadAreWiped) {
  std::vector<std::uint8_t> payload = payloadWithKey();
  Message request;
  std::vector<std::uint8_t> seenBlob;
  Message reply = answerRequestPayload(payload, request, [&](const Message& r) {
    seenBlob = r.blob;
    return makeOkResponse();
  });
  EXPECT_EQ(reply, makeOkResponse());
  ASSERT_EQ(seenBlob.size(), 32u);
  EXPECT_EQ(seenBlob[0], 0xA0);
  EXPECT_EQ(request.blob.size(), 32u);
  EXPECT_TRUE(allZero(request.blob));
  EXPECT_EQ(payload.size(), payloadWithKey().size());
  EXPECT_TRUE(allZero(payload));
}

TEST(RequestPass, MalformedPayloadIsWipedAndAnsweredIpcMalformed) {
  std::string text = std::string("\x1fkey=secret");
  std::vector<std::uint8_t> payload(text.begin(), text.end());
  Message request;
  bool called = false;
  Message reply = answerRequestPayload(payload, request, [&](const Message&) {
    called = true;
    return makeOkResponse();
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(reply, makeErrorResponse("ipcMalformed"));
  EXPECT_TRUE(allZero(payload));
}

TEST(RequestPass, MissingHandlerAnswersAnEmptyResponse) {
  std::vector<std::uint8_t> payload = {'g', 'e', 't'};
  Message request;
  Message reply = answerRequestPayload(payload, request, nullptr);
  EXPECT_EQ(reply.type, "response");
  EXPECT_TRUE(reply.fields.empty());
}

}  // namespace
}  // namespace tunnelsvc
