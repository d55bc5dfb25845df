// One connection to the tunnel service's socket, on the Qt loop: framed
// requests answered in order, "stateChanged" and other events in between.
#pragma once

#include <sys/types.h>

#include <QSocketNotifier>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/unix_socket/unique_fd.h"
#include "tunnel_service/config/secret_memory.h"
#include "tunnel_service/ipc/message.h"

namespace tunnelplugin {

class ServiceConnection : public std::enable_shared_from_this<ServiceConnection> {
 public:
  // The reply, or nothing when the connection ended first.
  using Reply = std::optional<tunnelsvc::Message>;

  // Takes a connected, non-blocking socket whose peer was checked; `peerPid` is
  // the process that listens on it.
  static std::shared_ptr<ServiceConnection> open(platform::UniqueFd fd, pid_t peerPid);
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  bool isOpen() const { return fd_.valid(); }
  pid_t peerPid() const { return peerPid_; }

  // Writes the request (its blob and the frame are wiped once written) and
  // hands its reply to `onReply`, in the order the requests were sent.
  void send(tunnelsvc::Message request, std::function<void(Reply)> onReply = {});
  QCoro::Task<Reply> request(tunnelsvc::Message request);

  // Every frame that is not a reply. Set before the first send.
  void setEventHandler(std::function<void(const tunnelsvc::Message&)> handler) { onEvent_ = std::move(handler); }
  // Told once when the connection ends, after the waiting requests were told.
  void setClosedHandler(std::function<void()> handler) { onClosed_ = std::move(handler); }

  // Ends the connection from this side.
  void close();

 private:
  ServiceConnection(platform::UniqueFd fd, pid_t peerPid);
  void start();
  void onReadable();
  void flush();
  void end();

  platform::UniqueFd fd_;
  pid_t peerPid_ = 0;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  std::vector<std::uint8_t> in_;
  std::deque<tunnelsvc::SecretBytes> out_;
  std::size_t outOffset_ = 0;
  std::deque<std::function<void(Reply)>> waiting_;
  std::function<void(const tunnelsvc::Message&)> onEvent_;
  std::function<void()> onClosed_;
};

}  // namespace tunnelplugin
