/*
 * Exercises readExact and writeAll on connected, non-blocking socket pairs: a transfer larger than
 * the socket buffer, a stop during a blocked call, and a closed peer. Both functions return 0 or
 * an errno value, and a StopSignal's descriptor is what lets another thread end their wait.
 */
#include "platform/unix_socket/stream_io.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unix_socket/stop_signal.h"
#include "platform/unix_socket/unique_fd.h"

namespace platform {
namespace {

struct Pair {
  UniqueFd a, b;
  // Non-blocking ends make a full or empty buffer come back as EAGAIN, so the functions under test
  // have to wait for readiness themselves.
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

TEST(StreamIo, LargeWriteArrivesWholeAcrossPartsWhileThePeerReadsSlowly) {
  Pair p;
  StopSignal stop;
  ASSERT_EQ(stop.create(), 0);
  std::vector<unsigned char> head = {1, 2, 3, 4};
  std::vector<unsigned char> body(3 * 1024 * 1024);
  // The pattern repeats only every 256 bytes, so a lost or doubled piece of another length shifts
  // the data and fails the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> received(head.size() + body.size());
  std::thread reader([&] { EXPECT_EQ(readExact(p.b.get(), received.data(), received.size(), stop.fd()), 0); });
  iovec parts[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
  EXPECT_EQ(writeAll(p.a.get(), parts, 2, stop.fd()), 0);
  reader.join();
  EXPECT_TRUE(std::equal(head.begin(), head.end(), received.begin()));
  EXPECT_TRUE(std::equal(body.begin(), body.end(), received.begin() + 4));
}

TEST(StreamIo, StopEndsABlockedReadAndABlockedWrite) {
  Pair p, q;
  StopSignal stop;
  ASSERT_EQ(stop.create(), 0);
  std::vector<unsigned char> big(8 * 1024 * 1024, 1);
  int readResult = -1, writeResult = -1;
  std::thread reader([&] {
    unsigned char b[4];
    readResult = readExact(p.a.get(), b, sizeof b, stop.fd());
  });
  std::thread writer([&] {
    iovec part{big.data(), big.size()};
    writeResult = writeAll(q.a.get(), &part, 1, stop.fd());  // nobody reads: blocks
  });
  // Gives both threads time to reach their wait, so that the stop interrupts calls already
  // blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.fire();
  reader.join();
  writer.join();
  EXPECT_EQ(readResult, ECANCELED);
  EXPECT_EQ(writeResult, ECANCELED);
  EXPECT_TRUE(stop.fired());
}

TEST(StreamIo, PeerThatClosesIsReported) {
  Pair p;
  unsigned char b[4];
  p.b.reset();
  // Here -1 stands in place of a stop descriptor.
  EXPECT_EQ(readExact(p.a.get(), b, sizeof b, -1), ECONNRESET);
  iovec part{b, sizeof b};
  EXPECT_EQ(writeAll(p.a.get(), &part, 1, -1), EPIPE);  // and no SIGPIPE
}

}  // namespace
}  // namespace platform
