/*
 * Checks who is accepted over a Unix socket. A table of hand-built credentials goes through
 * isTrustedPeer, and a real socketpair shows readPeerCredentials returning the ids the kernel
 * recorded.
 */
#include "platform/unix_socket/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/unix_socket/unique_fd.h"

namespace platform {
namespace {

TEST(PeerCredentials, RootOrMembersOfTheTrustedGroupOnly) {
  const gid_t group = 1500;
  struct Case {
    const char* name;
    PeerCredentials peer;
    std::optional<gid_t> trusted;
    bool allowed;
  };
  // Each peer lists pid, uid, gid and supplementary groups. In the last case the peer is in group
  // 1500, yet without a trusted group only uid 0 passes.
  const Case cases[] = {
      {"root", {1, 0, 0, {}}, std::nullopt, true},
      {"primary group", {1, 1000, group, {}}, group, true},
      {"supplementary group", {1, 1000, 1000, {27, group}}, group, true},
      {"other groups", {1, 1000, 1000, {27, 100}}, group, false},
      {"group does not exist", {1, 1000, 1000, {group}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrustedPeer(c.peer, c.trusted), c.allowed) << c.name;
  }
}

TEST(PeerCredentials, KernelRecordOfTheOtherEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd a(fds[0]), b(fds[1]);
  int err = 0;
  auto peer = readPeerCredentials(a.get(), &err);
  ASSERT_TRUE(peer) << err;
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->gid, ::getgid());
}

}  // namespace
}  // namespace platform
