#include "runner/orbelan/runner_channels.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "runner/native/dns_split/dns_split_channel.h"
#include "runner/native/network_usage/network_usage_channel.h"
#include "runner/native/network_usage/network_usage_exports.h"
#include "runner/native/power_events/power_event_stream_handler.h"
#include "runner/native/traffic_obfuscation/traffic_obfuscation_channel.h"
#include "ui_engine/channels/method_channel.h"

namespace runner {
namespace {

// The fallback covers arguments that are no map, a missing key and a value that is not a string.
// An empty string that is present is returned as it is.
QString text(const uiengine::Value& arguments, const char* key, const QString& fallback) {
  if (const auto* map = arguments.map()) {
    if (const auto* value = map->find(key); value && value->string()) return value->toQString();
  }
  return fallback;
}

// "showConfirm" {message, confirmText, cancelText}: a plain question box; true only
// for the confirm button. The box runs after the handler returns, so the call that
// delivered the message is not nested in the box's loop.
void registerNativeDialog(uiengine::BinaryMessenger& messenger, QWidget* parent) {
  // The guarded pointer turns null if the parent is destroyed before the box opens; the box then
  // has no parent instead of a dangling one.
  QPointer<QWidget> owner(parent);
  uiengine::MethodChannel(messenger, "yarv/native_dialog")
      .setMethodCallHandler([owner](uiengine::MethodCall call, uiengine::MethodReply reply) {
        if (call.method != "showConfirm") {
          reply.notImplemented();
          return;
        }
        const QString message = text(call.arguments, "message", QString());
        const QString confirm = text(call.arguments, "confirmText", QStringLiteral("OK"));
        const QString cancel = text(call.arguments, "cancelText", QStringLiteral("Cancel"));
        // Everything is captured by value, since the handler's locals are gone when the timer
        // fires.
        QTimer::singleShot(0, [owner, message, confirm, cancel, reply] {
          QMessageBox box(QMessageBox::Question, QString(), message, QMessageBox::NoButton, owner.data());
          QPushButton* yes = box.addButton(confirm, QMessageBox::AcceptRole);
          box.addButton(cancel, QMessageBox::RejectRole);
          box.setDefaultButton(yes);
          box.exec();
          // The reply waits for the box to close. Cancel or Escape leaves a button other than
          // `yes` as the clicked one, so the answer is false.
          reply.success(uiengine::Value(box.clickedButton() == yes));
        });
      });
}

}  // namespace

void registerRunnerChannels(uiengine::BinaryMessenger& messenger, QWidget* dialogParent) {
  power::RegisterForPowerEvents(&messenger);
  registerNativeDialog(messenger, dialogParent);
  obfuscation::registerTrafficObfuscationChannel(messenger, obfuscation::makeTrafficObfuscation());
  usage::registerNetworkUsageChannel(messenger, usage::processNetworkUsage());
  dns::registerDnsSplitChannel(messenger, dns::makeDnsSplitCommands());
}

}  // namespace runner
