/*
 * Fills generated protobuf messages from plain values and returns them by value. Strings taken by
 * value are moved into the message, while those inside a const struct or vector are copied, so the
 * caller's data stays usable. Optional arguments decide whether a setter is called at all. The
 * builders share no state and check none of their input, so ranges and empty strings are up to the
 * caller.
 */
#include "app/shared/net/message_builders.h"

namespace net {

// The flag has three cases: nullopt skips the setter, while an explicit false still calls it, just
// as true does.
pb::Auth::Phone makePhone(std::string countryCode, std::string number, std::optional<bool> sendOnlyWhenExists) {
  pb::Auth::Phone phone;
  phone.set_countrycode(std::move(countryCode));
  phone.set_number(std::move(number));
  if (sendOnlyWhenExists) phone.set_sendonlywhenexists(*sendOnlyWhenExists);
  return phone;
}

// Unlike makePhone, the flag is written on each call, with false when the caller leaves it out.
pb::Auth::Email makeEmail(std::string email, bool sendOnlyWhenExists) {
  pb::Auth::Email message;
  message.set_email(std::move(email));
  message.set_sendonlywhenexists(sendOnlyWhenExists);
  return message;
}

// Copies the same eight fields as makeUpdateInfoReq. A field added to DeviceDescription has to be
// set in both, or the two messages describe the device differently.
pb::Device::Info makeDeviceInfo(const DeviceDescription& device) {
  pb::Device::Info info;
  info.set_category(device.category);
  info.set_language(device.language);
  info.set_model(device.model);
  info.set_name(device.name);
  info.set_os(device.os);
  info.set_serialnumber(device.serialNumber);
  info.set_type(device.type);
  info.set_version(device.version);
  return info;
}

// The device id travels beside the description, because DeviceDescription does not carry one.
pb::Device::UpdateInfoReq makeUpdateInfoReq(std::string deviceId, const DeviceDescription& device) {
  pb::Device::UpdateInfoReq request;
  request.set_deviceid(std::move(deviceId));
  request.set_category(device.category);
  request.set_type(device.type);
  request.set_os(device.os);
  request.set_language(device.language);
  request.set_name(device.name);
  request.set_model(device.model);
  request.set_serialnumber(device.serialNumber);
  request.set_version(device.version);
  return request;
}

pb::Network::Info makeNetworkInfo(std::string id, std::optional<std::string> name, std::string userGroup) {
  pb::Network::Info info;
  info.set_id(std::move(id));
  // An empty but present name is still set; nullopt is what leaves the field out.
  if (name) info.set_name(std::move(*name));
  info.set_usergroup(std::move(userGroup));
  return info;
}

pb::ServiceNode::Info makeServiceNodeInfo(std::string id, std::optional<std::string> name) {
  pb::ServiceNode::Info info;
  info.set_id(std::move(id));
  if (name) info.set_name(std::move(*name));
  return info;
}

// The first three fields are written even at their defaults, so a latency of 0 is stored as given.
// Port and state are tested separately, and one can be set without the other.
pb::Connection::ProbeInfo makeProbeInfo(const ProbeInfoFields& fields) {
  pb::Connection::ProbeInfo probe;
  probe.set_measureat(fields.measureAt);
  probe.set_servicenodeid(fields.serviceNodeId);
  probe.set_latency(fields.latency);
  if (fields.port) probe.set_port(*fields.port);
  if (fields.state) probe.set_state(*fields.state);
  return probe;
}

pb::GlobalConfig::LoginMethods makeLoginMethods(const std::vector<pb::Auth::CredentialMethod>& methods,
                                                bool selfRegistration) {
  pb::GlobalConfig::LoginMethods message;
  // Keeps the order and any duplicates; an empty vector gives a message without methods.
  for (auto method : methods) message.add_methods(method);
  message.set_selfregistration(selfRegistration);
  return message;
}

pb::File::Metadata makeFileMetadata(std::string fileName, std::string md5) {
  pb::File::Metadata metadata;
  metadata.set_filename(std::move(fileName));
  metadata.set_md5(std::move(md5));
  return metadata;
}

// Carries the metadata alone; the file's bytes go into frames from makeChunkFrame.
pb::File makeMetadataFrame(pb::File::Metadata metadata) {
  pb::File frame;
  *frame.mutable_metadata() = std::move(metadata);
  return frame;
}

// Takes the chunk as it is, without splitting it, so the caller decides the size of each frame.
pb::File makeChunkFrame(std::string chunk) {
  pb::File frame;
  frame.set_chunk(std::move(chunk));
  return frame;
}

// Two string ids stand side by side, fileId before moduleId. Swapping them still compiles and asks
// for the wrong file.
pb::File::DownloadReq makeDownloadReq(std::string accessToken, bool compressed, std::string fileId,
                                      std::string moduleId) {
  pb::File::DownloadReq request;
  request.set_accesstoken(std::move(accessToken));
  request.set_module(pb::File::DownloadReq::MODULE_FEEDBACK);
  request.set_moduleid(std::move(moduleId));
  request.set_fileid(std::move(fileId));
  request.set_compressed(compressed);
  return request;
}

// The content comes before the feedback id in the parameters, the reverse of the order in which
// they are set below.
pb::Feedback::CreateReq makeFeedbackCreateReq(std::string content, std::string feedbackId,
                                              const std::vector<std::string>& files, int64_t type) {
  pb::Feedback::CreateReq request;
  request.set_feedbackid(std::move(feedbackId));
  request.set_type(type);
  request.set_content(std::move(content));
  for (const auto& file : files) request.add_files(file);
  return request;
}

// Mind the order: endTime is the first parameter and startTime the last. Both are strings, so a
// swapped pair compiles and gives a reversed period.
pb::Feedback::Log makeFeedbackLog(std::string endTime, int64_t expireDays, const std::vector<std::string>& files,
                                  std::string startTime) {
  pb::Feedback::Log log;
  log.set_starttime(std::move(startTime));
  log.set_endtime(std::move(endTime));
  log.set_expiredays(expireDays);
  for (const auto& file : files) log.add_files(file);
  return log;
}

pb::Feedback::Id makeFeedbackId(std::string id) {
  pb::Feedback::Id message;
  message.set_id(std::move(id));
  return message;
}

pb::Campaign::List makeCampaignList(const std::vector<pb::Campaign::Info>& data) {
  pb::Campaign::List list;
  // add_data() appends an empty element and returns a pointer to it; the assignment then copies
  // the campaign in, so the list keeps the vector's order.
  for (const auto& info : data) *list.add_data() = info;
  return list;
}

pb::Invitation::Code makeInvitationCode(std::string code) {
  pb::Invitation::Code message;
  message.set_code(std::move(code));
  return message;
}

}  // namespace net
