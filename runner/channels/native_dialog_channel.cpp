/*
 * Answers a confirm request with a boolean, through the runner's own dialog or, when that one is
 * taken, through a fallback box. The handler reads the texts from the call's arguments and offers
 * the same answer function to NativeConfirmDialog::show first. Only a false result from there
 * leads to the fallback, so a single window owns the reply.
 */
#include "runner/channels/native_dialog_channel.h"

#include <QMessageBox>
#include <QPointer>

#include <string>

#include "runner/confirm_dialog/native_confirm_dialog.h"
#include "ui_engine/channels/method_channel.h"

namespace runner {

namespace {

// A text argument: a string, else empty. Converted like the rest of the runner's
// UTF-8 input: up to the first NUL, invalid sequences as replacement characters.
QString textArgument(const uiengine::Value& arguments, const char* key) {
  const uiengine::ValueMap* map = arguments.map();
  if (map == nullptr) return {};
  const uiengine::Value* value = map->find(key);
  if (value == nullptr || value->string() == nullptr) return {};
  const std::string& text = *value->string();
  // Only the bytes before the first NUL are converted: "ab", NUL, "cd" has size 5 but gives "ab".
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.find('\0') == std::string::npos ? text.size()
                                                                                                    : text.find('\0')));
}

}  // namespace

void showConfirmBox(const QString& message, std::function<void(bool ok)> done) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Orbelan"), message,
                              QMessageBox::Ok | QMessageBox::Cancel);
  // Nothing else keeps a pointer to the box, so it deletes itself once closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Connected before the box is shown. Any result other than OK, closing the box included, answers
  // false.
  QObject::connect(box, &QMessageBox::finished, box,
                   [done = std::move(done)](int result) { done(result == QMessageBox::Ok); });
  box->show();
  box->raise();
  box->activateWindow();
}

NativeDialogChannel::NativeDialogChannel(uiengine::BinaryMessenger& messenger, ConfirmBox box)
    : messenger_(messenger) {
  uiengine::MethodChannel(messenger, kNativeDialogChannel)
      .setMethodCallHandler([box = std::move(box)](uiengine::MethodCall call, uiengine::MethodReply reply) {
        if (call.method != "showConfirm") {
          reply.notImplemented();
          return;
        }
        const QString message = textArgument(call.arguments, "message");
        auto answer = [reply](bool confirmed) { reply.success(uiengine::Value(confirmed)); };
        // Missing button texts arrive empty, and show() puts its own defaults in their place. It
        // takes a copy of `answer`, which leaves this one usable for the fallback.
        if (NativeConfirmDialog::show(message, textArgument(call.arguments, "confirmText"),
                                      textArgument(call.arguments, "cancelText"), answer)) {
          return;
        }
        box(message, answer);
      });
}

// The handler goes first, so no new request can open a dialog while the current one is deleted.
// Deleting an unanswered dialog makes its destructor reply false; with no dialog open the delete
// does nothing.
NativeDialogChannel::~NativeDialogChannel() {
  uiengine::MethodChannel(messenger_, kNativeDialogChannel).setMethodCallHandler({});
  delete NativeConfirmDialog::current();
}

}  // namespace runner
