#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport {

// A private session bus with an unlocked gnome-keyring on it, in a temporary home.
// start() points this process's environment at them; the destructor stops both.
class PrivateKeyring {
 public:
  PrivateKeyring() = default;
  ~PrivateKeyring();

  // Empty on success, else why the keyring could not be started.
  QString start();

 private:
  QTemporaryDir home_;
  std::unique_ptr<QProcess> bus_;
  std::unique_ptr<QProcess> keyring_;
};

}  // namespace testsupport
