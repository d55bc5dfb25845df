// The YarvClient service: every method path, message pair and call kind.

#include "app/shared/generated/manager_client.grpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Each kind stands for one pair of the descriptor's two streaming flags: unary has neither,
// serverStream only the server flag, clientStream only the client flag. A method that streams both
// ways has no kind here and would fail one of the two flag checks whichever kind its row carried.
enum class Kind { unary, serverStream, clientStream };

// One expected method. The message names are written relative to the proto package, with a dot for
// nesting, so "Auth.Phone" is compared as "manager.v25.client.Auth.Phone". The pointers refer to
// string literals, which lets the table be constexpr.
struct Row {
  const char* name;
  const char* request;
  const char* response;
  Kind kind;
};

// The order of the rows is part of what is tested: row i is compared with method i of the service,
// in the order the proto declares them. A method added in the middle of the proto needs its row at
// the same position, or the rows after it are held against the wrong methods.
constexpr Row kTable[] = {
    {"Ping", "Empty", "Empty", Kind::unary},
    {"AuthSendCodeToPhone", "Auth.Phone", "Auth.Code", Kind::unary},
    {"AuthSendCodeToEmail", "Auth.Email", "Auth.Code", Kind::unary},
    {"AuthFlowInit", "Auth.FlowInitReq", "Auth.FlowInitResult", Kind::unary},
    {"AuthFlowGetChallenge", "Auth.FlowChallengeReq", "Auth.FlowChallengeResult", Kind::unary},
    {"AuthFlowVerify", "Auth.FlowVerifyReq", "Auth.FlowResult", Kind::unary},
    {"AuthFlowMfaSetupInitiate", "Auth.FlowMfaSetupInitReq", "Auth.FlowMfaSetupInitResult", Kind::unary},
    {"AuthFlowMfaSetupConfirm", "Auth.FlowMfaReq", "Auth.FlowResult", Kind::unary},
    {"AuthFlowMfaVerify", "Auth.FlowMfaReq", "Auth.FlowResult", Kind::unary},
    {"AuthFlowResume", "Empty", "Auth.FlowResult", Kind::unary},
    {"AuthRefreshToken", "Auth.Tokens", "Auth.Tokens", Kind::unary},
    {"AuthLogout", "Empty", "Empty", Kind::unary},
    {"AuthGenerateTotpQrCode", "Empty", "Auth.TotpQrCode", Kind::unary},
    {"AuthBindTotp", "Auth.BindTotp", "Empty", Kind::unary},
    {"AuthUnbindTotp", "Empty", "Empty", Kind::unary},
    {"AuthBindEmail", "Auth.BindEmail", "Empty", Kind::unary},
    {"AuthUnbindEmail", "Empty", "Empty", Kind::unary},
    {"AuthBindPhone", "Auth.BindPhone", "Empty", Kind::unary},
    {"AuthUnbindPhone", "Empty", "Empty", Kind::unary},
    {"AuthBindAppleId", "Auth.BindApple", "Empty", Kind::unary},
    {"AuthUnbindAppleId", "Empty", "Empty", Kind::unary},
    {"AuthBindGoogleId", "Auth.BindGoogle", "Empty", Kind::unary},
    {"AuthUnbindGoogleId", "Empty", "Empty", Kind::unary},
    {"AuthGetPasskeyBindChallenge", "Auth.PasskeyDomain", "Auth.PasskeyChallenge", Kind::unary},
    {"AuthBindPasskey", "Auth.BindPasskey", "Empty", Kind::unary},
    {"AuthUnbindPasskey", "Auth.UnbindPasskey", "Empty", Kind::unary},
    {"AuthPasswordFlowInit", "Auth.PasswordFlowInitReq", "Auth.PasswordFlowInitResult", Kind::unary},
    {"AuthPasswordFlowSendCode", "Auth.PasswordFlowSendCodeReq", "Auth.Code", Kind::unary},
    {"AuthPasswordFlowVerify", "Auth.PasswordFlowVerifyReq", "Empty", Kind::unary},
    {"AuthPasswordFlowComplete", "Auth.PasswordFlowCompleteReq", "Empty", Kind::unary},
    {"AuthRequestCascadeToken", "Empty", "Auth.CascadeTicket", Kind::unary},
    {"UserGet", "Empty", "User.Info", Kind::unary},
    {"UserRename", "User.RenameReq", "Empty", Kind::unary},
    {"UserUpdateMfa", "User.UpdateMfaReq", "Empty", Kind::unary},
    {"UserUpdateZeroLog", "User.UpdateZeroLogReq", "Empty", Kind::unary},
    {"UserSetPassword", "User.SetPasswordReq", "Empty", Kind::unary},
    {"UserDelete", "Empty", "Empty", Kind::unary},
    {"DeviceList", "Empty", "Device.List", Kind::unary},
    {"DeviceUnbind", "Device.UnbindReq", "Empty", Kind::unary},
    {"DeviceRename", "Device.RenameReq", "Empty", Kind::unary},
    {"DeviceUpdateInfo", "Device.UpdateInfoReq", "Empty", Kind::unary},
    {"ClientListNetworks", "Empty", "Network.List", Kind::unary},
    {"ClientListServiceNodes", "Network.Id", "ServiceNode.List", Kind::unary},
    {"ClientConnectTunnel", "Connection.CreateReq", "Connection.Stream", Kind::serverStream},
    {"ClientReport", "Connection.ReportReq", "Empty", Kind::unary},
    {"UploadFile", "File", "File.Id", Kind::clientStream},
    {"DownloadFile", "File.DownloadReq", "File", Kind::serverStream},
    {"CreateFeedback", "Feedback.CreateReq", "Empty", Kind::unary},
    {"GetFeedbackById", "Feedback.Id", "Feedback", Kind::unary},
    {"ListFeedbacksUnderAccount", "Empty", "Feedback.List", Kind::unary},
    {"ReplyFeedback", "Feedback.CreateReq", "Empty", Kind::unary},
    {"DeleteFeedback", "Feedback.Id", "Empty", Kind::unary},
    {"GetGlobalConfiguration", "Device.Type", "GlobalConfig", Kind::unary},
    {"GetMySpace", "Empty", "Space.List", Kind::unary},
    {"InvitationPreview", "Invitation.Code", "Invitation.Preview", Kind::unary},
    {"InvitationRedeem", "Invitation.Code", "Invitation.Redeemed", Kind::unary},
    {"CampaignListActive", "Empty", "Campaign.List", Kind::unary},
};

// Builds the path under which gRPC addresses a method, for example
// "/manager.v25.client.YarvClient/Ping". The explicit std::string conversions make the
// concatenation work whether the descriptor getters return strings or string views.
std::string methodPath(const google::protobuf::MethodDescriptor& method) {
  return "/" + std::string(method.service()->full_name()) + "/" + std::string(method.name());
}

TEST(YarvClientService, MethodsMatchTheTableInDeclarationOrder) {
  // Any message from the same proto file leads to its file descriptor; Empty serves as that entry
  // point. The lookup takes the service name without its package and gives null when the file has
  // no such service.
  const auto* service =
      manager::v25::client::Empty::descriptor()->file()->FindServiceByName("YarvClient");
  // Must be fatal, because the lines below dereference the pointer.
  ASSERT_NE(service, nullptr);
  // Ties the generated service class to the literal package name that the prefix and the expected
  // paths below rely on.
  ASSERT_EQ(std::string(manager::v25::client::YarvClient::service_full_name()),
            "manager.v25.client.YarvClient");
  // The two counts are checked separately so that a failure tells which side changed. Both must
  // hold before the loop, which runs to method_count() and indexes kTable with the same i; a
  // shorter table would be read past its end. Adding a method means changing both numbers.
  ASSERT_EQ(service->method_count(), 57);
  ASSERT_EQ(std::size(kTable), 57u);
  const std::string prefix = "manager.v25.client.";
  for (int i = 0; i < service->method_count(); ++i) {
    const auto& method = *service->method(i);
    const Row& row = kTable[i];
    // Adds the row's name to any failure below. Those checks are non-fatal, so one wrong row does
    // not hide the others.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(methodPath(method), std::string("/manager.v25.client.YarvClient/") + row.name);
    EXPECT_EQ(method.input_type()->full_name(), prefix + row.request);
    EXPECT_EQ(method.output_type()->full_name(), prefix + row.response);
    // The flags are compared one by one with the kind, so a unary row requires both to be false.
    EXPECT_EQ(method.client_streaming(), row.kind == Kind::clientStream);
    EXPECT_EQ(method.server_streaming(), row.kind == Kind::serverStream);
  }
}

}  // namespace
