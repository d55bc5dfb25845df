/*
 * Turns version strings into a verdict, and a verdict into a dialog and its follow-up.
 * checkCompatibility only computes and logs; showVersionDialog records whether the manager is
 * blocked, keeps the switch callback and asks the host for a dialog. The button handlers run later
 * and use that stored callback. Text that can't be read as a version is logged and skipped, so it
 * does not block a join.
 */
#include "app/shared/net/version_check/version_checker.h"

#include "app/shared/common/logging/log_utils.h"

#include <regex>

namespace orbelan::net {
namespace {

VersionParts padded(VersionParts parts) {
  parts.resize(3, 0);
  return parts;
}

// Missing parts count as zero and the first difference decides, numerically: 2.1 equals 2.1.0, and
// 2.10.0 is above 2.9.9.
int compareVersionParts(const VersionParts& a, const VersionParts& b) {
  const VersionParts left = padded(a);
  const VersionParts right = padded(b);
  for (size_t i = 0; i < 3; ++i) {
    if (left[i] != right[i]) {
      return left[i] < right[i] ? -1 : 1;
    }
  }
  return 0;
}

// Compares only the parts the maximum spells out, so a short one covers its whole series. With a
// maximum of 2.1, version 2.1.9 passes because both parts are equal, while 2.2.0 fails at the
// second. Padding the maximum to 2.1.0 would shut out 2.1.9.
bool checkMaxCompatibility(const VersionParts& app, const VersionParts& max) {
  for (size_t i = 0; i < max.size(); ++i) {
    const int part = i < app.size() ? app[i] : 0;
    if (part < max[i]) return true;
    if (part > max[i]) return false;
  }
  return true;
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

const char* semanticsValue(VersionDialogScene scene) {
  switch (scene) {
    case VersionDialogScene::forceUpdate: return "force-update";
    case VersionDialogScene::incompatible: return "incompatible";
    case VersionDialogScene::available: return "available";
  }
  return "available";
}

VersionFlags& versionFlags() {
  static VersionFlags flags;
  return flags;
}

std::optional<VersionParts> parseVersionParts(const std::string& text) {
  static const std::regex pattern(R"(^\d+(\.\d+){0,2}$)");
  const std::string clean = trim(text);
  if (!std::regex_match(clean, pattern)) {
    return std::nullopt;
  }
  VersionParts parts;
  size_t start = 0;
  while (start <= clean.size()) {
    const size_t dot = clean.find('.', start);
    const std::string piece = clean.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (piece.size() > 9) {
      return std::nullopt;  // beyond any real version; keeps the integer in range
    }
    parts.push_back(std::stoi(piece));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

VersionChecker::VersionChecker(std::shared_ptr<VersionDialogHost> host, std::string websiteUrl)
    : host_(std::move(host)), websiteUrl_(std::move(websiteUrl)) {}

void VersionChecker::write(const std::string& line) { app::logUtil().log(QString::fromStdString(line)); }

// Empty, malformed and all-zero texts all mean "no limit", but only the malformed one is logged.
// Without the zero rule a maximum of 0.0.0 would reject version 1.0.0.
std::optional<VersionParts> VersionChecker::parseLimit(const std::string& text, const std::string& label) const {
  if (trim(text).empty()) {
    return std::nullopt;
  }
  auto parts = parseVersionParts(text);
  if (!parts) {
    write("版本策略" + label + "格式不对，跳过: \"" + text + "\"");
    return std::nullopt;
  }
  for (int part : *parts) {
    if (part != 0) return parts;
  }
  return std::nullopt;
}

// The first match wins, so the order ranks the verdicts: a version that is both on the forced list
// and above the maximum reports forceUpdate.
GrpcInitErrorType VersionChecker::checkCompatibility(const std::string& version, const VersionInfo& info) const {
  using R = GrpcInitErrorType;
  const auto app = parseVersionParts(version);
  if (!app || app->size() != 3) {
    write("本机版本号解析失败，跳过版本检查: \"" + version + "\"");
    return R::compatible;
  }
  for (const auto& forced : info.forced) {
    const auto parts = parseVersionParts(forced);
    // A lone major number is ignored too; as a prefix it would match every version of that major.
    if (!parts || parts->size() < 2) {
      write("强制更新版本格式不对，忽略: \"" + forced + "\"");
      continue;
    }
    // An entry matches as a prefix: 2.1 hits 2.1.0 and 2.1.7, 2.1.3 only itself. This form of
    // std::equal reads as many parts of app as the entry has, which relies on app having exactly
    // three.
    if (std::equal(parts->begin(), parts->end(), app->begin())) {
      return R::forceUpdate;
    }
  }
  if (const auto min = parseLimit(info.min, "最低版本"); min && compareVersionParts(*min, *app) > 0) {
    return R::forceUpdate;
  }
  if (const auto max = parseLimit(info.max, "最高版本"); max && !checkMaxCompatibility(*app, *max)) {
    return R::incompatible;
  }
  if (const auto latest = parseLimit(info.latest, "最新版本"); latest && compareVersionParts(*latest, *app) > 0) {
    return R::hasNewVersion;
  }
  return R::compatible;
}

VersionDialogResult VersionChecker::showVersionDialog(std::function<void()> onSwitchManager,
                                                      GrpcInitErrorType verdict) {
  using R = GrpcInitErrorType;
  onSwitchManager_ = std::move(onSwitchManager);
  // Written for every verdict, so a passing one also lifts an earlier block.
  versionFlags().versionBlocked = verdict == R::forceUpdate || verdict == R::incompatible;
  switch (verdict) {
    case R::incompatible:
      host_->openDialog(VersionDialogScene::incompatible);
      return {false};
    case R::forceUpdate:
      host_->openDialog(VersionDialogScene::forceUpdate);
      return {false};
    case R::hasNewVersion:
      // A newer version never stops the join: away from /home, or when the host reports no
      // reminder due, it passes without a dialog.
      if (host_->currentRoute() == "/home" && host_->shouldShowVersionUpdate()) {
        host_->openDialog(VersionDialogScene::available);
      }
      return {true};
    default:
      return {true};
  }
}

void VersionChecker::handleCancel(VersionDialogScene scene) {
  if (scene == VersionDialogScene::available) {
    host_->storeDismissalTime();
    host_->popDialog();
    return;
  }
  // Close the dialog before switching: handleSwitchManager reads the current route and pops one,
  // and should find the page rather than the dialog.
  if (host_->dialogOpen()) {
    host_->popDialog();
  }
  if (onSwitchManager_) {
    onSwitchManager_();
  } else {
    handleSwitchManager();
  }
}

// In the blocking scenes the dialog stays open while the website opens, so the user still has to
// choose.
void VersionChecker::openVersionActionPage(VersionDialogScene scene) {
  if (scene == VersionDialogScene::available && host_->dialogOpen()) {
    host_->storeDismissalTime();
    host_->popDialog();
  }
  host_->openUrl(websiteUrl_);
}

void VersionChecker::handleSwitchManager() {
  // Both routes are read before popRoute, which changes the page stack.
  const std::string current = host_->currentRoute();
  const bool onConfig = current == "/config_manager" || host_->previousRoute() == "/config_manager";
  host_->popRoute();
  if (current == "/home") {
    // Set before the logout starts, so the next connected check passes once without a verdict.
    versionFlags().skipNextVersionCheck = true;
    versionFlags().reconnectBeforeLogin = true;
    host_->logoutVersionIncompatible();
    return;
  }
  // When the stack was already at or directly above /config_manager, the pop is all that happens;
  // otherwise the manager is left before that page is opened.
  if (!onConfig) {
    host_->leaveManager();
    host_->navigateTo("/config_manager");
  }
}

}  // namespace orbelan::net
