/*
 * Serves requests from Qt socket signals on the caller's thread, so a test has to run the event
 * loop before anything is answered. Bytes are gathered until the headers end, then the reply is
 * written and the connection closed.
 */
#pragma once

// A tiny HTTP server on 127.0.0.1 for image loading tests: every GET is answered
// with the one body it was given.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace tolm_test {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer(QByteArray body, QByteArray contentType) : body_(std::move(body)), type_(std::move(contentType)) {
    // Port 0 lets the system choose a free port; url() reads the chosen one back.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          request_ += socket->readAll();
          // Headers may arrive in several pieces, so the handler waits for the blank line that
          // ends them.
          if (!request_.contains("\r\n\r\n")) return;
          ++requests_;
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type_ +
                        "\r\nContent-Length: " + QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n");
          socket->write(body_);
          // Closes only after the pending bytes are written; the disconnected signal then frees
          // the socket.
          socket->disconnectFromHost();
          request_.clear();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  bool listening() const { return server_.isListening(); }
  QString url(const QString& path) const {
    return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  int requests() const { return requests_; }

 private:
  QTcpServer server_;
  QByteArray body_;
  QByteArray type_;
  QByteArray request_;
  int requests_ = 0;
};

}  // namespace tolm_test
