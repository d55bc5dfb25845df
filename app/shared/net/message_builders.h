#pragma once

// Builders for the manager messages that the app makes from a handful of values.
// Named fields come in as designated initialisers; an absent optional stays unset.

#include "app/shared/generated/manager_client.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

namespace pb = manager::v25::client;

pb::Auth::Phone makePhone(std::string countryCode, std::string number,
                          std::optional<bool> sendOnlyWhenExists = std::nullopt);
pb::Auth::Email makeEmail(std::string email, bool sendOnlyWhenExists = false);

// The description of this device; id, connected and current stay unset.
struct DeviceDescription {
  int64_t category = 0;
  int64_t language = 0;
  std::string model;
  std::string name;
  std::string os;
  std::string serialNumber;
  int64_t type = 0;
  std::string version;
};
pb::Device::Info makeDeviceInfo(const DeviceDescription& device);
pb::Device::UpdateInfoReq makeUpdateInfoReq(std::string deviceId, const DeviceDescription& device);

pb::Network::Info makeNetworkInfo(std::string id, std::optional<std::string> name, std::string userGroup);
pb::ServiceNode::Info makeServiceNodeInfo(std::string id, std::optional<std::string> name = std::nullopt);

// A latency entry gives the first three; a port-sweep entry all five.
struct ProbeInfoFields {
  int64_t measureAt = 0;
  std::string serviceNodeId;
  double latency = 0;
  std::optional<int32_t> port;
  std::optional<std::string> state;
};
pb::Connection::ProbeInfo makeProbeInfo(const ProbeInfoFields& fields);

pb::GlobalConfig::LoginMethods makeLoginMethods(const std::vector<pb::Auth::CredentialMethod>& methods,
                                                bool selfRegistration);

pb::File::Metadata makeFileMetadata(std::string fileName, std::string md5);
pb::File makeMetadataFrame(pb::File::Metadata metadata);
pb::File makeChunkFrame(std::string chunk);
// Always for the feedback module.
pb::File::DownloadReq makeDownloadReq(std::string accessToken, bool compressed, std::string fileId,
                                      std::string moduleId);

// logInfo is set afterwards, and only when logs are attached.
pb::Feedback::CreateReq makeFeedbackCreateReq(std::string content, std::string feedbackId,
                                              const std::vector<std::string>& files, int64_t type);
pb::Feedback::Log makeFeedbackLog(std::string endTime, int64_t expireDays,
                                  const std::vector<std::string>& files, std::string startTime);
pb::Feedback::Id makeFeedbackId(std::string id);

pb::Campaign::List makeCampaignList(const std::vector<pb::Campaign::Info>& data);
pb::Invitation::Code makeInvitationCode(std::string code);

}  // namespace net
