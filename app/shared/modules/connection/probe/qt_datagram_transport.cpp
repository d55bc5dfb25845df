/*
 * Provides UDP sockets and host lookup on top of Qt behind the DatagramTransport interfaces.
 * bind() hands out a QtDatagramSocket that owns one QUdpSocket; listen() forwards its signals to
 * plain callbacks, and close() detaches it before deletion. Failures come back as values, with
 * code 0 where just Qt's error text is at hand.
 */
#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "app/shared/modules/connection/probe/datagram_transport.h"

namespace connection {

namespace {

class QtDatagramSocket final : public DatagramSocket {
 public:
  explicit QtDatagramSocket(std::unique_ptr<QUdpSocket> socket) : socket_(std::move(socket)) {}
  ~QtDatagramSocket() override { close(); }

  void listen(ReceiveHandler onDatagram, ErrorHandler onError) override {
    if (!socket_) return;
    QUdpSocket* raw = socket_.get();
    QObject::connect(raw, &QUdpSocket::readyRead, raw, [raw, onDatagram] {
      QPointer<QUdpSocket> alive(raw);
      // Qt does not emit readyRead again while a datagram is left unread, so the loop takes all
      // that are waiting. A handler may close the socket in between, which ends BoundState and
      // with it the loop.
      while (alive && raw->state() == QAbstractSocket::BoundState && raw->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = raw->receiveDatagram();
        onDatagram(datagram.data(), datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
      }
    });
    QObject::connect(raw, &QUdpSocket::errorOccurred, raw, [raw, onError](QAbstractSocket::SocketError) {
      onError(SocketError{0, raw->errorString()});
    });
  }

  SendResult sendTo(const QByteArray& data, const QHostAddress& to, quint16 port) override {
    if (!socket_) return {-1, SocketError{EBADF, QStringLiteral("socket closed")}};
    const qint64 written = socket_->writeDatagram(data, to, port);
    if (written < 0) return {-1, SocketError{0, socket_->errorString()}};
    return {written, std::nullopt};
  }

  std::optional<SocketError> bindToInterface(int interfaceIndex) override {
    if (!socket_) return SocketError{EBADF, QStringLiteral("socket closed")};
    // Linux's form of the unicast-interface option: index in network byte order.
    const uint32_t value = htonl(static_cast<uint32_t>(interfaceIndex));
    if (::setsockopt(static_cast<int>(socket_->socketDescriptor()), IPPROTO_IP, IP_UNICAST_IF, &value,
                     sizeof value) != 0) {
      // Copied at once, since later library calls may change errno.
      const int code = errno;
      return SocketError{code, QString::fromUtf8(std::strerror(code))};
    }
    return std::nullopt;
  }

  void close() override {
    if (!socket_) return;
    // QObject::disconnect() drops the signal connections, so closing raises no further callbacks.
    // close() can itself be called from such a callback, which is why the QUdpSocket is deleted
    // later by the event loop and not while it is still emitting.
    socket_->disconnect();
    socket_->close();
    socket_.release()->deleteLater();
  }

 private:
  std::unique_ptr<QUdpSocket> socket_;
};

class QtDatagramTransport final : public DatagramTransport {
 public:
  void resolve(const QString& host, std::function<void(ResolveResult)> done) override {
    QHostAddress numeric;
    // A numeric address is answered before resolve() returns, a name later from the event loop, so
    // callers must cope with both orders.
    if (numeric.setAddress(host)) {
      done(ResolveResult{{numeric}, std::nullopt});
      return;
    }
    QHostInfo::lookupHost(host, QCoreApplication::instance(), [done](const QHostInfo& info) {
      if (info.error() != QHostInfo::NoError) {
        done(ResolveResult{{}, info.errorString()});
        return;
      }
      done(ResolveResult{std::vector<QHostAddress>(info.addresses().begin(), info.addresses().end()),
                         std::nullopt});
    });
  }

  BindResult bind(QAbstractSocket::NetworkLayerProtocol family) override {
    auto socket = std::make_unique<QUdpSocket>();
    // Families other than IPv6 get the IPv4 wildcard address. Port 0 below lets the system choose
    // a free port.
    const QHostAddress any = family == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                      : QHostAddress(QHostAddress::AnyIPv4);
    if (!socket->bind(any, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
      return {nullptr, SocketError{0, socket->errorString()}};
    }
    return {std::make_unique<QtDatagramSocket>(std::move(socket)), {}};
  }
};

}  // namespace

DatagramTransport& qtDatagramTransport() {
  static QtDatagramTransport transport;
  return transport;
}

}  // namespace connection
