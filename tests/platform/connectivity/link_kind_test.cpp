// Link kinds from a sysfs fixture folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/connectivity/link_kind.h"

namespace {

namespace fs = std::filesystem;
using platform::LinkKind;

// One link of the fixture and the kind it must get. The pointers decide which files are written,
// so a null stands for a file or line that sysfs would not have.
struct Link {
  const char* name;
  const char* devtype;  // nullptr: no DEVTYPE line
  const char* arpType;
  const char* marker;  // extra file or folder, nullptr: none
  LinkKind expected;
};

TEST(LinkKind, FromSysfsFixture) {
  // The process id keeps test programs running at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("orbelan-sysfs-" + std::to_string(::getpid()));
  // Several rows differ in one clue only: wlp2s0 has no DEVTYPE and is wifi through its wireless
  // folder, while wwan0, tun0 and wg0 share type 65534 and are told apart by DEVTYPE or tun_flags.
  const Link links[] = {
      {"wlan0", "wlan", "1", nullptr, LinkKind::wifi},
      {"wlp2s0", nullptr, "1", "wireless/", LinkKind::wifi},
      {"wwan0", "wwan", "65534", nullptr, LinkKind::mobile},
      {"bnep0", "bluetooth", "1", nullptr, LinkKind::bluetooth},
      {"tun0", nullptr, "65534", "tun_flags", LinkKind::vpn},
      {"wg0", "wireguard", "65534", nullptr, LinkKind::vpn},
      {"ppp0", nullptr, "512", nullptr, LinkKind::vpn},
      {"eth0", nullptr, "1", nullptr, LinkKind::ethernet},
      {"veth1", nullptr, "1", nullptr, LinkKind::ethernet},
      {"can0", nullptr, "280", nullptr, LinkKind::other},
      {"gone0", nullptr, nullptr, nullptr, LinkKind::other},
  };
  for (const auto& link : links) {
    const fs::path dir = root / link.name;
    // A row with no clue at all gets no folder, so gone0 stands for a link that vanished before it
    // was read.
    if (link.arpType == nullptr && link.devtype == nullptr && link.marker == nullptr) continue;
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before classifyLink reads it.
    std::ofstream(dir / "uevent") << "INTERFACE=" << link.name << "\n"
                                  << (link.devtype ? std::string("DEVTYPE=") + link.devtype + "\n" : "");
    if (link.arpType) std::ofstream(dir / "type") << link.arpType << "\n";
    if (link.marker) {
      const std::string marker = link.marker;
      // A trailing slash asks for a folder: "wireless/" becomes the folder wireless, "tun_flags" a
      // file.
      if (marker.back() == '/') fs::create_directories(dir / marker.substr(0, marker.size() - 1));
      else std::ofstream(dir / marker) << "0x1001\n";
    }
  }
  for (const auto& link : links)
    EXPECT_EQ(platform::classifyLink(root.string(), link.name), link.expected) << link.name;
  // A name that steps out of the root must not be followed as a link.
  EXPECT_EQ(platform::classifyLink(root.string(), "../etc"), LinkKind::other);
  fs::remove_all(root);
}

}  // namespace
