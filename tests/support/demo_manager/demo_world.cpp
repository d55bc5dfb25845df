/*
 * Supplies what the demo manager is built from: it parses the node file, draws the run's secrets,
 * formats them for the account file and registers the configuration, network, node and connection
 * replies. install runs installAccount and installContent first, then adds its own handlers. The
 * NodeSide from parseNodeSide feeds both the lists and the connection answer, so the client finds
 * matching addresses in each. Connecting goes through connectFrame, which checks the client's key,
 * asks the gate to admit it and then answers with a stream that stays open.
 */
#include "tests/support/demo_manager/demo_world.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include <openssl/rand.h>

#include "app/shared/generated/manager_client.pb.h"
#include "tests/support/demo_manager/demo_account.h"
#include "tests/support/demo_manager/demo_content.h"

namespace demo {

namespace pb = manager::v25::client;
using testmanager::RecordedCall;
using testmanager::Reply;
using testmanager::StreamStep;

namespace {

constexpr const char* kUserGroup = "demo";
constexpr std::chrono::seconds kStatsEvery{5};

bool isBase64(const std::string& text) {
  // Looks at the characters only; isWireGuardKey and isSshEd25519Key add the length.
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return false;
  }
  return !text.empty();
}

std::optional<int> port(const std::string& text) {
  // At most five digits reach stoi, so it cannot overflow or throw. "00080" gives 80, while "0",
  // "70000" and "+80" give nothing.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int value = std::stoi(text);
  return value >= 1 && value <= 65535 ? std::optional<int>(value) : std::nullopt;
}

pb::Network::Info network(const char* id, const std::string& name, const char* tunnelType, const std::string& cidr) {
  pb::Network::Info info;
  info.set_id(id);
  info.set_name(name);
  info.set_tunneltype(tunnelType);
  info.add_proxycidrs(cidr);
  // Matches install, which lists a single service node for each network.
  info.set_availablenodecount(1);
  info.set_spaceid(kSpaceId);
  info.set_spacename(kSpaceName);
  info.set_spacetype("personal");
  info.set_spacecreator(kAccountId);
  info.set_usergroup(kUserGroup);
  info.set_usergroupname("Demo");
  return info;
}

pb::ServiceNode::Info node(const char* id, const std::string& name, const NodeSide& nodes, int probePort,
                           const char* protocol) {
  pb::ServiceNode::Info info;
  info.set_id(id);
  info.set_name(name);
  info.set_publicip(nodes.nodeIp);
  info.set_probeport(probePort);
  info.add_probeports(probePort);
  info.set_probeprotocol(protocol);
  return info;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Reply connectFrame(const pb::Connection::CreateReq& request, const NodeSide& nodes, const NodeGate& gate) {
  pb::Connection::Stream frame;
  frame.set_action(pb::Connection::Stream::ACTION_CONNECT);
  frame.set_timestamp(nowMs());
  auto* config = frame.mutable_onlineconfig();
  config->set_networkid(request.networkid());
  config->set_probeport(nodes.probePort);
  if (request.networkid() == kWireGuardNetworkId) {
    // The form of the key is checked before the gate is asked, so the gate sees only keys of the
    // right shape. The SSH branch keeps the same order.
    if (!isWireGuardKey(request.wgpublickey()))
      return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.connection.public_key_invalid");
    // An unset callback counts as a refusal and is not called.
    if (!gate.admitWireGuard || !gate.admitWireGuard(request.wgpublickey()))
      return Reply::error(grpc::StatusCode::UNAVAILABLE, "shared.connection.node_unavailable");
    config->set_serviceendpoint(nodes.nodeIp + ":" + std::to_string(nodes.wgPort));
    config->set_tunnelprovider("wireguard");
    config->add_proxycidrs(nodes.wgCidr);
    config->set_servicenodeid(kWireGuardNodeId);
    auto* wg = config->mutable_wireguard();
    wg->set_servicepublickey(nodes.wgPublicKey);
    wg->set_servicevirtualip(nodes.wgServiceIp);
    wg->set_clientvirtualip(nodes.wgClientIp);
  } else if (request.networkid() == kSshNetworkId) {
    if (!isSshEd25519Key(request.sshpublickey()))
      return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.connection.public_key_invalid");
    if (!gate.admitSsh || !gate.admitSsh(request.sshpublickey()))
      return Reply::error(grpc::StatusCode::UNAVAILABLE, "shared.connection.node_unavailable");
    config->set_serviceendpoint(nodes.nodeIp + ":" + std::to_string(nodes.sshPort));
    config->set_tunnelprovider("ssh");
    config->add_proxycidrs(nodes.sshCidr);
    config->set_servicenodeid(kSshNodeId);
    auto* ssh = config->mutable_ssh();
    ssh->set_servicevirtualip(nodes.sshServiceIp);
    ssh->set_clientvirtualip(nodes.sshClientIp);
    ssh->set_servicepublickey(nodes.sshHostKey);
  } else {
    return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.network.not_found");
  }
  // The stream stays open, as a manager's does, until the client ends it, with a
  // traffic report every few seconds so the client's idle watchdog stays quiet.
  std::vector<StreamStep> steps = {StreamStep::frame(frame)};
  pb::Connection::Stream stats;
  stats.set_action(pb::Connection::Stream::ACTION_UPDATE_STATS);
  stats.mutable_trafficstats()->set_trafficused(0);
  // 12 hours at one report per 5 seconds make 8640 reports, each a wait and a frame. They are all
  // queued now: 17281 steps with the connect frame.
  const int reports = int(std::chrono::hours(12) / kStatsEvery);
  for (int i = 0; i < reports; ++i) {
    steps.push_back(StreamStep::wait(kStatsEvery));
    steps.push_back(StreamStep::frame(stats));
  }
  return Reply::stream(std::move(steps), Reply::hang());
}

}  // namespace

// 32 key bytes make 44 Base64 characters, the last of them padding. This checks the shape without
// decoding the key.
bool isWireGuardKey(const std::string& text) { return text.size() == 44 && text[43] == '=' && isBase64(text); }

bool isSshEd25519Key(const std::string& text) {
  const std::string prefix = "ssh-ed25519 ";
  // On text shorter than the prefix, compare reports a mismatch, so substr below never starts past
  // the end.
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string body = text.substr(prefix.size());
  // The encoded key blob is 4 + 11 + 4 + 32 = 51 bytes, which is 68 Base64 characters without
  // padding. A comment after the key makes the body longer, so such a line is refused.
  return body.size() == 68 && isBase64(body);
}

std::optional<NodeSide> parseNodeSide(const std::string& text, std::string* error) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a Base64 value keeps its own trailing '='. Values are not
    // trimmed, and a repeated key keeps its last value.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  NodeSide n;
  auto take = [&](const char* key, std::string& out) {
    // Indexing the map adds an empty value for an absent key, so absent and empty are treated
    // alike.
    out = values[key];
    return !out.empty();
  };
  auto takePort = [&](const char* key, int& out) {
    auto p = port(values[key]);
    if (p) out = *p;
    return p.has_value();
  };
  const char* missing = nullptr;
  // The chain stops at the first bad value, which is the one named in error. The rest of n is then
  // unfilled, and n is not returned.
  if (!take("node_ip", n.nodeIp)) missing = "node_ip";
  else if (!takePort("probe_port", n.probePort)) missing = "probe_port";
  else if (!take("wg_public_key", n.wgPublicKey) || !isWireGuardKey(n.wgPublicKey)) missing = "wg_public_key";
  else if (!takePort("wg_port", n.wgPort)) missing = "wg_port";
  else if (!take("wg_service_ip", n.wgServiceIp)) missing = "wg_service_ip";
  else if (!take("wg_client_ip", n.wgClientIp)) missing = "wg_client_ip";
  else if (!take("wg_cidr", n.wgCidr)) missing = "wg_cidr";
  else if (!take("ssh_host_key", n.sshHostKey) || !isSshEd25519Key(n.sshHostKey)) missing = "ssh_host_key";
  else if (!takePort("ssh_port", n.sshPort)) missing = "ssh_port";
  else if (!take("ssh_service_ip", n.sshServiceIp)) missing = "ssh_service_ip";
  else if (!take("ssh_client_ip", n.sshClientIp)) missing = "ssh_client_ip";
  else if (!take("ssh_cidr", n.sshCidr)) missing = "ssh_cidr";
  // These three may be absent; they then stay empty and raise no error here.
  n.netns = values["namespace"];
  n.wgInterface = values["wg_interface"];
  n.sshClientKeyFile = values["ssh_client_key_file"];
  if (missing != nullptr) {
    if (error) *error = std::string("missing or bad value: ") + missing;
    return std::nullopt;
  }
  return n;
}

namespace {

// `length` characters of `alphabet`, drawn without bias.
std::string randomText(const std::string& alphabet, size_t length) {
  // The alphabet must hold 1 to 256 characters: zero would divide by zero below, and more than 256
  // would reject each byte and loop forever.
  std::string text;
  while (text.size() < length) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) std::abort();  // no randomness: no secrets to hand out
    // Bytes past the largest multiple of the alphabet's size are drawn again. With 10 digits, 256
    // % 10 = 6, so 250 to 255 are dropped and each digit keeps 25 byte values; with 32 letters
    // nothing is dropped.
    if (byte < 256 - 256 % alphabet.size()) text += alphabet[byte % alphabet.size()];
  }
  return text;
}

}  // namespace

Secrets makeSecrets() {
  Secrets secrets;
  secrets.signInCode = randomText("0123456789", 6);
  // Letters and digits that read unambiguously, and a dash: the password rule takes them.
  secrets.password = "Demo-" + randomText("abcdefghjkmnpqrstuvwxyz23456789", 10);
  // The Base32 alphabet, at 5 bits a character: 32 characters hold 160 bits.
  secrets.totpSecret = randomText("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 32);
  secrets.inviteCode = randomText("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789", 16);
  return secrets;
}

std::string inviteLink(const std::string& managerAddress, const std::string& code) {
  // A code from makeSecrets holds letters and digits only, so it needs no escaping in the link.
  return "orbelan://invite?v=2&code=" + code + "&manager=" + managerAddress;
}

std::string accountFile(const Secrets& secrets, const std::string& managerAddress) {
  // One key=value pair per line. The '+' of the phone number is added here, ahead of the country
  // code.
  return std::string("email=") + kAccountEmail + "\ncode=" + secrets.signInCode + "\npassword=" + secrets.password +
         "\nusername=" + kUsername + "\nphone=+" + kPhoneCountryCode + " " + kPhoneNumber +
         "\ntotp_secret=" + secrets.totpSecret + "\ninvite_link=" + inviteLink(managerAddress, secrets.inviteCode) +
         "\n";
}

void install(testmanager::TestManager& manager, testmanager::SignInBook& book, const NodeSide& nodes,
             NodeGate gate, const Secrets& secrets) {
  installAccount(manager, book, secrets);
  installContent(manager, secrets);

  pb::GlobalConfig global;
  // Tells the client what installAccount sets in the book with setSelfRegistration(false); the two
  // have to change together.
  global.mutable_loginmethods()->set_selfregistration(false);
  for (auto method : {pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_EMAIL_PASSWORD,
                      pb::Auth::CREDENTIAL_PHONE_CODE, pb::Auth::CREDENTIAL_PHONE_PASSWORD,
                      pb::Auth::CREDENTIAL_USERNAME_PASSWORD}) {
    global.mutable_loginmethods()->add_methods(method);
  }
  global.mutable_feedbackconfig()->set_enabled(true);
  global.mutable_fileconfig()->set_maxfilesize(5 * 1024 * 1024);
  for (const char* extension : {"png", "jpg", "jpeg"}) global.mutable_fileconfig()->add_supportedfileextensions(extension);
  manager.on("GetGlobalConfiguration").reply(Reply::answer(global));

  pb::Network::List networks;
  *networks.add_network() = network(kWireGuardNetworkId, "Demo WireGuard", "wireguard", nodes.wgCidr);
  *networks.add_network() = network(kSshNetworkId, "Demo SSH", "ssh", nodes.sshCidr);
  manager.on("ClientListNetworks").reply(Reply::answer(networks));

  pb::ServiceNode::List wgNodes, sshNodes;
  *wgNodes.add_servicenodes() = node(kWireGuardNodeId, "WireGuard node", nodes, nodes.probePort, "udp");
  *sshNodes.add_servicenodes() = node(kSshNodeId, "SSH node", nodes, nodes.sshPort, "tcp");
  // Both lists are built once and copied into the handler, which only picks one by network id.
  manager.on("ClientListServiceNodes").handle([wgNodes, sshNodes](const RecordedCall& call) {
    const std::string id = call.request<pb::Network::Id>().id();
    if (id == kWireGuardNetworkId) return Reply::answer(wgNodes);
    if (id == kSshNetworkId) return Reply::answer(sshNodes);
    return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.network.not_found");
  });

  // nodes and gate are captured by value, because the handler runs after install has returned and
  // the caller's objects may be gone by then.
  manager.on("ClientConnectTunnel").handle([nodes, gate](const RecordedCall& call) {
    return connectFrame(call.request<pb::Connection::CreateReq>(), nodes, gate);
  });
}

}  // namespace demo
