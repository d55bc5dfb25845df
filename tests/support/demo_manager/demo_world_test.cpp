// The demo manager's world as the client meets it: sign-in with the fixed code and
// the run's password, the account's settings and what it finds (devices, notice,
// feedback, invitation), its networks and nodes, and the online configuration of a
// connect that lets the client's own key in at the node. The program refuses a taken
// port and hands its runner the run's sign-in data.
#include "tests/support/demo_manager/demo_world.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <fstream>
#include <mutex>

#include <grpcpp/create_channel.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QImage>
#include <QUrl>

#include "app/shared/generated/manager_client.grpc.pb.h"
#include "app/shared/modules/invitation_handover/invitation_handover_parser.h"
#include "tests/app/shared/net/user_service/qr_fixture.h"
#include "tests/support/demo_manager/demo_content.h"
#include "tests/support/test_manager/totp.h"
#include "tests/tunnel_service/service/service_process.h"

namespace {

namespace pb = manager::v25::client;
using namespace std::chrono_literals;

const std::string kWgKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kClientWgKey = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=";
const std::string kHostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const std::string kClientSshKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBx1tyH1oRLvPtZgvlm7mD7PVjpd2YnT0/SGyAB5gsM1";
// The key of RFC 6238's test vectors, "12345678901234567890", in Base32.
const std::string kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

demo::Secrets testSecrets() { return {"135792", "Demo-pass-42", kRfcSecret, "Inv1teCode"}; }

std::string nodeFile(const std::string& drop = {}) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"node_ip", "172.30.213.2"},   {"probe_port", "51999"},          {"wg_public_key", kWgKey},
      {"wg_port", "51820"},          {"wg_service_ip", "10.213.0.1"},  {"wg_client_ip", "10.213.0.2"},
      {"wg_cidr", "10.213.0.0/24"},  {"ssh_host_key", kHostKey},       {"ssh_port", "2222"},
      {"ssh_service_ip", "10.214.0.1"}, {"ssh_client_ip", "10.214.0.2"}, {"ssh_cidr", "10.214.0.0/24"},
      {"namespace", "orbdemo-nodes"}};
  std::string text = "# written by the node script\n";
  for (const auto& [k, v] : lines)
    if (k != drop) text += k + "=" + v + "\n";
  return text;
}

TEST(DemoNodeSide, ParsesTheNodeScriptsFileAndNamesWhatIsMissing) {
  std::string error;
  const auto nodes = demo::parseNodeSide(nodeFile(), &error);
  ASSERT_TRUE(nodes) << error;
  EXPECT_EQ(nodes->wgPort, 51820);
  EXPECT_EQ(nodes->sshHostKey, kHostKey);
  EXPECT_EQ(nodes->netns, "orbdemo-nodes");

  for (const char* key : {"node_ip", "probe_port", "wg_public_key", "ssh_host_key", "ssh_port", "ssh_cidr"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(demo::parseNodeSide(nodeFile(key), &error));
    EXPECT_EQ(error, std::string("missing or bad value: ") + key);
  }
  struct Bad {
    const char* from;
    const char* to;
    const char* key;
  };
  for (const Bad& bad : {Bad{"wg_port=51820", "wg_port=70000", "wg_port"}, Bad{"probe_port=51999", "probe_port=5x", "probe_port"},
                         Bad{"ssh-ed25519 AAAA", "ssh-rsa AAAA", "ssh_host_key"},
                         Bad{"wg_public_key=yAnz", "wg_public_key=y nz", "wg_public_key"}}) {
    SCOPED_TRACE(bad.to);
    std::string text = nodeFile();
    text.replace(text.find(bad.from), std::strlen(bad.from), bad.to);
    EXPECT_FALSE(demo::parseNodeSide(text, &error));
    EXPECT_EQ(error, std::string("missing or bad value: ") + bad.key);
  }
}

TEST(DemoKeys, AcceptOnlyWellFormedKeys) {
  EXPECT_TRUE(demo::isWireGuardKey(kClientWgKey));
  EXPECT_FALSE(demo::isWireGuardKey(kClientWgKey.substr(1)));
  EXPECT_FALSE(demo::isWireGuardKey("-" + kClientWgKey.substr(1)));  // never an option to wg
  EXPECT_TRUE(demo::isSshEd25519Key(kClientSshKey));
  EXPECT_FALSE(demo::isSshEd25519Key(kClientSshKey + " user@host"));
  EXPECT_FALSE(demo::isSshEd25519Key("ssh-ed25519 " + std::string(68, '$')));
}

// The run's secrets are drawn at each start: a code kept in the program would sign
// anyone in at every demo of every machine.
TEST(DemoSecrets, EveryStartDrawsItsOwn) {
  std::set<std::string> codes, passwords, totpSecrets, inviteCodes;
  for (int run = 0; run < 4; ++run) {
    const demo::Secrets secrets = demo::makeSecrets();
    EXPECT_TRUE(std::regex_match(secrets.signInCode, std::regex("[0-9]{6}"))) << secrets.signInCode;
    codes.insert(secrets.signInCode);
    passwords.insert(secrets.password);
    totpSecrets.insert(secrets.totpSecret);
    inviteCodes.insert(secrets.inviteCode);
  }
  // Four draws alike by chance: one in 10^18 for the code, less for the others.
  EXPECT_GT(codes.size(), 1u) << "the sign-in code is not drawn";
  EXPECT_GT(passwords.size(), 1u);
  EXPECT_GT(totpSecrets.size(), 1u);
  EXPECT_GT(inviteCodes.size(), 1u);
}

class DemoWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    nodes = *demo::parseNodeSide(nodeFile(), &error);
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<testmanager::TestManager>(options);
    book = std::make_unique<testmanager::SignInBook>(*manager);
    demo::NodeGate gate;
    gate.admitWireGuard = [this](const std::string& key) {
      std::lock_guard lock(mutex);
      admitted.push_back("wg " + key);
      return gateOpen;
    };
    gate.admitSsh = [this](const std::string& key) {
      std::lock_guard lock(mutex);
      admitted.push_back(key);
      return gateOpen;
    };
    demo::install(*manager, *book, nodes, gate, testSecrets());
    ASSERT_TRUE(manager->start(&error)) << error;
    stub = pb::YarvClient::NewStub(manager->channel());
  }

  // Handlers use the book; no call may be under way once it goes.
  void TearDown() override { manager->stop(); }

  static std::unique_ptr<grpc::ClientContext> context(const std::string& token = {}) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + 10s);
    if (!token.empty()) ctx->AddMetadata("authorization", token);
    return ctx;
  }
  static std::string codeOf(const grpc::Status& status) {
    auto parsed = nlohmann::json::parse(status.error_message(), nullptr, false);
    return parsed.is_object() ? parsed.value("code", std::string()) : status.error_message();
  }

  // The e-mail code flow; the access token, empty when refused.
  std::string signIn(const std::string& email, const std::string& code, grpc::Status* failure = nullptr) {
    pb::Auth::FlowInitReq init;
    init.set_method(pb::Auth::CREDENTIAL_EMAIL_CODE);
    init.set_email(email);
    pb::Auth::FlowInitResult flow;
    grpc::Status status = stub->AuthFlowInit(context().get(), init, &flow);
    if (status.ok()) {
      pb::Auth::FlowChallengeReq ask;
      ask.set_flowtoken(flow.flowtoken());
      pb::Auth::FlowChallengeResult sent;
      status = stub->AuthFlowGetChallenge(context().get(), ask, &sent);
    }
    pb::Auth::FlowResult result;
    if (status.ok()) {
      pb::Auth::FlowVerifyReq verify;
      verify.set_flowtoken(flow.flowtoken());
      verify.set_code(code);
      status = stub->AuthFlowVerify(context().get(), verify, &result);
    }
    if (failure) *failure = status;
    return status.ok() ? result.token().accesstoken() : std::string();
  }

  // A sign-in by any credential: `secret` is the code of a code method, else the
  // password. The flow's result (tokens, or the second factor it asks for).
  pb::Auth::FlowResult signInBy(pb::Auth::CredentialMethod method, const std::string& who, const std::string& secret,
                                grpc::Status* failure = nullptr, const pb::Device::Info& device = {}) {
    pb::Auth::FlowInitReq init;
    init.set_method(method);
    *init.mutable_deviceinfo() = device;
    if (method == pb::Auth::CREDENTIAL_PHONE_CODE || method == pb::Auth::CREDENTIAL_PHONE_PASSWORD) {
      init.mutable_phone()->set_countrycode(demo::kPhoneCountryCode);
      init.mutable_phone()->set_number(who);
    } else if (method == pb::Auth::CREDENTIAL_USERNAME_PASSWORD) {
      init.set_username(who);
    } else {
      init.set_email(who);
    }
    pb::Auth::FlowInitResult flow;
    grpc::Status status = stub->AuthFlowInit(context().get(), init, &flow);
    const bool byCode = method == pb::Auth::CREDENTIAL_EMAIL_CODE || method == pb::Auth::CREDENTIAL_PHONE_CODE;
    if (status.ok() && byCode) {
      pb::Auth::FlowChallengeReq ask;
      ask.set_flowtoken(flow.flowtoken());
      pb::Auth::FlowChallengeResult sent;
      status = stub->AuthFlowGetChallenge(context().get(), ask, &sent);
    }
    pb::Auth::FlowResult result;
    if (status.ok()) {
      pb::Auth::FlowVerifyReq verify;
      verify.set_flowtoken(flow.flowtoken());
      if (byCode) verify.set_code(secret); else verify.set_password(secret);
      status = stub->AuthFlowVerify(context().get(), verify, &result);
    }
    if (failure) *failure = status;
    return result;
  }

  pb::User::Info user(const std::string& token) {
    pb::User::Info info;
    EXPECT_TRUE(stub->UserGet(context(token).get(), pb::Empty(), &info).ok());
    return info;
  }

  // The first frame of a connect, or the call's status when it ended without one.
  std::optional<pb::Connection::Stream> connect(const std::string& token, const std::string& network,
                                                grpc::Status* ended = nullptr) {
    pb::Connection::CreateReq request;
    request.set_accesstoken(token);
    request.set_networkid(network);
    request.set_wgpublickey(kClientWgKey);
    request.set_sshpublickey(kClientSshKey);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    auto reader = stub->ClientConnectTunnel(&ctx, request);
    pb::Connection::Stream frame;
    if (reader->Read(&frame)) {
      ctx.TryCancel();
      reader->Finish();
      return frame;
    }
    grpc::Status status = reader->Finish();
    if (ended) *ended = status;
    return std::nullopt;
  }

  demo::NodeSide nodes;
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<testmanager::SignInBook> book;
  std::unique_ptr<pb::YarvClient::Stub> stub;
  std::mutex mutex;
  std::vector<std::string> admitted;
  bool gateOpen = true;
};

TEST_F(DemoWorld, TheDemoAccountSignsInWithTheRunsCodeOnly) {
  grpc::Status status;
  EXPECT_TRUE(signIn(demo::kAccountEmail, "000000", &status).empty());
  EXPECT_EQ(codeOf(status), "shared.auth.verification.code_invalid");
  EXPECT_TRUE(signIn("someone@example.com", testSecrets().signInCode, &status).empty()) << "no self-registration";
  EXPECT_FALSE(signIn("Demo@Orbelan.test", testSecrets().signInCode).empty());
  EXPECT_FALSE(signIn(demo::kAccountEmail, testSecrets().signInCode).empty()) << "the code does not wear out";

  pb::GlobalConfig global;
  ASSERT_TRUE(stub->GetGlobalConfiguration(context().get(), pb::Device::Type(), &global).ok());
  // Every tab of the sign-in page: codes and passwords by e-mail and phone, and the user name.
  const std::vector<int> methods(global.loginmethods().methods().begin(), global.loginmethods().methods().end());
  EXPECT_EQ(methods, (std::vector<int>{pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_EMAIL_PASSWORD,
                                       pb::Auth::CREDENTIAL_PHONE_CODE, pb::Auth::CREDENTIAL_PHONE_PASSWORD,
                                       pb::Auth::CREDENTIAL_USERNAME_PASSWORD}));
  EXPECT_TRUE(global.feedbackconfig().enabled());
  EXPECT_FALSE(global.loginmethods().selfregistration());
}

TEST_F(DemoWorld, TheRunsPasswordSignsInEveryWayAndTheAccountFollowsItsSettings) {
  const std::string password = testSecrets().password;
  struct Case {
    pb::Auth::CredentialMethod method;
    std::string who, secret;
    bool signsIn;
  };
  for (const Case& c : {Case{pb::Auth::CREDENTIAL_EMAIL_PASSWORD, demo::kAccountEmail, password, true},
                        Case{pb::Auth::CREDENTIAL_PHONE_PASSWORD, demo::kPhoneNumber, password, true},
                        Case{pb::Auth::CREDENTIAL_USERNAME_PASSWORD, demo::kUsername, password, true},
                        Case{pb::Auth::CREDENTIAL_PHONE_CODE, demo::kPhoneNumber, testSecrets().signInCode, true},
                        Case{pb::Auth::CREDENTIAL_EMAIL_PASSWORD, demo::kAccountEmail, testSecrets().signInCode, false}}) {
    SCOPED_TRACE(c.who + " " + c.secret);
    grpc::Status status;
    const auto result = signInBy(c.method, c.who, c.secret, &status);
    EXPECT_EQ(!result.token().accesstoken().empty(), c.signsIn) << codeOf(status);
  }

  const std::string token = signIn(demo::kAccountEmail, testSecrets().signInCode);
  const pb::User::Info before = user(token);
  // What turns the account security screen's rows and switches on.
  EXPECT_TRUE(before.allowrename() && before.allowupdatepassword() && before.allowupdatemfa() &&
              before.allowzerolog() && before.allowdelete() && before.haspassword());
  EXPECT_EQ(before.phone().number(), demo::kPhoneNumber);
  EXPECT_FALSE(before.mfaenabled() || before.totp() || before.zerologenabled()) << "the main road signs in without MFA";
  EXPECT_EQ(before.passkeys_size(), 0);

  pb::User::RenameReq rename;
  rename.set_newusername("demo-renamed");
  pb::User::SetPasswordReq change;
  change.set_password("Changed-77");
  pb::User::UpdateZeroLogReq zeroLog;
  zeroLog.set_enabled(true);
  pb::Empty done;
  ASSERT_TRUE(stub->UserRename(context(token).get(), rename, &done).ok());
  ASSERT_TRUE(stub->UserSetPassword(context(token).get(), change, &done).ok());
  ASSERT_TRUE(stub->UserUpdateZeroLog(context(token).get(), zeroLog, &done).ok());
  const pb::User::Info after = user(token);
  EXPECT_EQ(after.username(), "demo-renamed");
  EXPECT_TRUE(after.zerologenabled());
  EXPECT_TRUE(signInBy(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, "demo-renamed", "Changed-77").has_token());
  EXPECT_FALSE(signInBy(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, demo::kUsername, "Changed-77").has_token());
  EXPECT_FALSE(signInBy(pb::Auth::CREDENTIAL_EMAIL_PASSWORD, demo::kAccountEmail, password).has_token());
}

TEST_F(DemoWorld, TheAuthenticatorTakesCodesOfThePrintedSecretAndGuardsTheNextSignIn) {
  // The secret's codes are RFC 6238's (SHA-1, six digits).
  for (const auto& [at, code] : std::vector<std::pair<int64_t, std::string>>{
           {59, "287082"}, {1111111109, "081804"}, {1234567890, "005924"}, {2000000000, "279037"}}) {
    SCOPED_TRACE(at);
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(at));
    EXPECT_EQ(testmanager::totpCode(kRfcSecret, when), code);
  }

  const std::string token = signIn(demo::kAccountEmail, testSecrets().signInCode);
  pb::Auth::TotpQrCode qr;
  ASSERT_TRUE(stub->AuthGenerateTotpQrCode(context(token).get(), pb::Empty(), &qr).ok());
  EXPECT_EQ(qr.secret(), kRfcSecret);
  EXPECT_EQ(qrtest::readQr(QByteArray::fromStdString(qr.qrpng())), qr.authuri()) << "an app scans what is typed";
  EXPECT_NE(qr.authuri().find("secret=" + kRfcSecret), std::string::npos) << qr.authuri();

  pb::Auth::BindTotp bind;
  bind.set_code(testmanager::totpCode(kRfcSecret, std::chrono::system_clock::now() + 5min));
  pb::Empty done;
  EXPECT_EQ(codeOf(stub->AuthBindTotp(context(token).get(), bind, &done)), "shared.auth.verification.code_invalid");
  EXPECT_FALSE(user(token).totp());
  bind.set_code(testmanager::totpNow(kRfcSecret));
  ASSERT_TRUE(stub->AuthBindTotp(context(token).get(), bind, &done).ok());
  pb::User::UpdateMfaReq mfa;
  mfa.set_enabled(true);
  ASSERT_TRUE(stub->UserUpdateMfa(context(token).get(), mfa, &done).ok());
  EXPECT_TRUE(user(token).totp() && user(token).mfaenabled());

  // The next sign-in stops at the second factor, with every bound method offered.
  const auto first = signInBy(pb::Auth::CREDENTIAL_EMAIL_PASSWORD, demo::kAccountEmail, testSecrets().password);
  ASSERT_EQ(first.state(), pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  EXPECT_FALSE(first.has_token());
  std::vector<int> offered;
  for (const auto& method : first.availablemfamethods()) offered.push_back(method.method());
  EXPECT_EQ(offered, (std::vector<int>{pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_EMAIL, pb::Auth::MFA_METHOD_SMS}));
  pb::Auth::FlowMfaReq second;
  second.set_flowtoken(first.flowtoken());
  second.set_code(testmanager::totpNow(kRfcSecret));
  pb::Auth::FlowResult passed;
  ASSERT_TRUE(stub->AuthFlowMfaVerify(context().get(), second, &passed).ok());
  EXPECT_EQ(passed.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);

  // Off again, the main road signs in at once.
  mfa.set_enabled(false);
  ASSERT_TRUE(stub->UserUpdateMfa(context(token).get(), mfa, &done).ok());
  EXPECT_TRUE(signInBy(pb::Auth::CREDENTIAL_EMAIL_CODE, demo::kAccountEmail, testSecrets().signInCode).has_token());
}

TEST_F(DemoWorld, TheAccountFindsTwoDevicesANoticeASpaceAndAnAnsweredThreadWithAScreenshot) {
  pb::Device::Info laptop;
  laptop.set_name("ada-laptop");
  laptop.set_serialnumber("serial-this");
  laptop.set_os("linux");
  laptop.set_category(7);
  const std::string token =
      signInBy(pb::Auth::CREDENTIAL_EMAIL_CODE, demo::kAccountEmail, testSecrets().signInCode, nullptr, laptop)
          .token()
          .accesstoken();
  ASSERT_FALSE(token.empty());

  pb::Device::List devices;
  ASSERT_TRUE(stub->DeviceList(context(token).get(), pb::Empty(), &devices).ok());
  ASSERT_EQ(devices.deviceinfos_size(), 2);
  EXPECT_TRUE(devices.deviceinfos(0).current());
  EXPECT_EQ(devices.deviceinfos(0).serialnumber(), "serial-this") << "this one is the device that signed in";
  EXPECT_EQ(devices.deviceinfos(0).name(), "ada-laptop");
  EXPECT_FALSE(devices.deviceinfos(1).current());
  pb::Device::UnbindReq unbind;
  unbind.set_deviceid(devices.deviceinfos(0).id());
  pb::Empty done;
  EXPECT_FALSE(stub->DeviceUnbind(context(token).get(), unbind, &done).ok()) << "this device stays";
  unbind.set_deviceid(devices.deviceinfos(1).id());
  EXPECT_TRUE(stub->DeviceUnbind(context(token).get(), unbind, &done).ok());
  ASSERT_TRUE(stub->DeviceList(context(token).get(), pb::Empty(), &devices).ok());
  EXPECT_EQ(devices.deviceinfos_size(), 1);

  pb::Campaign::List notices;
  ASSERT_TRUE(stub->CampaignListActive(context().get(), pb::Empty(), &notices).ok()) << "shown signed out too";
  ASSERT_EQ(notices.data_size(), 1);
  EXPECT_EQ(notices.data(0).type(), "notice");
  EXPECT_TRUE(notices.data(0).banner());
  ASSERT_EQ(notices.data(0).displayinfo_size(), 2);
  EXPECT_LT(notices.data(0).starttime(), notices.data(0).endtime());

  pb::Space::List spaces;
  ASSERT_TRUE(stub->GetMySpace(context(token).get(), pb::Empty(), &spaces).ok());
  ASSERT_EQ(spaces.spaces_size(), 1);

  pb::Feedback::List threads;
  ASSERT_TRUE(stub->ListFeedbacksUnderAccount(context(token).get(), pb::Empty(), &threads).ok());
  ASSERT_EQ(threads.feedbacks_size(), 1);
  EXPECT_TRUE(threads.feedbacks(0).replied());
  pb::Feedback::Id id;
  id.set_id(threads.feedbacks(0).id());
  pb::Feedback thread;
  ASSERT_TRUE(stub->GetFeedbackById(context(token).get(), id, &thread).ok());
  ASSERT_EQ(thread.files_size(), 1);
  ASSERT_EQ(thread.replies_size(), 1);
  EXPECT_TRUE(thread.replies(0).fromadmin());

  // The screenshot comes as the client downloads it: metadata first, then a PNG in chunks.
  pb::File::DownloadReq download;
  download.set_accesstoken(token);
  download.set_module(pb::File::DownloadReq::MODULE_FEEDBACK);
  download.set_moduleid(thread.id());
  download.set_fileid(thread.files(0).id());
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", token);
  auto reader = stub->DownloadFile(&ctx, download);
  pb::File frame;
  std::string md5, bytes;
  while (reader->Read(&frame)) {
    if (frame.has_metadata()) md5 = frame.metadata().md5();
    bytes += frame.chunk();
  }
  ASSERT_TRUE(reader->Finish().ok());
  EXPECT_EQ(QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString(),
            md5);
  EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(bytes), "PNG").isNull());

  // A new thread with an uploaded picture comes first in the list.
  grpc::ClientContext upload;
  upload.AddMetadata("authorization", token);
  pb::File::Id uploaded;
  auto writer = stub->UploadFile(&upload, &uploaded);
  pb::File metadata;
  metadata.mutable_metadata()->set_filename("mine.png");
  pb::File chunk;
  chunk.set_chunk(bytes);
  ASSERT_TRUE(writer->Write(metadata) && writer->Write(chunk) && writer->WritesDone());
  ASSERT_TRUE(writer->Finish().ok());
  pb::Feedback::CreateReq create;
  create.set_type(2);
  create.set_content("An idea");
  create.add_files(uploaded.id());
  ASSERT_TRUE(stub->CreateFeedback(context(token).get(), create, &done).ok());
  ASSERT_TRUE(stub->ListFeedbacksUnderAccount(context(token).get(), pb::Empty(), &threads).ok());
  ASSERT_EQ(threads.feedbacks_size(), 2);
  EXPECT_EQ(threads.feedbacks(0).content(), "An idea");
  id.set_id(threads.feedbacks(0).id());
  ASSERT_TRUE(stub->GetFeedbackById(context(token).get(), id, &thread).ok());
  ASSERT_EQ(thread.files_size(), 1);
  EXPECT_EQ(thread.files(0).name(), "mine.png");
}

TEST_F(DemoWorld, TheInvitationLinkParsesAndItsCodeJoinsTheTeamSpaceOnce) {
  const std::string link = demo::inviteLink(manager->address(), testSecrets().inviteCode);
  const auto values = app::InvitationHandoverParser::tryParseSchemeValues(QUrl(QString::fromStdString(link)));
  ASSERT_TRUE(values) << link;
  EXPECT_EQ(values->code.toStdString(), testSecrets().inviteCode);
  EXPECT_TRUE(app::InvitationHandoverParser::isCurrentManager(
      values->manager, QUrl(QString::fromStdString("https://" + manager->address()))));

  const std::string token = signIn(demo::kAccountEmail, testSecrets().signInCode);
  pb::Invitation::Code code;
  code.set_code(testSecrets().inviteCode);
  auto previewOutcome = [&](const std::string& as) {
    pb::Invitation::Preview preview;
    const grpc::Status status = stub->InvitationPreview(context(as).get(), code, &preview);
    EXPECT_EQ(preview.spacename(), status.ok() ? demo::kInvitedSpaceName : "");
    return status.ok() ? preview.outcome() : codeOf(status);
  };
  EXPECT_EQ(previewOutcome(""), "") << "signed out it only previews";
  EXPECT_EQ(previewOutcome(token), "eligible");
  pb::Invitation::Redeemed redeemed;
  ASSERT_TRUE(stub->InvitationRedeem(context(token).get(), code, &redeemed).ok());
  EXPECT_EQ(redeemed.spacename(), demo::kInvitedSpaceName);
  EXPECT_EQ(previewOutcome(token), "already_member");
  EXPECT_EQ(codeOf(stub->InvitationRedeem(context(token).get(), code, &redeemed)), "yarv.invitation.already_member");
  pb::Space::List spaces;
  ASSERT_TRUE(stub->GetMySpace(context(token).get(), pb::Empty(), &spaces).ok());
  EXPECT_EQ(spaces.spaces_size(), 2);

  code.set_code("guessed");
  EXPECT_EQ(previewOutcome(token), "yarv.invitation.invalid");
}

TEST_F(DemoWorld, ASignedInClientSeesTwoNetworksWithOneNodeEach) {
  const std::string token = signIn(demo::kAccountEmail, testSecrets().signInCode);
  ASSERT_FALSE(token.empty());
  pb::User::Info user;
  EXPECT_EQ(codeOf(stub->UserGet(context().get(), pb::Empty(), &user)), "shared.auth.unauthenticated");
  ASSERT_TRUE(stub->UserGet(context(token).get(), pb::Empty(), &user).ok());
  EXPECT_EQ(user.email(), demo::kAccountEmail);

  pb::Network::List networks;
  ASSERT_TRUE(stub->ClientListNetworks(context(token).get(), pb::Empty(), &networks).ok());
  ASSERT_EQ(networks.network_size(), 2);
  EXPECT_EQ(networks.network(0).tunneltype(), "wireguard");
  EXPECT_EQ(networks.network(1).tunneltype(), "ssh");
  EXPECT_EQ(networks.network(1).proxycidrs(0), "10.214.0.0/24");

  struct Case {
    const char* network;
    const char* node;
    int probePort;
    const char* protocol;
  };
  for (const Case& c : {Case{demo::kWireGuardNetworkId, demo::kWireGuardNodeId, 51999, "udp"},
                        Case{demo::kSshNetworkId, demo::kSshNodeId, 2222, "tcp"}}) {
    SCOPED_TRACE(c.network);
    pb::Network::Id id;
    id.set_id(c.network);
    pb::ServiceNode::List list;
    ASSERT_TRUE(stub->ClientListServiceNodes(context(token).get(), id, &list).ok());
    ASSERT_EQ(list.servicenodes_size(), 1);
    EXPECT_EQ(list.servicenodes(0).id(), c.node);
    EXPECT_EQ(list.servicenodes(0).publicip(), "172.30.213.2");
    EXPECT_EQ(list.servicenodes(0).probeport(), c.probePort);
    EXPECT_EQ(list.servicenodes(0).probeprotocol(), c.protocol);
  }
}

TEST_F(DemoWorld, AConnectLetsTheClientsKeyInAndSendsTheNodesConfiguration) {
  const std::string token = signIn(demo::kAccountEmail, testSecrets().signInCode);
  ASSERT_FALSE(token.empty());

  auto wg = connect(token, demo::kWireGuardNetworkId);
  ASSERT_TRUE(wg);
  EXPECT_EQ(wg->action(), pb::Connection::Stream::ACTION_CONNECT);
  const auto& wgConfig = wg->onlineconfig();
  EXPECT_EQ(wgConfig.tunnelprovider(), "wireguard");
  EXPECT_EQ(wgConfig.serviceendpoint(), "172.30.213.2:51820");
  EXPECT_EQ(wgConfig.wireguard().servicepublickey(), kWgKey);
  EXPECT_EQ(wgConfig.wireguard().clientvirtualip(), "10.213.0.2");
  EXPECT_TRUE(wgConfig.wireguard().clientprivatekey().empty()) << "the client's own key is used";
  EXPECT_EQ(wgConfig.probeport(), 51999);
  EXPECT_EQ(wgConfig.servicenodeid(), demo::kWireGuardNodeId);

  auto ssh = connect(token, demo::kSshNetworkId);
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->onlineconfig().tunnelprovider(), "ssh");
  EXPECT_EQ(ssh->onlineconfig().serviceendpoint(), "172.30.213.2:2222");
  EXPECT_EQ(ssh->onlineconfig().ssh().servicepublickey(), kHostKey);
  EXPECT_EQ(ssh->onlineconfig().proxycidrs(0), "10.214.0.0/24");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(admitted, (std::vector<std::string>{"wg " + kClientWgKey, kClientSshKey}));
  }

  grpc::Status ended;
  EXPECT_FALSE(connect("not-a-token", demo::kWireGuardNetworkId, &ended));
  EXPECT_EQ(codeOf(ended), "shared.auth.access_token_invalid");
  EXPECT_FALSE(connect(token, "net-elsewhere", &ended));
  EXPECT_EQ(codeOf(ended), "shared.network.not_found");
  gateOpen = false;
  EXPECT_FALSE(connect(token, demo::kSshNetworkId, &ended)) << "a node that cannot be told refuses the connect";
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST(DemoManagerProgram, ATakenPortOrAnUnusableNodeFileEndsWithOneAndSaysWhy) {
  char dir[] = "/tmp/orbelan-demo-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string good = std::string(dir) + "/nodes", bad = std::string(dir) + "/bad";
  std::ofstream(good) << nodeFile();
  std::ofstream(bad) << nodeFile("wg_port");

  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case& c : {Case{{"--nodes", good, "--port", port}, "cannot listen on 127.0.0.1:" + port},
                        Case{{"--nodes", bad}, "missing or bad value: wg_port"},
                        Case{{"--nodes", std::string(dir) + "/none"}, "cannot use node file"},
                        Case{{"--port", port}, "usage:"}}) {
    SCOPED_TRACE(c.says);
    testsupport::ServiceProcess program(DEMO_MANAGER_PATH, c.args, {});
    EXPECT_EQ(program.waitExit(20s), 1) << program.output();
    EXPECT_NE(program.output().find(c.says), std::string::npos) << program.output();
  }
  close(taken);

  // With the port free it serves until SIGTERM, then ends with 0. Its account file,
  // for its owner only, holds this run's password and link.
  const std::string accountPath = std::string(dir) + "/account";
  testsupport::ServiceProcess program(DEMO_MANAGER_PATH, {"--nodes", good, "--port", port, "--account", accountPath}, {});
  EXPECT_TRUE(program.waitForOutput("demo manager: listening on 127.0.0.1:" + port, 20s)) << program.output();
  struct stat info {};
  ASSERT_EQ(stat(accountPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::map<std::string, std::string> account;
  std::ifstream lines(accountPath);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) account[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(account["email"], demo::kAccountEmail);
  // The sign-in code is drawn for the run, as the password is: six digits.
  EXPECT_TRUE(std::regex_match(account["code"], std::regex("[0-9]{6}"))) << account["code"];
  EXPECT_EQ(testmanager::base32Decode(account["totp_secret"]).value_or(std::vector<unsigned char>()).size(), 20u);
  EXPECT_TRUE(app::InvitationHandoverParser::tryParseSchemeValues(QUrl(QString::fromStdString(account["invite_link"]))))
      << account["invite_link"];
  EXPECT_NE(account["invite_link"].find("&manager=127.0.0.1:" + port), std::string::npos);
  auto stub = pb::YarvClient::NewStub(grpc::CreateChannel("127.0.0.1:" + port, grpc::InsecureChannelCredentials()));
  pb::Auth::FlowInitReq init;
  init.set_method(pb::Auth::CREDENTIAL_EMAIL_PASSWORD);
  init.set_email(demo::kAccountEmail);
  pb::Auth::FlowInitResult flow;
  grpc::ClientContext initContext, verifyContext;
  ASSERT_TRUE(stub->AuthFlowInit(&initContext, init, &flow).ok());
  pb::Auth::FlowVerifyReq verify;
  verify.set_flowtoken(flow.flowtoken());
  verify.set_password(account["password"]);
  pb::Auth::FlowResult result;
  ASSERT_TRUE(stub->AuthFlowVerify(&verifyContext, verify, &result).ok()) << "the printed password signs in";
  EXPECT_TRUE(result.has_token());
  // The printed code signs in; any other code does not.
  std::string otherCode = account["code"];
  otherCode[0] = otherCode[0] == '9' ? '0' : char(otherCode[0] + 1);
  for (const auto& [code, signsIn] : {std::pair{account["code"], true}, std::pair{otherCode, false}}) {
    SCOPED_TRACE(code);
    pb::Auth::FlowInitReq byCode;
    byCode.set_method(pb::Auth::CREDENTIAL_EMAIL_CODE);
    byCode.set_email(demo::kAccountEmail);
    pb::Auth::FlowInitResult codeFlow;
    grpc::ClientContext codeInit, codeAsk, codeVerify;
    ASSERT_TRUE(stub->AuthFlowInit(&codeInit, byCode, &codeFlow).ok());
    pb::Auth::FlowChallengeReq ask;
    ask.set_flowtoken(codeFlow.flowtoken());
    pb::Auth::FlowChallengeResult sent;
    ASSERT_TRUE(stub->AuthFlowGetChallenge(&codeAsk, ask, &sent).ok());
    pb::Auth::FlowVerifyReq typed;
    typed.set_flowtoken(codeFlow.flowtoken());
    typed.set_code(code);
    pb::Auth::FlowResult signedIn;
    EXPECT_EQ(stub->AuthFlowVerify(&codeVerify, typed, &signedIn).ok() && signedIn.has_token(), signsIn);
  }
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitExit(20s), 0) << program.output();

  // The next start draws another code (alike by chance once in a million starts).
  const std::string nextPath = std::string(dir) + "/account-next";
  testsupport::ServiceProcess next(DEMO_MANAGER_PATH, {"--nodes", good, "--port", port, "--account", nextPath}, {});
  ASSERT_TRUE(next.waitForOutput("demo manager: listening on 127.0.0.1:" + port, 20s)) << next.output();
  std::string nextCode;
  std::ifstream nextLines(nextPath);
  for (std::string line; std::getline(nextLines, line);)
    if (line.rfind("code=", 0) == 0) nextCode = line.substr(5);
  EXPECT_TRUE(std::regex_match(nextCode, std::regex("[0-9]{6}"))) << nextCode;
  EXPECT_NE(nextCode, account["code"]) << "the sign-in code is not drawn for the run";
  next.sendSignal(SIGTERM);
  EXPECT_EQ(next.waitExit(20s), 0) << next.output();
  std::filesystem::remove_all(dir);
}

}  // namespace
