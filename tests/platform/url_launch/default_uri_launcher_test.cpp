/*
 * Launches addresses through the desktop's default-handler lookup and checks what the handler
 * received. main builds a HandlerWorld first, which points the XDG variables at a temporary
 * folder, and then runs the tests against it through the global pointer. The handler is a shell
 * script that stores its argument in a file, which the test polls.
 */
#include "platform/url_launch/default_uri_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Private XDG folders holding one handler, for the scheme "orbelan-test"; it writes
// the address it was given to `received`.
struct HandlerWorld {
  QTemporaryDir root;
  QString received;

  void write(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  }

  // Data and config variables, for the user and for the system, are all redirected, so handlers
  // installed on the machine cannot answer for an address. This has to happen before the first
  // launch.
  void install() {
    ASSERT_TRUE(root.isValid());
    const QString data = root.filePath("data");
    const QString config = root.filePath("config");
    received = root.filePath("received.txt");
    const QString script = root.filePath("handler.sh");
    // printf '%s' adds no newline and interprets nothing in the address, so the file can be
    // compared byte for byte.
    write(script, QByteArray("#!/bin/sh\nprintf '%s' \"$1\" > '") + received.toUtf8() + "'\n", true);
    write(data + "/applications/orbelan-test-handler.desktop",
          QByteArray("[Desktop Entry]\nType=Application\nName=Orbelan test handler\nExec=") + script.toUtf8() +
              " %u\nMimeType=x-scheme-handler/orbelan-test;\nNoDisplay=true\n");
    write(config + "/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/orbelan-test=orbelan-test-handler.desktop\n");
    setenv("XDG_DATA_HOME", data.toUtf8().constData(), 1);
    setenv("XDG_DATA_DIRS", root.filePath("no-system-data").toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", config.toUtf8().constData(), 1);
    setenv("XDG_CONFIG_DIRS", root.filePath("no-system-config").toUtf8().constData(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // The handler is a separate process, and the shell creates the file before printf fills it,
  // hence the size check. Gives up after 500 tries of 10 ms, about 5 seconds, with an empty
  // result.
  QByteArray waitForReceived() const {
    for (int i = 0; i < 500; ++i) {
      QFile file(received);
      if (file.exists() && file.size() > 0 && file.open(QIODevice::ReadOnly)) return file.readAll();
      QThread::msleep(10);
    }
    return {};
  }
};

HandlerWorld* world = nullptr;

TEST(DefaultUriLauncher, HandsTheEncodedAddressToTheSchemesHandlerUnchanged) {
  // Escapes for a space and for a multi-byte UTF-8 character, plus an '&', would show any
  // decoding, re-encoding or shell splitting on the way.
  const QByteArray uri = "orbelan-test://open/a%20b?lang=zh&q=%E4%B8%AD";
  const platform::UriLaunchResult result = platform::launchDefaultForUri(uri);
  EXPECT_TRUE(result.launched) << result.error.toStdString();
  EXPECT_TRUE(result.error.isEmpty());
  EXPECT_EQ(world->waitForReceived(), uri);
}

TEST(DefaultUriLauncher, FailsWithAReasonWhenNothingHandlesTheAddress) {
  for (const QByteArray& uri : {QByteArray("otpauth://totp/Orbelan:me?secret=ABC"), QByteArray("https://example.com/"),
                               QByteArray()}) {
    SCOPED_TRACE(uri.toStdString());
    const platform::UriLaunchResult result = platform::launchDefaultForUri(uri);
    EXPECT_FALSE(result.launched);
    EXPECT_FALSE(result.error.isEmpty());
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Lives until RUN_ALL_TESTS has returned; its QTemporaryDir then removes the folder.
  HandlerWorld handlers;
  handlers.install();
  world = &handlers;
  return RUN_ALL_TESTS();
}
