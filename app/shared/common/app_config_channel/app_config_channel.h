#pragma once

namespace app {

// The application's questions about how it was installed. On this platform every
// answer is a constant.
class AppConfigChannel {
 public:
  // Whether this is a disk-image installation: never here. Also records the answer
  // as the process-wide installation flag.
  static bool isDmg();
  // The recorded flag (false until isDmg() was asked).
  static bool installedFromDmg();
};

}  // namespace app
