// The seam between the probes and UDP: name lookup, binding, sending with the
// count of bytes written, receiving and socket errors. The Qt implementation is
// used in production; tests put a scripted fake in its place.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace connection {

struct SocketError {
  int code = 0;  // operating-system error code, 0 when there is none
  QString text;
};

struct SendResult {
  qint64 written = -1;
  std::optional<SocketError> error;
};

class DatagramSocket {
 public:
  using ReceiveHandler = std::function<void(const QByteArray& data, const QHostAddress& from, quint16 port)>;
  using ErrorHandler = std::function<void(const SocketError& error)>;

  virtual ~DatagramSocket() = default;
  // Handlers run on the loop; closing the socket inside one is allowed.
  virtual void listen(ReceiveHandler onDatagram, ErrorHandler onError) = 0;
  virtual SendResult sendTo(const QByteArray& data, const QHostAddress& to, quint16 port) = 0;
  // Makes datagrams leave through the interface with this index.
  virtual std::optional<SocketError> bindToInterface(int interfaceIndex) = 0;
  virtual void close() = 0;
};

struct ResolveResult {
  std::vector<QHostAddress> addresses;
  std::optional<QString> error;
};

struct BindResult {
  std::unique_ptr<DatagramSocket> socket;
  SocketError error;  // when socket is null
};

class DatagramTransport {
 public:
  virtual ~DatagramTransport() = default;
  // Calls `done` later or at once; a numeric host resolves to itself.
  virtual void resolve(const QString& host, std::function<void(ResolveResult)> done) = 0;
  // Binds to the any-address of `family` on an ephemeral port, address reuse on.
  virtual BindResult bind(QAbstractSocket::NetworkLayerProtocol family) = 0;
};

// The process-wide Qt transport.
DatagramTransport& qtDatagramTransport();

}  // namespace connection
