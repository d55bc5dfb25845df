/*
 * Keeps the latest WireGuard messages seen in one network namespace and prints them as text. A
 * thread enters the namespace, opens a packet socket and passes each IPv4 packet to record, which
 * picks out UDP on the chosen port and stores the decoded header in a ring. The ring is shared
 * with dump, which may be called while recording goes on, so both take the mutex. The destructor
 * ends the thread before closing its socket.
 */
#include "tests/tunnel_service/engines/wireguard/wireguard_wire_recorder.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>

#include <fmt/format.h>

namespace tunnelsvc::testing {
namespace {

std::uint32_t le32(const unsigned char* p) {
  // Built byte by byte, so host byte order and alignment do not matter: 04 00 00 00 gives 4.
  // Widening before the shift keeps a high top byte out of a signed int's sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

// The address is taken in network order, as inet_ntop wants it, but the port in host order.
std::string address(std::uint32_t networkOrder, std::uint16_t port) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &networkOrder, text, sizeof text);
  return fmt::format("{}:{}", text, port);
}

const char* typeName(std::uint32_t type) {
  switch (type) {
    case 1: return "initiation";
    case 2: return "response";
    case 3: return "cookie";
    case 4: return "data";
    default: return "other";
  }
}

}  // namespace

WireGuardWireRecorder::WireGuardWireRecorder(const testsupport::TestNetns& ns, std::uint16_t port, std::size_t keep)
    : nsName_(ns.name()), port_(port), keep_(keep) {
  ring_.reserve(keep_);
  // The constructor waits on this promise, so each path in the thread has to set a value. Once the
  // socket is open, packets queue on it even before run first polls.
  std::promise<int> opened;
  auto socketReady = opened.get_future();
  // The thread stays in the namespace, so that it also names that namespace's links.
  thread_ = std::thread([this, nsFd = ns.fd(), &opened] {
    // Moves only the calling thread, so the code that constructs the recorder stays in its own
    // namespace.
    if (setns(nsFd, CLONE_NEWNET) != 0) {
      opened.set_value(-1);
      return;
    }
    // ETH_P_ALL: a socket for one protocol sees only what comes in.
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    opened.set_value(fd);
    if (fd >= 0) run(fd);
  });
  // Holds -1 if the namespace or the socket could not be opened; the thread then ends at once and
  // dump prints just its heading.
  fd_ = socketReady.get();
}

WireGuardWireRecorder::~WireGuardWireRecorder() {
  stop_ = true;
  // The poll in run times out after 100 ms, which bounds the wait for stop_ to be noticed. Joining
  // first means the descriptor is not closed while run still uses it.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void WireGuardWireRecorder::run(int fd) {
  unsigned char packet[2048];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    // SOCK_DGRAM strips the link-layer header, so the buffer starts at the IP header. MSG_DONTWAIT
    // keeps the thread from blocking here, where it could not see stop_.
    const ssize_t n = recvfrom(fd, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n > 0 && from.sll_protocol == htons(ETH_P_IP)) record(packet, std::size_t(n), from.sll_ifindex, from.sll_pkttype == PACKET_OUTGOING);
  }
}

void WireGuardWireRecorder::record(const unsigned char* ip, std::size_t length, int ifIndex, bool outgoing) {
  if (length < 20 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP) return;
  // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and IP
  // options make it larger.
  const std::size_t ipHeader = std::size_t(ip[0] & 0x0F) * 4;
  // Room for the 8-byte UDP header and the 4-byte type word, which is read below without another
  // check.
  if (length < ipHeader + 8 + 4) return;
  const unsigned char* udp = ip + ipHeader;
  Entry e;
  e.srcPort = std::uint16_t(udp[0] << 8 | udp[1]);
  e.dstPort = std::uint16_t(udp[2] << 8 | udp[3]);
  if (e.srcPort != port_ && e.dstPort != port_) return;
  const unsigned char* wg = udp + 8;
  const std::size_t wgLength = length - ipHeader - 8;
  e.at = std::chrono::system_clock::now();
  // The name lookup fails if the interface has gone by now; index 7 is then shown as "if7".
  if (!if_indextoname(unsigned(ifIndex), e.link)) std::snprintf(e.link, sizeof e.link, "if%d", ifIndex);
  e.outgoing = outgoing;
  std::memcpy(&e.src, ip + 12, 4);
  std::memcpy(&e.dst, ip + 16, 4);
  e.length = wgLength;
  e.type = le32(wg);
  if (e.type == 1 && wgLength >= 8) e.sender = le32(wg + 4);
  if (e.type == 2 && wgLength >= 12) {
    e.sender = le32(wg + 4);
    e.receiver = le32(wg + 8);
  }
  // These two kinds carry only the receiver's index, at the offset where the handshake messages
  // have the sender's.
  if ((e.type == 3 || e.type == 4) && wgLength >= 8) e.receiver = le32(wg + 4);
  if (e.type == 4 && wgLength >= 16) e.counter = le64(wg + 8);
  std::lock_guard lock(mutex_);
  if (ring_.size() < keep_) {
    ring_.push_back(e);
  } else {
    // In a full ring next_ is the oldest slot. With keep_ 3 and A, B, C stored, D replaces A in
    // slot 0 and next_ becomes 1.
    ring_[next_] = e;
    next_ = (next_ + 1) % keep_;
  }
}

std::string WireGuardWireRecorder::dump() const {
  std::lock_guard lock(mutex_);
  std::string out = fmt::format("--- WireGuard messages seen in {}\n", nsName_);
  for (std::size_t i = 0; i < ring_.size(); ++i) {
    // Starting at next_ lists the oldest entry first: in that example slots 1, 2, 0, so B, C, D.
    // An empty ring never gets here, so the remainder is never taken by zero.
    const Entry& e = ring_[(next_ + i) % ring_.size()];
    const auto sinceEpoch = e.at.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    // Only the part below a second remains: 12.000345 s gives 345, padded to six digits when
    // printed.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() % 1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    out += fmt::format("{:02}:{:02}:{:02}.{:06} {} {} {} > {} {} len={}", utc.tm_hour, utc.tm_min, utc.tm_sec,
                       micros, e.link, e.outgoing ? "out" : "in ", address(e.src, e.srcPort),
                       address(e.dst, e.dstPort), typeName(e.type), e.length);
    // Indexes are printed in the same hex form on each line, so a response's receiver can be
    // matched with the sender of the initiation it answers.
    if (e.type == 1) out += fmt::format(" sender={:08x}", e.sender);
    if (e.type == 2) out += fmt::format(" sender={:08x} receiver={:08x}", e.sender, e.receiver);
    if (e.type == 3) out += fmt::format(" receiver={:08x}", e.receiver);
    if (e.type == 4) out += fmt::format(" receiver={:08x} counter={}", e.receiver, e.counter);
    out += "\n";
  }
  return out;
}

}  // namespace tunnelsvc::testing
