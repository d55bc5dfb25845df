#pragma once

// The demo manager's world: one account that signs in by e-mail with a fixed code,
// two networks with one node each (WireGuard and SSH), and the answers the client
// needs on its main road. The node side (namespace, keys, endpoints) comes from the
// file the demo's node script writes.

#include <functional>
#include <optional>
#include <string>

#include "tests/support/test_manager/sign_in_book.h"
#include "tests/support/test_manager/test_manager.h"

namespace demo {

inline constexpr const char* kAccountEmail = "demo@orbelan.test";
inline constexpr const char* kSignInCode = "246810";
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

// Scripts `manager` (which must check sessions) and fills `book` with the demo account.
void install(testmanager::TestManager& manager, testmanager::SignInBook& book, const NodeSide& nodes,
             NodeGate gate);

// A WireGuard key as wg prints it (44 characters of Base64 for 32 bytes), and an
// OpenSSH Ed25519 public key line ("ssh-ed25519 <base64>").
bool isWireGuardKey(const std::string& text);
bool isSshEd25519Key(const std::string& text);

}  // namespace demo
