/*
 * Turns the snapshot into JSON and back under one set of member names. Reading goes from
 * readFromStorage() through fromJson() to one helper for numbers and one for texts. A helper
 * separates an absent member, which takes the default, from one of the wrong type, which rejects
 * the whole snapshot.
 */
#include "app/shared/common/storage/feedback_device_info_snapshot.h"

#include <cmath>

#include "app/shared/common/storage/app_version_storage.h"

namespace app {

QJsonObject FeedbackDeviceInfoSnapshot::toJson() const {
  return QJsonObject{
      {QStringLiteral("category"), category}, {QStringLiteral("type"), type},
      {QStringLiteral("os"), os},             {QStringLiteral("language"), language},
      {QStringLiteral("name"), name},         {QStringLiteral("model"), model},
      {QStringLiteral("serialNumber"), serialNumber}, {QStringLiteral("version"), version},
  };
}

namespace {

bool readNumber(const QJsonObject& object, const char* member, qint64& out) {
  const QJsonValue v = object.value(QLatin1String(member));
  if (v.isUndefined()) {
    out = 0;
    return true;
  }
  if (!v.isDouble()) {
    return false;
  }
  // JSON numbers may carry a fraction, which is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
  out = static_cast<qint64>(std::trunc(v.toDouble()));
  return true;
}

bool readText(const QJsonObject& object, const char* member, QString& out) {
  const QJsonValue v = object.value(QLatin1String(member));
  if (v.isUndefined()) {
    out.clear();
    return true;
  }
  if (!v.isString()) {
    return false;
  }
  out = v.toString();
  return true;
}

}  // namespace

std::optional<FeedbackDeviceInfoSnapshot> FeedbackDeviceInfoSnapshot::fromJson(const QJsonObject& object) {
  FeedbackDeviceInfoSnapshot s;
  // The chain stops at the first member of the wrong type and leaves the later ones unread; the
  // half-filled s is then dropped, so callers get a complete snapshot or nothing.
  const bool ok = readNumber(object, "category", s.category) && readNumber(object, "type", s.type) &&
                  readText(object, "os", s.os) && readNumber(object, "language", s.language) &&
                  readText(object, "name", s.name) && readText(object, "model", s.model) &&
                  readText(object, "serialNumber", s.serialNumber) && readText(object, "version", s.version);
  if (!ok) {
    return std::nullopt;
  }
  return s;
}

std::optional<FeedbackDeviceInfoSnapshot> FeedbackDeviceInfoSnapshot::readFromStorage() {
  const auto stored = AppVersionStorage::getFeedbackDeviceInfoSnapshot();
  if (!stored) {
    return std::nullopt;
  }
  return fromJson(*stored);
}

}  // namespace app
