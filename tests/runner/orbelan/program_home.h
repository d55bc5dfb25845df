// A home folder of the program's own for one test: data, configuration, cache and
// runtime folders inside it, offscreen, and no desktop session (no keychain, no
// logind, no tray host).
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace testsupport {

class ProgramHome {
 public:
  std::map<std::string, std::string> env() const {
    const std::string root = dir.path().toStdString();
    QDir(dir.path()).mkpath("runtime");
    QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return {
        {"HOME", root},
        {"XDG_DATA_HOME", root + "/data"},
        {"XDG_CONFIG_HOME", root + "/config"},
        {"XDG_CACHE_HOME", root + "/cache"},
        {"XDG_RUNTIME_DIR", root + "/runtime"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-session-bus"},
        {"ORBELAN_LOGIND_BUS_ADDRESS", "unix:path=" + root + "/no-system-bus"},
        // No tunnel service: the tunnel plug-in never reaches the machine's.
        {"ORBELAN_TUNNEL_SOCKET", root + "/no-tunnel-service.sock"},
    };
  }

  QString path(const QString& relative) const { return dir.filePath(relative); }
  QString storeFile() const { return path("data/orbelan/store/app_store.json"); }

  QTemporaryDir dir;
};

}  // namespace testsupport
