// The macOS client's pure decisions: whether a start error means a disabled
// extension, the system version and its guide, the serving networks rebuilt from
// the tunnel's map, the reconnect pauses and the dropped-event lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/vpn_macos/dropped_event_tallies.h"
#include "app/yarv/vpn_macos/macos_extension_decision.h"
#include "app/yarv/vpn_macos/macos_fallback_details.h"
#include "app/yarv/vpn_macos/macos_reconnect_delay.h"

namespace {

using yarv::MacOSStartError;

// Feeds plain values to the decision functions and compares their results, mostly from tables
// whose rows name themselves when they fail. The parsed major version goes straight into the guide
// choice, so those two functions are tested as a chain. The serving networks are tested first
// alone and then through restoreFallbackDetails, which changes the network it is given; its test
// calls it twice on one object, and the second half relies on what the first left there.
struct DecisionRow {
  const char* name;
  std::optional<MacOSStartError> error;
  bool diskImage;
  bool probe;  // the extension probe's judgement
  bool disabled;
};

TEST(MacOSExtensionDecision, JudgesTheLastStartError) {
  // Shares its domain with the "configuration disabled" row but has code 1 instead of 2, which
  // shows that the domain alone does not mean disabled.
  const MacOSStartError plain{"NEVPNErrorDomain", 1, "The operation couldn't be completed", ""};
  // The rows pin where a word counts. "validation" counts in the debug text and the message, while
  // "inactive" in the debug text needs debugInactiveCounts. Plug-in codes 6 and 7 count in a disk
  // image build, given either as the error's code or as "code=6" or "code=7" in a message that
  // names the plug-in domain. Code 5 with "code=6" in its debug text stays false, so that text
  // does not override the code.
  const DecisionRow rows[] = {
      {"no error", std::nullopt, true, true, false},
      {"configuration disabled", MacOSStartError{"NEVPNErrorDomain", 2, "", ""}, false, false, true},
      {"other code of the same domain", plain, false, false, false},
      {"validation in the debug text", MacOSStartError{"X", 0, "", "signature validation failed"}, false, false, true},
      {"validation in any case of the message", MacOSStartError{"X", 0, "Extension VALIDATION failed", ""}, false,
       false, true},
      {"extension in the message", MacOSStartError{"X", 0, "The Extension could not start", ""}, false, false, true},
      {"inactive in the message", MacOSStartError{"X", 0, "provider is Inactive", ""}, false, false, true},
      {"inactive only in the debug text", MacOSStartError{"X", 0, "failed", "state=inactive"}, false, false, false},
      {"inactive debug text counts for the probe", MacOSStartError{"X", 0, "failed", "state=inactive"}, true, true,
       true},
      {"plug-in code 6 outside a disk image", MacOSStartError{"NEVPNConnectionErrorDomainPlugin", 6, "", ""}, false,
       false, false},
      {"plug-in code 6 in a disk image", MacOSStartError{"NEVPNConnectionErrorDomainPlugin", 6, "", ""}, true, false,
       true},
      {"plug-in code 7 in a disk image", MacOSStartError{"NEVPNConnectionErrorDomainPlugin", 7, "", ""}, true, false,
       true},
      {"plug-in code 5 in a disk image", MacOSStartError{"NEVPNConnectionErrorDomainPlugin", 5, "code=6", ""}, true,
       false, false},
      {"plug-in named in the message", MacOSStartError{"Other", 0, "NEVPNConnectionErrorDomainPlugin code=7", ""}, true,
       false, true},
      {"plug-in named without code", MacOSStartError{"Other", 0, "NEVPNConnectionErrorDomainPlugin code=8", ""}, true,
       false, false},
      {"plug-in message outside a disk image", MacOSStartError{"Other", 0, "nevpnconnectionerrordomainplugin code=6", ""},
       false, false, false},
  };
  for (const auto& row : rows) {
    // The two flags are named at the call because both are bools, and swapping them would still
    // compile.
    EXPECT_EQ(yarv::isExtensionDisabledError(
                  row.error, {.diskImageBuild = row.diskImage, .debugInactiveCounts = row.probe}),
              row.disabled)
        << row.name;
  }
}

TEST(MacOSExtensionDecision, ReadsTheMajorVersionAndPicksItsGuide) {
  struct Row {
    const char* text;
    int major;
    const char* key;
  };
  // The first number in the text decides: "Version 10.15.7 (Build 19H2)" gives 10, not 15 or 19.
  // Text without digits gives -1, and so does 99999999999, which does not fit a 32-bit int.
  // Versions share guides: 15 and 26 use one, 13 and 14 another, 10 and 12 a third, and 9 gets the
  // fallback, as -1 does.
  const Row rows[] = {
      {"Version 15.1 (Build 24B83)", 15, "macosExtensionGuide15"},
      {"Version 26.0", 26, "macosExtensionGuide15"},
      {"Version14.4.1", 14, "macosExtensionGuide13"},
      {"13.6", 13, "macosExtensionGuide13"},
      {"macOS 12.7.4", 12, "macosExtensionGuide10"},
      {"Version 10.15.7 (Build 19H2)", 10, "macosExtensionGuide10"},
      {"9.2", 9, "macosExtensionGuideFallback"},
      {"", -1, "macosExtensionGuideFallback"},
      {"unknown", -1, "macosExtensionGuideFallback"},
      {"Version 99999999999", -1, "macosExtensionGuideFallback"},
  };
  for (const auto& row : rows) {
    const int major = yarv::macOSMajorVersion(row.text);
    EXPECT_EQ(major, row.major) << row.text;
    EXPECT_EQ(yarv::extensionGuideKey(major), row.key) << row.text;
  }
}

TEST(MacOSFallbackDetails, ServingNetworksTakeTheClientsOwnSlash16) {
  struct Row {
    const char* service;
    const char* client;
    const char* routed;
    const char* serving;
  };
  const Row rows[] = {
      {"10.8.0.1", "10.8.3.7", "", "10.8.0.1/32,10.8.0.0/16"},
      // Not "10.<second octet>.0.0/16": the client's own network.
      {"172.20.0.1", "172.20.5.9", "", "172.20.0.1/32,172.20.0.0/16"},
      {"100.64.0.1", "100.64.7.9", "192.168.50.0/24,10.1.0.0/16", "100.64.0.1/32,100.64.0.0/16,192.168.50.0/24,10.1.0.0/16"},
      {"10.8.0.1", "", "192.168.50.0/24", "10.8.0.1/32,192.168.50.0/24"},
      {"10.8.0.1", "not-an-address", "", "10.8.0.1/32"},
      {"", "10.8.3.7", "192.168.50.0/24", "192.168.50.0/24"},
      {"", "10.8.3.7", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(yarv::fallbackServingNetworks(row.service, row.client, row.routed), row.serving)
        << row.service << " " << row.client << " " << row.routed;
  }
}

TEST(MacOSFallbackDetails, CopiesOnlyWhatTheMapHolds) {
  connection::VirtualNetwork network;
  // Starting values that tell keeping from replacing: the map's empty key must leave this one
  // alone, and its routed network must overwrite the next.
  network.servicePubKey = "kept-key";
  network.routedNetwork = "10.99.0.0/16";
  // An empty value counts as absent, as for endpoint and servicePubKey. The map has no
  // "servingNetworks", so that list is rebuilt from the two virtual addresses and the routed
  // network.
  yarv::restoreFallbackDetails({{"serverAddress", "198.51.100.4:51820"},
                                {"endpoint", ""},
                                {"servicePubKey", ""},
                                {"serviceVirtualIP", "172.20.0.1"},
                                {"clientVirtualIP", "172.20.5.9"},
                                {"routedNetwork", "192.168.50.0/24"}},
                               network);
  EXPECT_EQ(network.serverAddress, "198.51.100.4:51820");
  EXPECT_EQ(network.endpoint, "198.51.100.4:51820");  // the server address stands in
  EXPECT_EQ(network.servicePubKey, "kept-key");
  EXPECT_EQ(network.routedNetwork, "192.168.50.0/24");
  EXPECT_EQ(network.serviceVirtualIP.value(), "172.20.0.1");
  EXPECT_EQ(network.clientVirtualIP.value(), "172.20.5.9");
  EXPECT_EQ(network.servingNetworks.value(), "172.20.0.1/32,172.20.0.0/16,192.168.50.0/24");

  // Runs on the network already filled above. The server address missing from this map keeps its
  // earlier value, and a given "servingNetworks" is taken as it stands, without adding the
  // service's /32 or the client's /16.
  yarv::restoreFallbackDetails({{"endpoint", "203.0.113.9:51820"}, {"servingNetworks", "10.0.0.0/8"}}, network);
  EXPECT_EQ(network.endpoint, "203.0.113.9:51820");
  EXPECT_EQ(network.serverAddress, "198.51.100.4:51820");
  EXPECT_EQ(network.servingNetworks.value(), "10.0.0.0/8");
}

TEST(MacOSReconnectDelay, GrowsToThirtySecondsAndStays) {
  // Milliseconds, indexed by attempts + 1 because the loop starts at -1. A negative count pauses
  // like 0, for 800 ms; attempt 1 gives 2 seconds and attempt 5 reaches the 30-second ceiling.
  const int expected[] = {800, 800, 2'000, 5'000, 10'000, 20'000, 30'000, 30'000, 30'000};
  for (int attempts = -1; attempts <= 7; ++attempts) {
    EXPECT_EQ(yarv::macOSReconnectDelay(attempts).count(), expected[attempts + 1]) << attempts;
  }
  // A count far past the last step must still give the ceiling.
  EXPECT_EQ(yarv::macOSReconnectDelay(1000).count(), 30'000);
}

TEST(DroppedEventTallies, TextForOneDropAndForSeveral) {
  yarv::DroppedEventTally tally;
  tally.message = "drop stale connected stats";
  tally.count = 1;
  tally.firstGeneration = 4;
  tally.lastGeneration = 4;
  tally.currentGeneration = 5;
  EXPECT_EQ(yarv::DroppedEventTallies::text(tally), "drop stale connected stats generation=4 current=5");
  // With more than one drop the text gains a "dropped=" count and a range. firstGeneration is
  // still 4 from above, so raising the last one to 7 prints "4..7".
  tally.count = 3;
  tally.lastGeneration = 7;
  tally.currentGeneration = 9;
  EXPECT_EQ(yarv::DroppedEventTallies::text(tally), "drop stale connected stats dropped=3 generation=4..7 current=9");
}

}  // namespace
