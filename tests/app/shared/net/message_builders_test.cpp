// Builders of the messages the app makes from a few values.

#include "app/shared/net/message_builders.h"
#include "app/shared/net/storage_text.h"

#include <gtest/gtest.h>

namespace {

namespace pb = manager::v25::client;

// The keys in the expected texts are field numbers, so an optional that was left out shows up as a
// missing key rather than as a null or a zero.
TEST(MessageBuilders, UnsetOptionalsStayOffTheWire) {
  const auto latency = net::makeProbeInfo({.measureAt = 1700000000, .serviceNodeId = "n1", .latency = 12.5});
  const auto sweep = net::makeProbeInfo(
      {.measureAt = 1700000000, .serviceNodeId = "n1", .latency = 3, .port = 443, .state = "reachable"});
  // Port and state were not given, so the text ends at key 3. The time is written as quoted text,
  // while 12.5 stays a bare number.
  EXPECT_EQ(net::toStorageText(latency), R"({"1":"n1","2":12.5,"3":"1700000000"})");
  EXPECT_EQ(net::toStorageText(sweep), R"({"1":"n1","2":3,"3":"1700000000","4":443,"5":"reachable"})");

  // The empty middle argument leaves no key between 1 and 15.
  EXPECT_EQ(net::toStorageText(net::makeNetworkInfo("net", std::nullopt, "g")), R"({"1":"net","15":"g"})");
  EXPECT_EQ(net::toStorageText(net::makeServiceNodeInfo("Auto", "Automatic")), R"({"1":"Auto","2":"Automatic"})");
  EXPECT_EQ(net::toStorageText(net::makePhone("86", "13800000000")), R"({"1":"86","2":"13800000000"})");
}

TEST(MessageBuilders, DeviceDescriptionFillsBothMessages) {
  const net::DeviceDescription device{.category = 7, .language = 1, .model = "Debian 12", .name = "desk",
                                      .os = "windows", .serialNumber = "sn-1", .type = 2, .version = "1.0.0"};
  const auto info = net::makeDeviceInfo(device);
  // A device description holds neither an id nor a current flag, so both keep their protobuf
  // defaults.
  EXPECT_EQ(info.id(), "");
  EXPECT_FALSE(info.current());
  const auto update = net::makeUpdateInfoReq("record-9", device);
  EXPECT_EQ(update.deviceid(), "record-9");
  // Fields 2 to 9 carry the same numbers and values in both messages.
  pb::Device::Info asInfo;
  // Wire bytes carry field numbers and not message names, so the update request can be read as a
  // device info. Clearing the id removes the one value the two differ in, "record-9", and the
  // remaining bytes must then match exactly.
  ASSERT_TRUE(asInfo.ParseFromString(update.SerializeAsString()));
  asInfo.clear_id();
  EXPECT_EQ(asInfo.SerializeAsString(), info.SerializeAsString());
}

TEST(MessageBuilders, FilesFeedbackAndLoginMethods) {
  const auto download = net::makeDownloadReq("tok", true, "f1", "fb1");
  EXPECT_EQ(download.module(), pb::File::DownloadReq::MODULE_FEEDBACK);
  EXPECT_EQ(download.fileid(), "f1");
  EXPECT_EQ(download.moduleid(), "fb1");

  auto metadataFrame = net::makeMetadataFrame(net::makeFileMetadata("a.png", "d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_EQ(metadataFrame.content_case(), pb::File::kMetadata);
  EXPECT_EQ(net::makeChunkFrame("xy").content_case(), pb::File::kChunk);

  // The empty second argument must leave the login info unset, not set to an empty message. The
  // last argument, 3, comes out as "2":"3".
  const auto create = net::makeFeedbackCreateReq("text", "", {"p1", "p2"}, 3);
  EXPECT_FALSE(create.has_loginfo());
  EXPECT_EQ(net::toStorageText(create), R"({"2":"3","3":"text","5":["p1","p2"]})");

  const auto methods = net::makeLoginMethods({pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_PASSKEY}, true);
  EXPECT_EQ(net::toStorageText(methods), R"({"1":true,"2":[5,9]})");
}

}  // namespace
