/*
 * Opens a non-blocking IPv4 TCP connection and reports its outcome and readable data through Qt
 * socket notifiers. connect returns the stream at once and calls `onConnected` later from the
 * event loop; after that the owner can use watchReadable and read. The stream owns the descriptor,
 * and close stops both notifiers before releasing it.
 */
#include "platform/probe_socket/tcp_stream.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
bool toSockaddr(const QHostAddress& address, quint16 port, sockaddr_in* out) {
  bool ok = false;
  const quint32 ipv4 = address.toIPv4Address(&ok);
  if (!ok) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  out->sin_addr.s_addr = htonl(ipv4);
  return true;
}
}  // namespace

TcpStream::Started TcpStream::connect(const QHostAddress& to, quint16 port, const std::optional<TcpSource>& source,
                                      std::function<void(int error)> onConnected) {
  sockaddr_in remote{};
  if (!toSockaddr(to, port, &remote)) return {nullptr, EAFNOSUPPORT};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, errno};
  auto fail = [fd]() -> Started {
    // Saved first, since close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return {nullptr, code};
  };
  if (source) {
    if (!source->device.isEmpty()) {
      // Linux routes by destination: the device binding makes the source address stick.
      const QByteArray name = source->device.toUtf8();
      if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), static_cast<socklen_t>(name.size())) != 0)
        return fail();
    }
    sockaddr_in local{};
    // Port 0 lets the kernel choose the local port.
    if (!toSockaddr(source->address, 0, &local)) {
      ::close(fd);
      return {nullptr, EAFNOSUPPORT};
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail();
  }
  // EINPROGRESS is the usual result. An immediate success takes the same path, as the socket is
  // then writable and the notifier fires.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
    return fail();
  std::unique_ptr<TcpStream> stream(new TcpStream(fd));
  stream->writeNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  TcpStream* raw = stream.get();
  QObject::connect(raw->writeNotifier_.get(), &QSocketNotifier::activated, raw->writeNotifier_.get(),
                   [raw, onConnected] {
                     // The socket stays writable, so a notifier left enabled would keep firing.
                     raw->writeNotifier_->setEnabled(false);
                     int error = 0;
                     socklen_t len = sizeof error;
                     // Writable means the attempt has ended, not that it worked; SO_ERROR holds 0
                     // or the reason, such as ECONNREFUSED.
                     if (::getsockopt(raw->fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                     onConnected(error);
                   });
  return {std::move(stream), 0};
}

TcpStream::TcpStream(int fd) : fd_(fd) {}

TcpStream::~TcpStream() { close(); }

void TcpStream::watchReadable(std::function<void()> onReadable) {
  if (fd_ < 0) return;
  onReadable_ = onReadable;
  readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(),
                   [onReadable] { onReadable(); });
}

// Returns the byte count, 0 at the peer's end of stream, or a negative errno; -EAGAIN means
// nothing to read yet.
long TcpStream::read(char* buffer, std::size_t size) {
  if (fd_ < 0) return -EBADF;
  const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
  if (n < 0) return -errno;
  return static_cast<long>(n);
}

void TcpStream::close() {
  // close may be called from inside a notifier's own handler, so the notifiers are left for the
  // event loop to delete. They are disabled before the descriptor closes, as its number can be
  // reused.
  if (writeNotifier_) {
    writeNotifier_->setEnabled(false);
    writeNotifier_.release()->deleteLater();
  }
  if (readNotifier_) {
    readNotifier_->setEnabled(false);
    readNotifier_.release()->deleteLater();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // A reader learns of the close at once (its next read fails).
  if (auto reader = std::move(onReadable_)) {
    onReadable_ = nullptr;
    reader();
  }
}

}  // namespace platform
