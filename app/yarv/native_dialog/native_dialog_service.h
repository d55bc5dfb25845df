// Asks the runner to show its own confirmation window (method "showConfirm" on
// "yarv/native_dialog"), so the tray can ask while no page is visible. Only a
// real "yes" confirms: a missing answer, a runner error or a missing runner
// side count as "no", so nothing changes without the user's consent.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/codec/platform_error.h"

namespace yarv {

struct ConfirmAnswer {
  bool confirmed = false;
  // Set for a failure the caller must handle (an unserved method, an answer that
  // is not a yes or no).
  std::optional<uiengine::PlatformError> failure;
};

class NativeDialogService {
 public:
  static constexpr const char* kChannel = "yarv/native_dialog";

  explicit NativeDialogService(uiengine::BinaryMessenger& messenger) : messenger_(messenger) {}

  kit::Task<ConfirmAnswer> showConfirm(std::string message, std::string confirmText, std::string cancelText);

  // Where warnings go; unset: the application log (tag "tray.menu").
  std::function<void(const std::string& text)> warningSink;

 private:
  uiengine::BinaryMessenger& messenger_;
};

}  // namespace yarv
