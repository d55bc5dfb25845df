/*
 * Takes over Qt's message handler for one object's lifetime and keeps the messages whose category
 * matches exactly. Qt accepts only a plain function, so the static handler finds the object
 * through a shared pointer that holds one capture at a time.
 */
#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>

namespace app::testing {

// Collects the lines logged under one category while it lives.
class LogCapture {
 public:
  explicit LogCapture(const char* category) : category_(category) {
    current() = this;
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() {
    // The old handler returns before the pointer is cleared.
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }

  QStringList lines;

 private:
  static LogCapture*& current() {
    static LogCapture* capture = nullptr;
    return capture;
  }
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (current() && context.category && QString::fromLatin1(context.category) == current()->category_) {
      current()->lines.append(message);
    }
  }

  QString category_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace app::testing
