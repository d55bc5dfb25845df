// The demo manager's world as the client meets it: sign-in with the fixed code,
// the account, its networks and nodes, and the online configuration of a connect
// that lets the client's own key in at the node. The program refuses a taken port.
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
#include <fstream>
#include <mutex>

#include "app/shared/generated/manager_client.grpc.pb.h"
#include "tests/tunnel_service/service/service_process.h"

namespace {

namespace pb = manager::v25::client;
using namespace std::chrono_literals;

const std::string kWgKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kClientWgKey = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=";
const std::string kHostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const std::string kClientSshKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBx1tyH1oRLvPtZgvlm7mD7PVjpd2YnT0/SGyAB5gsM1";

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
    demo::install(*manager, *book, nodes, gate);
    ASSERT_TRUE(manager->start(&error)) << error;
    stub = pb::YarvClient::NewStub(manager->channel());
  }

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

TEST_F(DemoWorld, TheDemoAccountSignsInWithTheFixedCodeOnly) {
  grpc::Status status;
  EXPECT_TRUE(signIn(demo::kAccountEmail, "000000", &status).empty());
  EXPECT_EQ(codeOf(status), "shared.auth.verification.code_invalid");
  EXPECT_TRUE(signIn("someone@example.com", demo::kSignInCode, &status).empty()) << "no self-registration";
  EXPECT_FALSE(signIn("Demo@Orbelan.test", demo::kSignInCode).empty());
  EXPECT_FALSE(signIn(demo::kAccountEmail, demo::kSignInCode).empty()) << "the code does not wear out";

  pb::GlobalConfig global;
  ASSERT_TRUE(stub->GetGlobalConfiguration(context().get(), pb::Device::Type(), &global).ok());
  ASSERT_EQ(global.loginmethods().methods_size(), 1);
  EXPECT_EQ(global.loginmethods().methods(0), pb::Auth::CREDENTIAL_EMAIL_CODE);
}

TEST_F(DemoWorld, ASignedInClientSeesTwoNetworksWithOneNodeEach) {
  const std::string token = signIn(demo::kAccountEmail, demo::kSignInCode);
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
  const std::string token = signIn(demo::kAccountEmail, demo::kSignInCode);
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

  // With the port free it serves until SIGTERM, then ends with 0.
  testsupport::ServiceProcess program(DEMO_MANAGER_PATH, {"--nodes", good, "--port", port}, {});
  EXPECT_TRUE(program.waitForOutput("demo manager: listening on 127.0.0.1:" + port, 20s)) << program.output();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitExit(20s), 0) << program.output();
  std::filesystem::remove_all(dir);
}

}  // namespace
