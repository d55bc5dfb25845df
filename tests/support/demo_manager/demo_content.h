#pragma once

// What the demo account finds besides its settings: its space (and the one an
// invitation adds), two devices (the one signed in and a phone), one notice shown as
// a banner, and one feedback thread answered by the support with a screenshot. The
// devices and feedback change as the client edits them.

#include "tests/support/demo_manager/demo_world.h"

namespace demo {

inline constexpr const char* kSpaceId = "space-demo";
inline constexpr const char* kSpaceName = "Demo space";
inline constexpr const char* kInvitedSpaceId = "space-demo-team";
inline constexpr const char* kInvitedSpaceName = "Demo team";
inline constexpr const char* kThisDeviceId = "device-demo-this";
inline constexpr const char* kOtherDeviceId = "device-demo-phone";
inline constexpr const char* kNoticeId = "notice-demo-welcome";
inline constexpr const char* kFeedbackId = "feedback-demo-000001";
inline constexpr const char* kScreenshotId = "file-demo-screenshot";

void installContent(testmanager::TestManager& manager, const Secrets& secrets);

}  // namespace demo
