/*
 * Answers the calls about spaces, the invitation, the notice, devices, feedback threads and files,
 * mostly from one in-memory Content that the handlers share. installContent seeds it with a second
 * device, an answered thread and that thread's screenshot, then registers the handlers; those that
 * touch Content take its mutex. State links some calls: redeeming the invitation changes what the
 * space list and the preview report, and the id returned for an upload is later named in a thread
 * and used to fetch the file. Nothing goes to disk, so each start begins from the seed again.
 */
#include "tests/support/demo_manager/demo_content.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "app/shared/generated/manager_client.pb.h"
#include "tests/support/demo_manager/demo_images.h"

namespace demo {

namespace pb = manager::v25::client;
using testmanager::RecordedCall;
using testmanager::Reply;
using testmanager::StreamStep;

namespace {

// The most bytes one chunk frame of a download carries, so a large file goes out in pieces and not
// as a single message.
constexpr size_t kChunk = 32 * 1024;

// "2026-12-17T11:00:00Z", `offset` from now.
std::string isoUtc(std::chrono::system_clock::duration offset) {
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  // gmtime_r writes into the local parts, where gmtime would use storage shared between threads.
  // The text takes 20 characters and a terminator, so 32 bytes are enough.
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  // Two digits per byte, high half first: 0xa7 gives 'a' (10), then '7'. MD5's 16 bytes become 32
  // characters.
  for (unsigned i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

// Ids that sort as they were made, so the newest thread comes first.
std::string numbered(const char* prefix, int n) {
  // Padding to six digits makes text order match number order: 000002 sorts before 000010, while a
  // bare 10 would sort before 2. This holds up to 999999; the buffer has room for any int.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", n);
  return prefix + std::string(digits);
}

pb::Space::Summary space(const char* id, const char* name, const char* type, int networks) {
  pb::Space::Summary summary;
  summary.set_spaceid(id);
  summary.set_spacename(name);
  summary.set_type(type);
  summary.set_creatorid(kAccountId);
  summary.set_numusers(1);
  summary.set_numnetworks(networks);
  return summary;
}

// The mutex guards all the other fields once the handlers are registered. The signed-in device is
// not stored here apart from its new name; thisDevice puts it together on request.
struct Content {
  std::mutex mutex;
  bool invitationRedeemed = false;
  std::vector<pb::Device::Info> otherDevices;
  std::string thisDeviceName;  // a rename of this device, once made
  // A sorted map, because ListFeedbacksUnderAccount walks it backwards to get the newest thread
  // first.
  std::map<std::string, pb::Feedback> threads;  // by id
  std::map<std::string, std::pair<std::string, std::string>> files;  // id -> (name, bytes)
  // Starts at 2 because the seeded thread has number 000001. Threads and files draw from the same
  // counter: if an upload takes 000002, the thread created next becomes 000003.
  int nextId = 2;
};

pb::Device::Info otherDevice() {
  pb::Device::Info phone;
  phone.set_id(kOtherDeviceId);
  phone.set_category(2);  // phone
  phone.set_type(1);
  phone.set_os("ios");
  phone.set_name("Demo phone");
  phone.set_model("iPhone");
  phone.set_serialnumber("demo-phone-0001");
  phone.set_version("1.0.0");
  return phone;
}

// This device as the client described itself when it last signed in.
pb::Device::Info thisDevice(const testmanager::TestManager& manager, const std::string& renamed) {
  pb::Device::Info device;
  // Goes through the recorded sign-in starts in order and lets later ones overwrite earlier ones,
  // so the last call that carried device info wins. With none, device stays blank and the defaults
  // below fill it.
  for (const auto& call : manager.calls("AuthFlowInit")) {
    const auto request = call.request<pb::Auth::FlowInitReq>();
    if (request.has_deviceinfo()) device = request.deviceinfo();
  }
  if (device.name().empty()) device.set_name("This computer");
  if (device.os().empty()) device.set_os("linux");
  if (device.category() == 0) device.set_category(7);
  // Applied after the reported name, so a rename survives a new sign-in. The id and flags are then
  // set over whatever the client sent, since DeviceUnbind and DeviceRename recognise this device
  // by kThisDeviceId.
  if (!renamed.empty()) device.set_name(renamed);
  device.set_id(kThisDeviceId);
  device.set_current(true);
  device.set_connected(true);
  return device;
}

pb::Feedback answeredThread() {
  pb::Feedback thread;
  thread.set_id(kFeedbackId);
  // Times are counted back from the moment of installation, which puts the answer six hours after
  // the question (26 - 20).
  thread.set_createdat(isoUtc(-std::chrono::hours(26)));
  thread.set_type(3);  // a fault
  thread.set_content("The connection drops for a few seconds when my laptop wakes up. Screenshot attached.");
  auto* file = thread.add_files();
  // installContent stores the picture in files under the same id, which is how DownloadFile finds
  // it.
  file->set_id(kScreenshotId);
  file->set_name("screenshot.png");
  file->set_exists(true);
  auto* reply = thread.add_replies();
  reply->set_createdat(isoUtc(-std::chrono::hours(20)));
  reply->set_content(
      "Thanks for the report and the screenshot. The client reconnects on its own after a wake-up; "
      "a short drop is expected while the network comes back.");
  reply->set_fromadmin(true);
  thread.set_replied(true);
  return thread;
}

pb::Feedback::List::Summary summaryOf(const pb::Feedback& thread) {
  // Files and replies are left out of the list; GetFeedbackById returns the whole thread.
  pb::Feedback::List::Summary summary;
  summary.set_id(thread.id());
  summary.set_createdat(thread.createdat());
  summary.set_type(thread.type());
  summary.set_content(thread.content());
  summary.set_replied(thread.replied());
  return summary;
}

pb::Campaign::Info notice() {
  pb::Campaign::Info info;
  info.set_campaignid(kNoticeId);
  info.set_type("notice");
  info.set_banner(true);
  // Starts an hour back, so the notice is already running when the client first asks for it.
  info.set_starttime(isoUtc(-std::chrono::hours(1)));
  info.set_endtime(isoUtc(std::chrono::hours(24 * 30)));
  auto* english = info.add_displayinfo();
  english->set_language("en");
  english->set_name("Welcome to the Orbelan demo");
  english->set_description(
      "Everything in this demo runs on this computer: the manager, both nodes and this notice. "
      "It is all removed when the demo ends.");
  auto* chinese = info.add_displayinfo();
  chinese->set_language("zh-CN");
  chinese->set_name("欢迎使用 Orbelan 演示");
  chinese->set_description("演示中的一切都运行在这台电脑上：管理服务器、两个节点和这条通知。演示结束时全部删除。");
  return info;
}

}  // namespace

void installContent(testmanager::TestManager& manager, const Secrets& secrets) {
  // Each handler holds its own shared_ptr, which keeps the state alive after this function
  // returns.
  auto content = std::make_shared<Content>();
  content->otherDevices = {otherDevice()};
  content->threads[kFeedbackId] = answeredThread();
  content->files[kScreenshotId] = {"screenshot.png", screenshotPng()};

  manager.on("GetMySpace").handle([content](const RecordedCall&) {
    pb::Space::List spaces;
    *spaces.add_spaces() = space(kSpaceId, kSpaceName, "personal", 2);
    std::lock_guard lock(content->mutex);
    if (content->invitationRedeemed) *spaces.add_spaces() = space(kInvitedSpaceId, kInvitedSpaceName, "team", 0);
    return Reply::answer(spaces);
  });

  // The invitation: a signed-out client previews it, the demo account may join once.
  const std::string code = secrets.inviteCode;
  auto preview = [content, code, &manager](const RecordedCall& call) {
    if (call.request<pb::Invitation::Code>().code() != code) {
      return Reply::error(grpc::StatusCode::NOT_FOUND, "yarv.invitation.invalid");
    }
    pb::Invitation::Preview answer;
    answer.set_spaceid(kInvitedSpaceId);
    answer.set_spacename(kInvitedSpaceName);
    answer.set_inviteeemail(kAccountEmail);
    answer.set_expiresat(isoUtc(std::chrono::hours(24 * 7)));
    const auto token = call.authorization();
    // The token is checked before the content lock is taken, so that lock is not held during the
    // session lookup. Without a valid token the outcome stays unset, and the preview still shows
    // the space.
    const bool signedIn = token && manager.sessions().checkAccess(*token).ok;
    std::lock_guard lock(content->mutex);
    if (signedIn) answer.set_outcome(content->invitationRedeemed ? "already_member" : "eligible");
    return Reply::answer(answer);
  };
  manager.on("InvitationPreview").handle(preview);
  manager.on("InvitationRedeem").handle([content, code](const RecordedCall& call) {
    if (call.request<pb::Invitation::Code>().code() != code) {
      return Reply::error(grpc::StatusCode::NOT_FOUND, "yarv.invitation.invalid");
    }
    std::lock_guard lock(content->mutex);
    // Test and set happen under one lock, so of two simultaneous redemptions one joins and the
    // other gets ALREADY_EXISTS.
    if (content->invitationRedeemed) {
      return Reply::error(grpc::StatusCode::ALREADY_EXISTS, "yarv.invitation.already_member");
    }
    content->invitationRedeemed = true;
    pb::Invitation::Redeemed redeemed;
    redeemed.set_spaceid(kInvitedSpaceId);
    redeemed.set_spacename(kInvitedSpaceName);
    return Reply::answer(redeemed);
  });

  pb::Campaign::List notices;
  *notices.add_data() = notice();
  manager.on("CampaignListActive").reply(Reply::answer(notices));

  manager.on("DeviceList").handle([content, &manager](const RecordedCall&) {
    std::string renamed;
    pb::Device::List list;
    {
      // Held only while copying out of content; thisDevice then reads the manager's recorded calls
      // without this lock.
      std::lock_guard lock(content->mutex);
      renamed = content->thisDeviceName;
      for (const auto& device : content->otherDevices) *list.add_deviceinfos() = device;
    }
    pb::Device::List ordered;
    *ordered.add_deviceinfos() = thisDevice(manager, renamed);
    // MergeFrom appends repeated entries, so this device stays first and the others follow in
    // stored order.
    ordered.MergeFrom(list);
    return Reply::answer(ordered);
  });
  manager.on("DeviceUnbind").handle([content](const RecordedCall& call) {
    const std::string id = call.request<pb::Device::UnbindReq>().deviceid();
    // This device is not in otherDevices, so without this check the search below would report it
    // as not found.
    if (id == kThisDeviceId) return Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "shared.device.current");
    std::lock_guard lock(content->mutex);
    auto& devices = content->otherDevices;
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id() == id; });
    if (it == devices.end()) return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.device.not_found");
    devices.erase(it);
    return Reply::answer(pb::Empty());
  });
  manager.on("DeviceRename").handle([content](const RecordedCall& call) {
    const auto request = call.request<pb::Device::RenameReq>();
    std::lock_guard lock(content->mutex);
    if (request.deviceid() == kThisDeviceId) {
      // Only the name is kept, because the rest of this device is rebuilt for each DeviceList. An
      // empty name drops the override, and the reported name shows again.
      content->thisDeviceName = request.newname();
      return Reply::answer(pb::Empty());
    }
    for (auto& device : content->otherDevices) {
      if (device.id() != request.deviceid()) continue;
      device.set_name(request.newname());
      return Reply::answer(pb::Empty());
    }
    return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.device.not_found");
  });

  manager.on("ListFeedbacksUnderAccount").handle([content](const RecordedCall&) {
    pb::Feedback::List list;
    std::lock_guard lock(content->mutex);
    // Newest first; the ids count up.
    for (auto it = content->threads.rbegin(); it != content->threads.rend(); ++it) {
      *list.add_feedbacks() = summaryOf(it->second);
    }
    return Reply::answer(list);
  });
  manager.on("GetFeedbackById").handle([content](const RecordedCall& call) {
    std::lock_guard lock(content->mutex);
    const auto it = content->threads.find(call.request<pb::Feedback::Id>().id());
    if (it == content->threads.end()) return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.feedback.not_found");
    return Reply::answer(it->second);
  });
  manager.on("DeleteFeedback").handle([content](const RecordedCall& call) {
    std::lock_guard lock(content->mutex);
    if (content->threads.erase(call.request<pb::Feedback::Id>().id()) == 0) {
      return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.feedback.not_found");
    }
    return Reply::answer(pb::Empty());
  });
  manager.on("UploadFile").handle([content](const RecordedCall& call) {
    std::string name, bytes;
    // One upload arrives as a series of request frames: metadata gives the name, and chunks are
    // appended in the order they came. The id is drawn after the name check, so a refused upload
    // uses up no number.
    for (size_t i = 0; i < call.requests.size(); ++i) {
      const auto frame = call.request<pb::File>(i);
      if (frame.has_metadata()) name = frame.metadata().filename();
      if (frame.has_chunk()) bytes += frame.chunk();
    }
    if (name.empty()) return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.file.metadata_missing");
    std::lock_guard lock(content->mutex);
    pb::File::Id id;
    id.set_id(numbered("file-demo-", content->nextId++));
    content->files[id.id()] = {name, std::move(bytes)};
    return Reply::answer(id);
  });
  // A new thread or a follow-up: the files are those uploaded before.
  auto attach = [](Content& c, const pb::Feedback::CreateReq& request, auto* files) {
    // The caller must hold the content lock, as this reads c.files. An id that matches no upload
    // is still listed, with the id as its name and exists false.
    for (const std::string& id : request.files()) {
      auto* summary = files->Add();
      summary->set_id(id);
      const auto it = c.files.find(id);
      summary->set_name(it != c.files.end() ? it->second.first : id);
      summary->set_exists(it != c.files.end());
    }
  };
  manager.on("CreateFeedback").handle([content, attach](const RecordedCall& call) {
    const auto request = call.request<pb::Feedback::CreateReq>();
    std::lock_guard lock(content->mutex);
    pb::Feedback thread;
    thread.set_id(numbered("feedback-demo-", content->nextId++));
    // An empty duration is a zero offset, so this is the current time.
    thread.set_createdat(isoUtc({}));
    thread.set_type(request.type());
    thread.set_content(request.content());
    attach(*content, request, thread.mutable_files());
    content->threads[thread.id()] = thread;
    return Reply::answer(pb::Empty());
  });
  manager.on("ReplyFeedback").handle([content, attach](const RecordedCall& call) {
    const auto request = call.request<pb::Feedback::CreateReq>();
    std::lock_guard lock(content->mutex);
    const auto it = content->threads.find(request.feedbackid());
    if (it == content->threads.end()) return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.feedback.not_found");
    // Added to the stored thread in place. fromadmin is not set, which tells this reply from the
    // seeded support answer.
    auto* reply = it->second.add_replies();
    reply->set_createdat(isoUtc({}));
    reply->set_content(request.content());
    attach(*content, request, reply->mutable_files());
    return Reply::answer(pb::Empty());
  });
  manager.on("DownloadFile").handle([content](const RecordedCall& call) {
    const auto request = call.request<pb::File::DownloadReq>();
    std::lock_guard lock(content->mutex);
    const auto thread = content->threads.find(request.moduleid());
    const auto file = content->files.find(request.fileid());
    if (thread == content->threads.end() || file == content->files.end()) {
      return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.file.not_found");
    }
    // References into the map entry, valid because the lock is held until the steps are built.
    const auto& [name, bytes] = file->second;
    std::vector<StreamStep> steps;
    pb::File metadata;
    metadata.mutable_metadata()->set_filename(name);
    // The digest of the whole file goes out ahead of the chunks, so the receiver can check what it
    // has put together.
    metadata.mutable_metadata()->set_md5(md5Hex(bytes));
    steps.push_back(StreamStep::frame(metadata));
    // For 70000 bytes the frames hold 32768, 32768 and 4464 bytes, as substr stops at the end. An
    // empty file sends the metadata frame alone.
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      pb::File chunk;
      chunk.set_chunk(bytes.substr(at, kChunk));
      steps.push_back(StreamStep::frame(chunk));
    }
    return Reply::stream(std::move(steps));
  });
}

}  // namespace demo
