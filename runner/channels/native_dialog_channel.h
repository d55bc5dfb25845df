// "yarv/native_dialog": showConfirm opens the runner's confirm dialog and answers
// with the user's choice once it closes. While a dialog is already open (it comes to
// the front) an OK/Cancel message box captioned "Orbelan" answers instead.
#pragma once

#include <QString>

#include <functional>

#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/plugin_registry.h"

namespace runner {

inline constexpr const char* kNativeDialogChannel = "yarv/native_dialog";

// Shows `message` in an OK/Cancel box on top of everything; `done` gets true for OK.
using ConfirmBox = std::function<void(const QString& message, std::function<void(bool ok)> done)>;
// The default: a non-blocking QMessageBox.
void showConfirmBox(const QString& message, std::function<void(bool ok)> done);

class NativeDialogChannel final : public uiengine::Plugin {
 public:
  explicit NativeDialogChannel(uiengine::BinaryMessenger& messenger, ConfirmBox box = showConfirmBox);
  // Closes an open dialog, which answers false.
  ~NativeDialogChannel() override;

 private:
  uiengine::BinaryMessenger& messenger_;
};

}  // namespace runner
