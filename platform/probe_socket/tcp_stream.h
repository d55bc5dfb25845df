// A non-blocking TCP connection for probes, on the Qt loop: optional source
// address and interface binding, the operating system's error codes kept (the
// probes classify failures by them), readable events, and close at any time.
#pragma once

#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace platform {

struct TcpSource {
  QHostAddress address;
  QString device;  // bind to this interface as well when not empty
};

class TcpStream {
 public:
  struct Started {
    std::unique_ptr<TcpStream> stream;
    int error = 0;  // errno when stream is null
  };
  // Begins connecting; `onConnected` runs on the loop with 0 or the errno of the attempt.
  static Started connect(const QHostAddress& to, quint16 port, const std::optional<TcpSource>& source,
                         std::function<void(int error)> onConnected);
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Runs `onReadable` whenever bytes (or the end) can be read.
  void watchReadable(std::function<void()> onReadable);
  // Bytes read (> 0), 0 at the end of the stream, -errno on an error, -EAGAIN when nothing waits.
  long read(char* buffer, std::size_t size);
  // Closes the socket; a watching reader is called once more and sees the end.
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  explicit TcpStream(int fd);
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::function<void()> onReadable_;
};

}  // namespace platform
