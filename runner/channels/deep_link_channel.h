// "yarv/deep_link": the application asks once with startListening for the link that
// started it (or one forwarded meanwhile) and from then on gets each forwarded link
// as "onUri", without a reply.
#pragma once

#include <optional>
#include <string>

#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/plugin_registry.h"

namespace runner {

inline constexpr const char* kDeepLinkChannel = "yarv/deep_link";

// The window's deep-link state that the channel reads and changes.
class DeepLinkHost {
 public:
  virtual ~DeepLinkHost() = default;
  // Starts listening for good; the pending link, else the launch link (taken once),
  // else none.
  virtual std::optional<std::string> startListening() = 0;
};

class DeepLinkChannel final : public uiengine::Plugin {
 public:
  DeepLinkChannel(uiengine::BinaryMessenger& messenger, DeepLinkHost& host);
  ~DeepLinkChannel() override;

  // "onUri" with the link; no reply is awaited.
  void sendUri(const std::string& link) const;

 private:
  uiengine::BinaryMessenger& messenger_;
};

}  // namespace runner
