#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Who is on the other end of a connected Unix socket, as the kernel recorded
// it at connect time.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

// Reads SO_PEERCRED and SO_PEERGROUPS; nullopt with `*err` set on failure.
std::optional<PeerCredentials> readPeerCredentials(int fd, int* err);

// Id of a group by name, when the group exists.
std::optional<gid_t> lookupGroupId(const std::string& name);

// The group whose members may drive the tunnel service besides root.
inline constexpr const char* kTrustedGroup = "orbelan";

// True for root and for members (primary or supplementary) of `trustedGroup`.
bool isTrustedPeer(const PeerCredentials& peer, std::optional<gid_t> trustedGroup);

// isTrustedPeer against the group "orbelan" as it exists right now.
bool isTrustedPeer(const PeerCredentials& peer);

}  // namespace platform
