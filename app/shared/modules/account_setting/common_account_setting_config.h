// The account security screen's options. The desktop host passes the defaults.
#pragma once

namespace app {

struct CommonAccountSettingConfig {
  // Adds the deletion card under the binding section.
  bool showDeactivateSection = false;
  // Kept for hosts that draw a page header above the screen; this screen ignores it.
  bool showHeader = false;
  double sectionPadding = 0;
  double sectionSpacing = 0;
};

}  // namespace app
