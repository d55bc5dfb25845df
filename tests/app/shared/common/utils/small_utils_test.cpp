/*
 * Covers three independent helpers: a call throttle on a virtual clock, an ordering of sign-in
 * methods, and the mapping between device system strings, enumerators and display names.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/shared/common/utils/debouncer.h"
#include "app/shared/common/utils/device_os.h"
#include "app/shared/common/utils/mfa_method_order.h"
#include "tests/support/kit/virtual_loop.h"

namespace apputil {
namespace {

using namespace std::chrono_literals;

// The first call runs at once and opens an 800 ms window in which calls are dropped, not queued.
// The dropped call at 799 ms does not extend it, since the call at 800 ms runs. cancel() reopens
// the window, so the third run needs no wait.
TEST(DebouncerTest, LeadingEdgeThrottleOnTheClock) {
  testsupport::VirtualLoop loop;
  Debouncer debouncer;
  int runs = 0;
  debouncer.call([&] { ++runs; });
  debouncer.call([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  loop.advance(799ms);
  debouncer.call([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  loop.advance(1ms);
  debouncer.call([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  debouncer.cancel();
  debouncer.call([&] { ++runs; });
  EXPECT_EQ(runs, 3);
}

// The sort has to be stable: "e1" stays ahead of "e2", while "x" falls from second place to last.
TEST(MfaOrder, TotpSmsEmailThenOthersKeepingOrder) {
  struct Item {
    std::string name;
    MfaMethodKind kind;
  };
  const std::vector<Item> items{{"e1", MfaMethodKind::email}, {"x", MfaMethodKind::other},
                                {"s", MfaMethodKind::sms},    {"e2", MfaMethodKind::email},
                                {"t", MfaMethodKind::totp}};
  const auto sorted = MfaMethodOrder::sorted<Item>(items, [](const Item& i) { return i.kind; });
  std::vector<std::string> names;
  for (const auto& item : sorted) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"t", "s", "e1", "e2", "x"}));
}

// Matching is case-sensitive: "macos" is known, but "MacOS" gives "Unknown", as the empty string
// does.
TEST(DeviceOsTest, ValuesAndDisplayNames) {
  const std::pair<const char*, const char*> table[] = {
      {"unknown", "Unknown"}, {"ios", "iOS"},       {"android", "Android"}, {"watchos", "WatchOS"},
      {"android_wear", "Android Wear"}, {"wechat", "WeChat"}, {"windows", "Windows"}, {"macos", "macOS"},
      {"linux", "Linux"},     {"MacOS", "Unknown"}, {"", "Unknown"},
  };
  for (const auto& [value, name] : table) EXPECT_EQ(DeviceOsExtension::getDisplayName(value), name) << value;
  EXPECT_EQ(DeviceOsExtension::fromValue("android_wear"), DeviceOs::androidWear);
  EXPECT_EQ(DeviceOsExtension::value(DeviceOs::macOS), "macos");
  // Pins the number itself, so renumbering the enumerator fails here.
  EXPECT_EQ(static_cast<int>(DeviceType::pcWindows), 18);
}

}  // namespace
}  // namespace apputil
