#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>

namespace app {

// The device information last sent to the manager before a feedback, so that it is
// sent again only when it changed.
struct FeedbackDeviceInfoSnapshot {
  qint64 category = 0;
  qint64 type = 0;
  QString os;
  qint64 language = 0;
  QString name;
  QString model;
  QString serialNumber;
  QString version;

  // From a device-information message (accessors category(), type(), os(), ...).
  template <typename DeviceInfo>
  static FeedbackDeviceInfoSnapshot fromDeviceInfo(const DeviceInfo& info);
  template <typename DeviceInfo>
  bool matches(const DeviceInfo& info) const {
    return *this == fromDeviceInfo(info);
  }

  QJsonObject toJson() const;
  // Nothing when the stored snapshot is missing, unreadable, or a member has the
  // wrong type; missing members read as 0 or "".
  static std::optional<FeedbackDeviceInfoSnapshot> fromJson(const QJsonObject& object);
  static std::optional<FeedbackDeviceInfoSnapshot> readFromStorage();

  bool operator==(const FeedbackDeviceInfoSnapshot&) const = default;
};

namespace detail {
inline QString snapshotText(const std::string& text) { return QString::fromStdString(text); }
inline QString snapshotText(const QString& text) { return text; }
}  // namespace detail

template <typename DeviceInfo>
FeedbackDeviceInfoSnapshot FeedbackDeviceInfoSnapshot::fromDeviceInfo(const DeviceInfo& info) {
  FeedbackDeviceInfoSnapshot s;
  s.category = static_cast<qint64>(info.category());
  s.type = static_cast<qint64>(info.type());
  s.os = detail::snapshotText(info.os());
  s.language = static_cast<qint64>(info.language());
  s.name = detail::snapshotText(info.name());
  s.model = detail::snapshotText(info.model());
  s.serialNumber = detail::snapshotText(info.serialnumber());
  s.version = detail::snapshotText(info.version());
  return s;
}

// The language this device reports to the manager, with its wire code.
enum class DeviceLanguage : int { en = 1, zh = 2 };

}  // namespace app
