// Events the stage watcher drops because a newer stage overtook them, counted per
// kind and written as one line once the kind has been quiet for 800 ms.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/kit/clock.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"

namespace yarv {

struct DroppedEventTally {
  std::string tag;
  std::string message;
  int count = 0;
  int64_t firstGeneration = 0;
  int64_t lastGeneration = 0;
  int64_t currentGeneration = 0;
  kit::Timer quiet;
};

class DroppedEventTallies {
 public:
  static constexpr kit::Duration kQuietPeriod{800};

  explicit DroppedEventTallies(connection::ConnectionLog log = {}) : log_(std::move(log)) {}

  // One drop of `key`, noted for `generation` while `current` is the newest.
  void note(const std::string& key, const std::string& tag, const std::string& message, int64_t generation,
            int64_t current);
  bool pending(const std::string& key) const { return tallies_.contains(key); }
  const DroppedEventTally* find(const std::string& key) const;

  // The line a tally is written as.
  static std::string text(const DroppedEventTally& tally);

 private:
  void flush(const std::string& key);

  connection::ConnectionLog log_;
  std::map<std::string, DroppedEventTally> tallies_;
};

}  // namespace yarv
