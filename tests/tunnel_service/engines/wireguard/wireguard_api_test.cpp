/*
 * Checks how WireGuardApi loads its library through an injected loader: what it logs, which entry
 * points may be absent, and that a failed load gives the library back. The fake loader can leave
 * out named entry points or fail outright, so the tests need no real adapter library.
 */
#include "tunnel_service/engines/wireguard/wireguard_api.h"

#include <errno.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/tunnel_service/engines/wireguard/fake_wireguard_system.h"
#include "tests/tunnel_service/engines/wireguard/log_capture.h"

namespace tunnelsvc::testing {
namespace {

TEST(WireGuardApi, LoadsAndLogsOnce) {
  auto lib = std::make_shared<FakeWireGuardLibrary>();
  LogCapture log;
  WireGuardApi api(log.sink(), fakeLoader(lib));
  ASSERT_TRUE(api.load());
  ASSERT_TRUE(api.load());  // already loaded: nothing more is logged
  EXPECT_EQ(log.lines(), std::vector<std::string>{"wgapi: wireguard.dll loaded: fake WireGuard program"});
  EXPECT_TRUE(api.slots().WireGuardSetAdapterLogging != nullptr);
}

TEST(WireGuardApi, MissingLoggingEntryPointIsOptional) {
  auto lib = std::make_shared<FakeWireGuardLibrary>();
  LogCapture log;
  WireGuardApi api(log.sink(), fakeLoader(lib, {"WireGuardSetAdapterLogging"}));
  ASSERT_TRUE(api.load());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"wgapi: WireGuardSetAdapterLogging unavailable, driver logs disabled",
                                                   "wgapi: wireguard.dll loaded: fake WireGuard program"}));
}

TEST(WireGuardApi, MissingRequiredEntryPointFreesTheLibrary) {
  auto lib = std::make_shared<FakeWireGuardLibrary>();
  std::weak_ptr<FakeWireGuardLibrary> watch = lib;
  LogCapture log;
  {
    auto loader = fakeLoader(lib, {"WireGuardGetRunningDriverVersion"});
    lib.reset();  // only the loader and the module keep it now
    WireGuardApi api(log.sink(), loader);
    EXPECT_FALSE(api.load());
    EXPECT_FALSE(api.loaded());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{fmt::format("wgapi: GetProcAddress(WireGuardGetRunningDriverVersion) err={}", ENOSYS)});
    // A later load starts again from the beginning.
    EXPECT_FALSE(api.load());
    // A failed load is not remembered: the second try runs in full and logs the same missing entry
    // point, which makes two lines.
    EXPECT_EQ(log.lines().size(), 2u);
  }
  // Expires only when the loader and the api have both let go of the library at the end of the
  // block.
  EXPECT_TRUE(watch.expired());
}

TEST(WireGuardApi, MissingLibraryAndNoSink) {
  LogCapture log;
  WireGuardApi api(log.sink(), fakeLoader(nullptr, {}, ENOENT));
  EXPECT_FALSE(api.load());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "wgapi: LoadLibraryExW(wireguard.dll) err=2: loading wireguard-go failed: fake WireGuard program: "
                "No such file or directory"});

  // A null sink must be accepted on the failing path and on the succeeding one, since both have
  // something to log.
  WireGuardApi quiet(nullptr, fakeLoader(nullptr, {}, ENOENT));
  EXPECT_FALSE(quiet.load());
  WireGuardApi quietOk(nullptr, fakeLoader(std::make_shared<FakeWireGuardLibrary>()));
  EXPECT_TRUE(quietOk.load());
}

TEST(WireGuardApi, AdapterExistsOpensAndClosesAgain) {
  auto lib = std::make_shared<FakeWireGuardLibrary>();
  lib->foreignNames["legacy0"] = -1;
  WireGuardApi api(nullptr, fakeLoader(lib));
  EXPECT_FALSE(api.adapterExists("legacy0"));  // not loaded yet
  ASSERT_TRUE(api.load());
  EXPECT_TRUE(api.adapterExists("legacy0"));
  EXPECT_FALSE(api.adapterExists("other0"));
  // The existence check opens the adapter to find out, so a handle it forgot to close would be
  // counted here.
  EXPECT_EQ(lib->openAdapters(), 0);
}

}  // namespace
}  // namespace tunnelsvc::testing
