// The running instance's end of the hand-over: a local socket that takes one frame
// per connection from a start of the same user, hands it on and acknowledges it.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace runner {

class HandOverServer : public QObject {
 public:
  // `link` is set when the frame carried one (its prefix is not checked here).
  using FrameHandler = std::function<void(std::optional<std::string> link)>;

  explicit HandOverServer(FrameHandler onFrame, QObject* parent = nullptr);
  ~HandOverServer() override;

  // Listens at `path`, replacing a socket file a crashed run left (the caller holds
  // the instance lock, so no live instance owns it). Empty on success, else why not.
  std::string listen(const std::string& path);

  // A connection that has not sent a whole frame by then is closed.
  void setReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }

 private:
  void onConnection();

  FrameHandler onFrame_;
  QLocalServer server_;
  std::chrono::milliseconds readTimeout_{5000};
};

}  // namespace runner
