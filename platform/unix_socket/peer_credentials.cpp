/*
 * Asks the kernel who holds the other end of a connected Unix socket and decides whether that user
 * may go on. readPeerCredentials collects the ids from socket options, lookupGroupId turns a group
 * name into an id, and isTrustedPeer compares the two. Nothing is cached, so a changed group
 * database counts from the next lookup.
 */
#include "platform/unix_socket/peer_credentials.h"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::optional<PeerCredentials> readPeerCredentials(int fd, int* err) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    *err = errno;
    return std::nullopt;
  }
  PeerCredentials peer;
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;

  // The first call reports the needed size with ERANGE.
  socklen_t size = 0;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, nullptr, &size) != 0 && errno != ERANGE) {
    if (errno == ENOPROTOOPT) {
      return peer;  // kernel without group reporting: judged by uid and primary group
    }
    *err = errno;
    return std::nullopt;
  }
  if (size > 0) {
    // The kernel counts in bytes: with a 4-byte gid_t, a size of 12 makes room for 3 groups.
    peer.groups.resize(size / sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0) {
      *err = errno;
      return std::nullopt;
    }
    peer.groups.resize(size / sizeof(gid_t));
  }
  return peer;
}

std::optional<gid_t> lookupGroupId(const std::string& name) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  for (;;) {
    int rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 4096 up to 1 MiB; ERANGE at that size ends in nullopt instead of
    // growing further.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) {
      return std::nullopt;
    }
    return found->gr_gid;
  }
}

bool isTrustedPeer(const PeerCredentials& peer, std::optional<gid_t> trustedGroup) {
  if (peer.uid == 0) {
    return true;
  }
  if (!trustedGroup) {
    return false;
  }
  return peer.gid == *trustedGroup ||
         std::find(peer.groups.begin(), peer.groups.end(), *trustedGroup) != peer.groups.end();
}

bool isTrustedPeer(const PeerCredentials& peer) {
  // Uid 0 passes before the group is looked at, so root needs no lookup.
  return isTrustedPeer(peer, peer.uid == 0 ? std::nullopt : lookupGroupId(kTrustedGroup));
}

}  // namespace platform
