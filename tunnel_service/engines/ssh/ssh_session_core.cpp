#include "tunnel_service/engines/ssh/ssh_session_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "tunnel_service/engines/ssh/channel_io.h"
#include "tunnel_service/engines/ssh/host_key.h"
#include "tunnel_service/engines/ssh/packet_pump.h"

namespace tunnelsvc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSetupBudget = std::chrono::milliseconds(10000);
constexpr int kSetupWaitMs = 1000;
constexpr int kConnectSliceMs = 100;
constexpr int kConnectBoundMs = 4000;
constexpr int kDisconnectByApplication = 11;
constexpr int kFreeGraceMs = 1000;

void initLibraryOnce() {
  static const bool done = [] {
    libssh2_init(0);
    std::atexit([] { libssh2_exit(); });
    return true;
  }();
  (void)done;
}

int elapsedMs(Clock::time_point since) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void disconnect(LIBSSH2_SESSION* session, const char* description) {
  libssh2_session_disconnect_ex(session, kDisconnectByApplication, description, "");
}

class Libssh2ChannelIo final : public ChannelIo {
 public:
  Libssh2ChannelIo(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, int socket,
                   std::function<bool(int, bool)> wait)
      : session_(session), channel_(channel), socket_(socket), wait_(std::move(wait)) {}
  ssize_t write(const std::uint8_t* data, std::size_t size) override {
    return libssh2_channel_write_ex(channel_, 0, reinterpret_cast<const char*>(data), size);
  }
  ssize_t read(std::uint8_t* buffer, std::size_t size) override {
    return libssh2_channel_read_ex(channel_, 0, reinterpret_cast<char*>(buffer), size);
  }
  bool eof() override { return libssh2_channel_eof(channel_) == 1; }
  // A keepalive that meets a full socket stays partly sent, and the library
  // takes it up again only one interval later while refusing every other send
  // meanwhile. So it goes out only when the socket has room for it.
  int keepaliveSend() override {
    const auto now = Clock::now();
    if (now < keepaliveDue_) return 0;
    pollfd fds{socket_, POLLOUT, 0};
    if (poll(&fds, 1, 0) != 1 || !(fds.revents & POLLOUT)) return kWouldBlock;
    int next = 0;
    const int rc = libssh2_keepalive_send(session_, &next);
    if (rc == 0) keepaliveDue_ = now + std::chrono::seconds(next);
    return rc;
  }
  bool sendPending() override {
    return (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  }
  bool wait(int timeoutMs, bool outboundBlocked) override { return wait_(timeoutMs, outboundBlocked); }

 private:
  LIBSSH2_SESSION* session_;
  LIBSSH2_CHANNEL* channel_;
  int socket_;
  std::function<bool(int, bool)> wait_;
  Clock::time_point keepaliveDue_{};
};

}  // namespace

SshSessionCore::SshSessionCore() {
  initLibraryOnce();
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // A queued packet wakes the pump only when it sleeps; a busy pump finds it
  // at its next cycle without a system call on either side.
  queue_.setWakeHook([this] {
    if (pumpWaiting_.load()) wake();
  });
}

SshSessionCore::~SshSessionCore() {
  shutdown();
  queue_.setWakeHook(nullptr);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SshSessionCore::wake() {
  if (wakeFd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void SshSessionCore::drainWake() {
  if (wakeFd_ < 0) return;
  std::uint64_t value;
  [[maybe_unused]] auto n = ::read(wakeFd_, &value, sizeof value);
}

void SshSessionCore::enqueuePacket(const std::uint8_t* data, std::size_t size) { queue_.enqueue(data, size); }

std::string SshSessionCore::publicKey() {
  std::lock_guard lock(keyMutex_);
  return keys_.publicKey();
}

std::string SshSessionCore::timingSummary() const {
  std::string text;
  auto add = [&](const char* name, int value) {
    if (value < 0) return;
    if (!text.empty()) text += ' ';
    text += fmt::format("{}={}ms", name, value);
  };
  add("tcp", tcpMs_.load());
  add("kex", kexMs_.load());
  add("auth", authMs_.load());
  add("channel", channelMs_.load());
  return text;
}

bool SshSessionCore::start(SshCoreConfig config, SshCoreCallbacks callbacks) {
  stop();
  {
    std::lock_guard lock(keyMutex_);
    if (!keys_.setConfiguredKey(config.privateKey.view())) {
      config.privateKey.wipe();
      return false;
    }
    const bool haveOwn = keys_.ensureOwnKey();
    if (keys_.configuredKeyPem().empty() && !haveOwn) {
      config.privateKey.wipe();
      return false;
    }
  }
  rxBytes_.store(0);
  txBytes_.store(0);
  stop_.store(false);
  drainWake();
  // The thread authenticates with the core's key texts; its copy carries none.
  config.privateKey.wipe();
  try {
    thread_ = std::thread([this, config = std::move(config), callbacks = std::move(callbacks)]() mutable {
      runSession(std::move(config), std::move(callbacks));
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SshSessionCore::stop() {
  stop_.store(true);
  // The session thread owns its socket and closes it; waking it is enough.
  wake();
  queue_.clear();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
    thread_ = std::thread();
  }
}

void SshSessionCore::shutdown() {
  stop();
  {
    std::lock_guard lock(keyMutex_);
    keys_.wipe();
  }
  rxBytes_.store(0);
  txBytes_.store(0);
}

void SshSessionCore::closeSocket() {
  int fd = socket_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void SshSessionCore::closeSocketIfCurrent(int fd) {
  int expected = fd;
  socket_.compare_exchange_strong(expected, -1);
  ::close(fd);
}

bool SshSessionCore::waitForPump(void* session, int fd, int timeoutMs, bool outboundBlocked) {
  if (timeoutMs == 0) return !stop_.load();  // work is ready: no wait at all
  // Packets that cannot be written yet wait for the socket, not for the queue.
  if (outboundBlocked) return waitSocket(session, fd, timeoutMs, true);
  pumpWaiting_.store(true);
  // Pairs with the queue's wake hook: a packet queued before the flag was seen
  // is found here, one queued after it signals the wait.
  if (!queue_.empty()) timeoutMs = 0;
  const bool ok = waitSocket(session, fd, timeoutMs, true);
  pumpWaiting_.store(false);
  return ok;
}

bool SshSessionCore::waitSocket(void* sessionPtr, int fd, int timeoutMs, bool sendFirst) {
  if (stop_.load()) return false;
  auto* session = static_cast<LIBSSH2_SESSION*>(sessionPtr);
  const int directions = libssh2_session_block_directions(session);
  short events = 0;
  if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLRDNORM | POLLRDBAND;
  if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLWRNORM;
  // The pump makes no read while a message is partly sent: inbound data would
  // end the wait at once, again and again.
  if (sendFirst && (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)) events = POLLWRNORM;
  if (events == 0) events = POLLRDNORM | POLLRDBAND | POLLWRNORM;
  pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
  int rc;
  do {
    rc = poll(fds, 2, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc > 0 && (fds[1].revents & POLLIN)) drainWake();
  return rc >= 0 && !stop_.load();
}

int SshSessionCore::connectTcp(const SshCoreConfig& config, const SshCoreCallbacks& callbacks, std::string* error) {
  error->clear();
  const std::string port = std::to_string(config.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;

  // Candidates: the addresses the engine resolved, or a fresh lookup of the host.
  std::vector<addrinfo*> lists;
  if (config.addresses.empty()) {
    addrinfo* list = nullptr;
    int rc = getaddrinfo(config.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
      *error = fmt::format("getaddrinfo failed rc={}", rc);
      return -1;
    }
    lists.push_back(list);
  } else {
    hints.ai_flags = AI_NUMERICHOST;
    for (const auto& address : config.addresses) {
      addrinfo* list = nullptr;
      if (getaddrinfo(address.c_str(), port.c_str(), &hints, &list) == 0) lists.push_back(list);
    }
    if (lists.empty()) {
      *error = fmt::format("getaddrinfo failed rc={}", EAI_NONAME);
      return -1;
    }
  }

  int result = -1;
  bool giveUp = false;
  for (addrinfo* list : lists) {
    for (addrinfo* ai = list; ai && !giveUp && result < 0 && !stop_.load(); ai = ai->ai_next) {
      const char* label = ai->ai_family == AF_INET6 ? "ipv6" : "ipv4";
      int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        *error = fmt::format("{} socket() failed err={}", label, errno);
        continue;
      }
      if (callbacks.protectSocket && !callbacks.protectSocket(fd)) {
        *error = fmt::format("{} protectSocket rejected", label);
        ::close(fd);
        continue;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      socket_.store(fd);
      bool writable = false;
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
        writable = true;
      } else if (errno == EINPROGRESS || errno == EAGAIN) {
        int waited = 0;
        bool pollFailed = false;
        while (waited < kConnectBoundMs) {
          if (stop_.load()) break;
          const int slice = std::min(kConnectSliceMs, kConnectBoundMs - waited);
          pollfd fds[2] = {{fd, POLLWRNORM, 0}, {wakeFd_, POLLIN, 0}};
          auto before = Clock::now();
          int rc = poll(fds, 2, slice);
          if (rc < 0 && errno != EINTR) {
            pollFailed = true;
            break;
          }
          if (rc > 0 && (fds[0].revents & (POLLWRNORM | POLLERR | POLLHUP))) {
            writable = true;
            break;
          }
          if (rc > 0 && (fds[1].revents & POLLIN)) drainWake();
          waited += std::max(1, elapsedMs(before));
        }
        if (!writable) {
          if (stop_.load() && !pollFailed) {
            *error = fmt::format("{} connect aborted by stop", label);
            closeSocketIfCurrent(fd);
            giveUp = true;
          } else {
            *error = fmt::format("{} connect timed out after {}ms", label, kConnectBoundMs);
            closeSocketIfCurrent(fd);
          }
          continue;
        }
      } else {
        *error = fmt::format("{} connect() failed err={}", label, errno);
        closeSocketIfCurrent(fd);
        continue;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
        *error = fmt::format("{} getsockopt(SO_ERROR) failed err={}", label, errno);
        closeSocketIfCurrent(fd);
        continue;
      }
      if (soError != 0) {
        *error = fmt::format("{} connect refused err={}", label, soError);
        closeSocketIfCurrent(fd);
        continue;
      }
      error->clear();
      // Each frame is a whole packet of someone's traffic: send it now, not
      // when the previous one was acknowledged.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      result = fd;
    }
  }
  for (addrinfo* list : lists) freeaddrinfo(list);
  return result;
}

void SshSessionCore::runSession(SshCoreConfig config, SshCoreCallbacks callbacks) {
  auto fail = [&](const std::string& text) {
    if (callbacks.onFailure) callbacks.onFailure(text);
  };
  auto state = [&](const std::string& text) {
    if (callbacks.onState) callbacks.onState(text);
  };

  const auto started = Clock::now();
  tcpMs_.store(-1);
  kexMs_.store(-1);
  authMs_.store(-1);
  channelMs_.store(-1);

  std::string connectError;
  const int fd = connectTcp(config, callbacks, &connectError);
  if (fd < 0) {
    fail(connectError.empty() ? "SSH TCP connection failed" : "SSH TCP connection failed: " + connectError);
    return;
  }
  tcpMs_.store(elapsedMs(started));
  const auto deadline = Clock::now() + kSetupBudget;

  LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (!session) {
    closeSocket();
    fail("SSH session allocation failed");
    return;
  }
  libssh2_session_set_blocking(session, 0);
  libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, "ssh-ed25519");

  // Repeats a would-block call after socket waits until the set-up deadline.
  auto retry = [&](auto call) -> int {
    for (;;) {
      int rc = call();
      if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (remaining <= 0) return LIBSSH2_ERROR_TIMEOUT;
      if (!waitSocket(session, fd, int(std::min<long long>(kSetupWaitMs, remaining))))
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
      if (Clock::now() >= deadline) return LIBSSH2_ERROR_TIMEOUT;
    }
  };
  auto stepFailure = [&](const char* step, int code) {
    if (stop_.load()) return fmt::format("{} aborted by stop", step);
    if (code == LIBSSH2_ERROR_TIMEOUT) return fmt::format("{} timed out after {}ms", step, kSetupBudget.count());
    char* message = nullptr;
    int length = 0;
    int last = libssh2_session_last_error(session, &message, &length, 0);
    return fmt::format("{} failed: code={} {}", step, last,
                       (message && length > 0) ? std::string(message, std::size_t(length)) : "unknown error");
  };
  auto endSession = [&](const char* disconnectText, const std::string& failure) {
    if (disconnectText) disconnect(session, disconnectText);
    libssh2_session_free(session);
    closeSocket();
    fail(failure);
  };

  auto stepStart = Clock::now();
  int rc = retry([&] { return libssh2_session_handshake(session, fd); });
  if (rc != 0) return endSession(nullptr, stepFailure("SSH handshake", rc));
  kexMs_.store(elapsedMs(stepStart));

  std::size_t keyLength = 0;
  int keyType = 0;
  const char* nodeKey = libssh2_session_hostkey(session, &keyLength, &keyType);
  if (!hostKeyMatches(nodeKey, keyLength, keyType, expectedHostKeyBlob(config.hostKey)))
    return endSession("host key mismatch", "SSH host key verification failed");

  // Written only while no session thread runs, so it is read here without the mutex.
  const SecretText& key = keys_.authenticationKey();
  stepStart = Clock::now();
  rc = retry([&] {
    return libssh2_userauth_publickey_frommemory(session, config.user.data(), config.user.size(), nullptr, 0,
                                                 key.data(), key.size(), nullptr);
  });
  if (rc != 0) return endSession("authentication failed", stepFailure("SSH authentication", rc));
  authMs_.store(elapsedMs(stepStart));

  stepStart = Clock::now();
  LIBSSH2_CHANNEL* channel = nullptr;
  rc = retry([&] {
    channel = libssh2_channel_open_ex(session, "tun-l3-v2", 9, 0x200000, 0x8000, nullptr, 0);
    if (channel) return 0;
    int err = libssh2_session_last_errno(session);
    return err == LIBSSH2_ERROR_EAGAIN ? LIBSSH2_ERROR_EAGAIN : (err != 0 ? err : LIBSSH2_ERROR_CHANNEL_FAILURE);
  });
  if (!channel) return endSession("TUN channel failed", stepFailure("SSH TUN channel", rc));
  channelMs_.store(elapsedMs(stepStart));
  libssh2_keepalive_config(session, 1, 10);

  state("connected");
  fail("");

  {
    Libssh2ChannelIo io(session, channel, fd, [&](int timeoutMs, bool outboundBlocked) {
      return waitForPump(session, fd, timeoutMs, outboundBlocked);
    });
    PumpContext pump{io,      queue_,           stop_, rxBytes_, txBytes_, callbacks.onPacket, callbacks.onPacketsEnd,
                     callbacks.onState};
    runPacketPump(pump);
  }

  libssh2_channel_send_eof(channel);
  libssh2_channel_close(channel);
  libssh2_channel_free(channel);
  disconnect(session, "Orbelan SSH TUN stopped");
  // In non-blocking mode the free waits for the node to confirm the channel
  // close; give it a moment, then cut the connection so nothing is left behind.
  const auto freeDeadline = Clock::now() + std::chrono::milliseconds(kFreeGraceMs);
  while (libssh2_session_free(session) == LIBSSH2_ERROR_EAGAIN) {
    if (Clock::now() >= freeDeadline || !waitSocket(session, fd, 100)) {
      // A cut connection fails the pending close instead of leaving it waiting.
      ::shutdown(fd, SHUT_RDWR);
      for (int attempt = 0; attempt < 100 && libssh2_session_free(session) == LIBSSH2_ERROR_EAGAIN; ++attempt) {
      }
      break;
    }
  }
  closeSocket();
  state("stopped");
}

}  // namespace tunnelsvc
