/*
 * Gathers repeated drops of the same key into one log line. note() opens or updates the key's
 * tally and restarts its quiet timer; when that runs out, flush() formats the tally, removes it
 * and logs the line, so a later drop of the key begins a new count.
 */
#include "app/yarv/vpn_macos/dropped_event_tallies.h"

#include <fmt/format.h>

namespace yarv {

void DroppedEventTallies::note(const std::string& key, const std::string& tag, const std::string& message,
                               int64_t generation, int64_t current) {
  auto [it, added] = tallies_.try_emplace(key);
  DroppedEventTally& tally = it->second;
  // Tag, message and first generation stay those of the drop that opened the tally.
  if (added) {
    tally.tag = tag;
    tally.message = message;
    tally.firstGeneration = generation;
  }
  ++tally.count;
  tally.lastGeneration = generation;
  tally.currentGeneration = current;
  tally.quiet = kit::processClock().after(kQuietPeriod, [this, key] { flush(key); });
}

const DroppedEventTally* DroppedEventTallies::find(const std::string& key) const {
  auto it = tallies_.find(key);
  return it == tallies_.end() ? nullptr : &it->second;
}

std::string DroppedEventTallies::text(const DroppedEventTally& tally) {
  if (tally.count == 1)
    return fmt::format("{} generation={} current={}", tally.message, tally.lastGeneration, tally.currentGeneration);
  // Drops for generations 4, 4 and 5 while 6 is current give "dropped=3 generation=4..5 current=6"
  // after the message.
  return fmt::format("{} dropped={} generation={}..{} current={}", tally.message, tally.count, tally.firstGeneration,
                     tally.lastGeneration, tally.currentGeneration);
}

void DroppedEventTallies::flush(const std::string& key) {
  auto it = tallies_.find(key);
  if (it == tallies_.end()) return;
  // Line and tag are copied out because the erase destroys the tally they come from.
  const std::string line = text(it->second);
  const std::string tag = it->second.tag;
  tallies_.erase(it);  // the clock holds the running callback apart from its timer
  log_.info(line, tag);
}

}  // namespace yarv
