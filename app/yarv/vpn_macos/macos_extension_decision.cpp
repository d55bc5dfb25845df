/*
 * Decides whether a failed tunnel start points to a disabled macOS extension, and which guide text
 * suits the system's major version. The error test goes through domain, code and text markers and
 * returns at the first match, while macOSMajorVersion supplies the number that extensionGuideKey
 * accepts, with -1 for unreadable text.
 */
#include "app/yarv/vpn_macos/macos_extension_decision.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>

namespace yarv {

namespace {

std::string lowered(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

bool isExtensionDisabledError(const std::optional<MacOSStartError>& error, ExtensionJudgement judgement) {
  if (!error) return false;
  const std::string message = lowered(error->message);
  if (error->domain == "NEVPNErrorDomain" && error->code == 2) return true;
  if (has(error->debug, "validation") || has(message, "validation")) return true;
  if (has(message, "extension") || has(message, "inactive")) return true;
  if (judgement.debugInactiveCounts && has(error->debug, "inactive")) return true;
  if (!judgement.diskImageBuild) return false;
  if (error->domain == "NEVPNConnectionErrorDomainPlugin") return error->code == 6 || error->code == 7;
  // Reached when the domain field names something else but the message may quote the plug-in
  // error; the markers are lower case because the message was lowered.
  return has(message, "nevpnconnectionerrordomainplugin") && (has(message, "code=6") || has(message, "code=7"));
}

int macOSMajorVersion(std::string_view versionText) {
  // The first run of digits is captured, with or without "Version" before it: "Version 14.5" gives
  // 14.
  static const QRegularExpression pattern(QStringLiteral(R"((?:Version\s*)?(\d+)(?:\.\d+)*)"));
  const auto match = pattern.match(QString::fromUtf8(versionText.data(), static_cast<qsizetype>(versionText.size())));
  if (!match.hasMatch()) return -1;
  bool ok = false;
  const int major = match.captured(1).toInt(&ok);
  // Digits too large for an int leave ok false and also give -1.
  return ok ? major : -1;
}

std::string extensionGuideKey(int majorVersion) {
  // Tested from the highest version down, so 14 gets the 13 guide, and -1 or anything below 10
  // gets the fallback.
  if (majorVersion >= 15) return "macosExtensionGuide15";
  if (majorVersion >= 13) return "macosExtensionGuide13";
  if (majorVersion >= 10) return "macosExtensionGuide10";
  return "macosExtensionGuideFallback";
}

}  // namespace yarv
