/*
 * Keeps one process-wide flag that starts false and is only ever set false.
 */
#include "app/shared/common/app_config_channel/app_config_channel.h"

namespace app {

namespace {
bool dmgFlag = false;
}

bool AppConfigChannel::isDmg() {
  dmgFlag = false;
  return dmgFlag;
}

bool AppConfigChannel::installedFromDmg() { return dmgFlag; }

}  // namespace app
