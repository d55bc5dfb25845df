#pragma once

// The demo manager's world: one account that opens every screen the manager can turn
// on (code and password sign-in by e-mail, phone or user name, its security settings,
// two devices, a notice, a space, feedback and an invitation), two networks with one
// node each (WireGuard and SSH), and the answers the client needs on its main road.
// The node side (namespace, keys, endpoints) comes from the file the demo's node
// script writes.

#include <functional>
#include <optional>
#include <string>

#include "tests/support/test_manager/sign_in_book.h"
#include "tests/support/test_manager/test_manager.h"

namespace demo {

inline constexpr const char* kAccountEmail = "demo@orbelan.test";
inline constexpr const char* kAccountId = "acct-demo";
inline constexpr const char* kUsername = "demo";
// The example number of the numbering plan, so the phone field takes it.
inline constexpr const char* kPhoneCountryCode = "1";
inline constexpr const char* kPhoneNumber = "2015550123";
inline constexpr const char* kTotpIssuer = "Orbelan";
inline constexpr const char* kWireGuardNetworkId = "net-demo-wireguard";
inline constexpr const char* kSshNetworkId = "net-demo-ssh";
inline constexpr const char* kWireGuardNodeId = "node-demo-wireguard";
inline constexpr const char* kSshNodeId = "node-demo-ssh";

// What the node script set up, read from its "key=value" lines.
struct NodeSide {
  std::string nodeIp;  // the nodes' address on the demo link
  int probePort = 0;   // UDP echo, on the link and on both tunnel addresses
  std::string wgPublicKey;
  int wgPort = 0;
  std::string wgServiceIp, wgClientIp, wgCidr;
  std::string sshHostKey;  // "ssh-ed25519 <base64>"
  int sshPort = 0;
  std::string sshServiceIp, sshClientIp, sshCidr;
  // Where the gate reaches the nodes (optional in the file).
  std::string netns, wgInterface, sshClientKeyFile;
};

std::optional<NodeSide> parseNodeSide(const std::string& text, std::string* error);

// What the manager does to a node when a client connects: let the client's key in.
// False when the node could not be told (the connect is refused).
struct NodeGate {
  std::function<bool(const std::string& wgPublicKey)> admitWireGuard;
  std::function<bool(const std::string& sshPublicKey)> admitSsh;
};

// What one run of the demo hands its user, made fresh at each start.
struct Secrets {
  std::string signInCode;  // six digits: every code the demo "sends"
  std::string password;    // password sign-in, by e-mail, phone or user name
  std::string totpSecret;  // Base32: the authenticator the account security screen sets up
  std::string inviteCode;  // the code of the invitation link
};
Secrets makeSecrets();  // random, from OpenSSL
// "orbelan://invite?v=2&code=...&manager=HOST:PORT".
std::string inviteLink(const std::string& managerAddress, const std::string& code);
// The account file the demo manager writes for its runner: "key=value" lines with
// email, code, password, username, phone, totp_secret and invite_link.
std::string accountFile(const Secrets& secrets, const std::string& managerAddress);

// Scripts `manager` (which must check sessions) and fills `book` with the demo account.
void install(testmanager::TestManager& manager, testmanager::SignInBook& book, const NodeSide& nodes,
             NodeGate gate, const Secrets& secrets);

// A WireGuard key as wg prints it (44 characters of Base64 for 32 bytes), and an
// OpenSSH Ed25519 public key line ("ssh-ed25519 <base64>").
bool isWireGuardKey(const std::string& text);
bool isSshEd25519Key(const std::string& text);

}  // namespace demo
