#pragma once

#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <optional>

namespace app {

// The application-wide keys: the language choice, the privacy-policy acceptance and
// the device information last sent before a feedback.
class AppVersionStorage {
 public:
  // "zh", "en" or "system" (nothing stored, or a value the application does not know).
  static QString getLanguage();
  // "system" removes the choice; "zh" and "en" are stored.
  static void setLanguage(const QString& language);
  static void setPrivacyPolicyAccepted();

  // "zh" or "en" for web pages: the stored choice, else the device's language.
  static QString resolveWebLanguage();

  // The stored snapshot object (stored as JSON text; an object is accepted too);
  // nothing when absent or unreadable.
  static std::optional<QJsonObject> getFeedbackDeviceInfoSnapshot();
  static void setFeedbackDeviceInfoSnapshot(const QJsonObject& snapshot);
  static void clearFeedbackDeviceInfoSnapshot();

  // Whether a locale's language is Chinese (any script or region).
  static bool isChineseLanguage(const QLocale& locale);
};

}  // namespace app
