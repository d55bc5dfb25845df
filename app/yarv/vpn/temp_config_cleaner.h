// Removes stale temporary tunnel configuration files ("wg_<1-4 hex>.tmp.conf",
// any letter case) once per run: each is overwritten with zeros before it is
// deleted, so the key it held cannot be read back from free disk space, and its
// empty companion "wg_<hex>.tmp" goes too.
//
// Only the user's private folder "orbelan-<uid>" under the temporary folder is
// swept, and only entries that are regular files of this user with one link;
// every entry is opened relative to the folder and never through a link.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/kit/future.h"
#include "app/shared/common/logging/log_level.h"

namespace yarv {

class TempConfigCleaner {
 public:
  using LineSink = std::function<void(app::LogLevel level, const std::string& text)>;

  struct Counts {
    int removed = 0;
    int stubs = 0;
    int failed = 0;
  };

  // At most once per process; the work runs on a worker thread and its lines are
  // written on the loop. Never throws.
  static kit::Task<void> sweep();

  // The swept folder: QDir::tempPath() + "/orbelan-<effective uid>".
  static std::string folder();
  // Matches the base name only.
  static bool matchesName(std::string_view baseName);
  // One sweep of `directory`, on the calling thread; lines go to `sink`.
  static Counts sweepFolder(const std::string& directory, const LineSink& sink);

  // Lets the next sweep() run again (tests).
  static void resetForTests();
};

}  // namespace yarv
