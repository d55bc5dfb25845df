/*
 * Runs the check after a join as one synchronous call: the inputs supply the connection state, the
 * version and the limits, the checker forms a verdict and shows the matching dialog, and the
 * dialog's answer is folded into a single result. A blocking verdict reaches the caller unchanged
 * only when the dialog step refuses to proceed.
 */
#include "app/shared/net/version_check/check_version_compatibility.h"

#include "app/shared/common/logging/log_utils.h"

#include <exception>

namespace orbelan::net {

namespace {

// Through the application log, its level inferred from the text.
void write(const std::string& line) { app::logUtil().log(QString::fromStdString(line)); }

}  // namespace

CheckVersionCompatibility::CheckVersionCompatibility(Inputs inputs, std::shared_ptr<VersionChecker> checker)
    : inputs_(std::move(inputs)), checker_(std::move(checker)) {}

GrpcInitErrorType CheckVersionCompatibility::checkVersionCompatibility() {
  using R = GrpcInitErrorType;
  if (!inputs_.isConnected()) {
    return R::success;
  }
  // Consumed on use, so handleSwitchManager gets one unchecked join out of it; a call without a
  // connection returns above and leaves the flag set.
  if (versionFlags().skipNextVersionCheck) {
    versionFlags().skipNextVersionCheck = false;
    return R::success;
  }
  try {
    const std::string version = inputs_.appVersion();
    const std::optional<VersionInfo> info = inputs_.managerVersion();
    // Without limits showVersionDialog is not reached, so a block left by an earlier manager has
    // to be lifted here.
    if (!info || (info->min.empty() && info->max.empty() && info->latest.empty() && info->forced.empty())) {
      versionFlags().versionBlocked = false;
      return R::success;
    }
    const R verdict = checker_->checkCompatibility(version, *info);
    write("版本检查结果: " + toString(verdict));
    // hasNewVersion proceeds as well, so the join sees it as compatible.
    if (handleVersionCheckResult(verdict)) {
      return R::compatible;
    }
    write("版本检查不通过，取消manager加入");
    return verdict;
  } catch (const std::exception& error) {
    write(std::string("version check failed: ") + error.what());
    return R::success;
  }
}

bool CheckVersionCompatibility::handleVersionCheckResult(GrpcInitErrorType verdict) {
  try {
    return checker_->showVersionDialog(onSwitchManager_, verdict).proceed;
  } catch (const std::exception& error) {
    write(std::string("版本对话框显示错误: ") + error.what());
    return true;
  }
}

}  // namespace orbelan::net
