/*
 * Accepts local connections, drops peers of another uid and gives the others a frame reader and a
 * deadline of their own. Arriving bytes go through the reader; a whole frame goes to the handler,
 * and the acknowledgement follows once the handler has returned. Timer and read connection end
 * with their socket.
 */
#include "runner/single_instance/handover_server.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <poll.h>
#include <unistd.h>

#include "runner/single_instance/handover_frame.h"
#include "runner/single_instance/peer_credentials.h"

namespace runner {

namespace {

// A sender that stopped waiting has closed its end and already reported the
// hand-over as failed (its frame was read late, by an instance that was stopped).
bool senderGone(QLocalSocket* socket) {
  if (socket->state() != QLocalSocket::ConnectedState) return true;
  pollfd peer{static_cast<int>(socket->socketDescriptor()), POLLRDHUP, 0};
  // With timeout 0 the poll only looks and does not wait. A poll that fails counts as gone too, so
  // in doubt the frame is dropped.
  return peer.fd < 0 || ::poll(&peer, 1, 0) != 0;
}

}  // namespace

HandOverServer::HandOverServer(FrameHandler onFrame, QObject* parent) : QObject(parent), onFrame_(std::move(onFrame)) {
  // Has to be set before listen(), which creates the socket file with these access rights.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &HandOverServer::onConnection);
}

HandOverServer::~HandOverServer() { server_.close(); }

std::string HandOverServer::listen(const std::string& path) {
  ::unlink(path.c_str());
  if (!server_.listen(QString::fromStdString(path))) {
    return "cannot listen on " + path + ": " + server_.errorString().toStdString();
  }
  return {};
}

void HandOverServer::onConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto uid = peerUid(static_cast<int>(socket->socketDescriptor()));
    if (!uid || *uid != ::getuid()) {
      std::fprintf(stderr, "Hand-over refused: the peer is not this user\n");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Shared because the connection below keeps a copy of the lambda: both copies must feed the
    // same reader.
    auto reader = std::make_shared<HandOverFrameReader>();
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
      std::fprintf(stderr, "Hand-over: no whole frame in time, connection closed\n");
      socket->abort();
    });
    // Runs from the accept and is not restarted by partial data, so a sender that trickles bytes
    // is cut off as well.
    timer->start(readTimeout_);
    auto read = [this, socket, reader, timer] {
      // Once a frame is taken or refused, later bytes are ignored, so the handler runs at most
      // once per connection.
      if (reader->state() != HandOverFrameReader::State::NeedMore) return;
      const QByteArray bytes = socket->readAll();
      switch (reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        case HandOverFrameReader::State::NeedMore:
          return;
        case HandOverFrameReader::State::Refused:
          timer->stop();
          std::fprintf(stderr, "Hand-over frame refused: %s\n", reader->refusal().c_str());
          socket->abort();
          return;
        case HandOverFrameReader::State::Frame: {
          timer->stop();
          if (senderGone(socket)) {
            std::fprintf(stderr, "Hand-over dropped: the sender no longer waits for it\n");
            socket->abort();
            return;
          }
          // If the handler runs an event loop, the socket may disconnect and be deleted meanwhile;
          // the pointer then turns null.
          QPointer<QLocalSocket> alive(socket);
          onFrame_(reader->link());
          if (!alive) return;
          const char ack = kHandOverAck;
          socket->write(&ack, 1);
          socket->flush();
          socket->disconnectFromServer();
          return;
        }
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    // Bytes that came before the connect above may bring no further readyRead.
    if (socket->bytesAvailable() > 0) read();
  }
}

}  // namespace runner
