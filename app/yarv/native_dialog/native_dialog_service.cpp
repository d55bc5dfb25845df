/*
 * Sends the three texts to the runner in one method call and sorts the reply into a ConfirmAnswer.
 * Outcomes that mean a plain "no" are logged through the local warn helper and carry no failure;
 * the others are not logged here but handed to the caller in failure.
 */
#include "app/yarv/native_dialog/native_dialog_service.h"

#include <QString>

#include "app/shared/common/logging/log_utils.h"
#include "ui_engine/channels/method_channel.h"

namespace yarv {

kit::Task<ConfirmAnswer> NativeDialogService::showConfirm(std::string message, std::string confirmText,
                                                          std::string cancelText) {
  uiengine::ValueMap args;
  args.append("message", uiengine::Value(std::move(message)));
  args.append("confirmText", uiengine::Value(std::move(confirmText)));
  args.append("cancelText", uiengine::Value(std::move(cancelText)));
  uiengine::MethodChannel channel(messenger_, kChannel);
  auto pending = channel.call("showConfirm", uiengine::Value(std::move(args)));
  uiengine::MethodResult result = co_await pending;
  auto warn = [this](const std::string& text) {
    if (warningSink)
      warningSink(text);
    else
      app::logUtil().warning(QString::fromStdString(text), QStringLiteral("tray.menu"));
  };

  if (result.ok()) {
    // Tests the pointer, not the value: an answer of false is a valid "no", while a null pointer
    // means the reply was not a bool.
    if (const bool* answer = result.value().as<bool>()) co_return ConfirmAnswer{*answer, std::nullopt};
    if (result.value().isNull()) {
      warn("native confirm answered without a value; not confirmed");
      co_return ConfirmAnswer{};
    }
    co_return ConfirmAnswer{false, uiengine::PlatformError{"INVALID_ANSWER", "showConfirm answered neither yes nor no", {}}};
  }
  if (result.isMissingPlugin()) {
    warn("native confirm has no runner handler; not confirmed: " + result.error().message);
    co_return ConfirmAnswer{};
  }
  if (result.kind() == uiengine::MethodResult::Kind::Error) {
    warn("native confirm failed; not confirmed: " + result.error().code + ": " + result.error().message);
    co_return ConfirmAnswer{};
  }
  // Whatever is neither a value, a missing handler nor a runner error goes to the caller with its
  // error attached.
  co_return ConfirmAnswer{false, result.error()};
}

}  // namespace yarv
