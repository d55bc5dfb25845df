/*
 * Drives the DNS commands through a pair of linked messengers, as an application would, with a
 * fake resolvectl program, net layer and unit restarter behind them. Four calls are sent without
 * waiting for each other, and their results are gathered in the order in which they are answered.
 * The repair at the end reports on the rule that the first call set, so the result also shows that
 * the calls work on the same records.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "platform/command_runner/command_runner.h"
#include "runner/native/dns_split/dns_split_channel.h"
#include "tests/support/fake_net_layer.h"
#include "tests/support/fake_resolvectl/fake_resolvectl_env.h"
#include "tests/support/fake_unit_restarter.h"
#include "ui_engine/channels/method_channel.h"

namespace runner::dns {
namespace {

using uiengine::MethodResult;
using uiengine::Value;
using uiengine::ValueList;
using uiengine::ValueMap;

TEST(DnsSplitChannel, CallsAreAnsweredInOrderAndUnknownNamesAreNotImplemented) {
  // Static because QCoreApplication keeps using argc and argv after its constructor returns.
  static int argc = 1;
  static char name[] = "dns_split_channel_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  testsupport::useFakeResolvectl({.state = dir.filePath("state.json").toStdString()});

  auto net = std::make_shared<testsupport::FakeNetLayer>();
  net->addLink(3, "eth0");
  net->setDefaultRouteLink(3);
  uiengine::BinaryMessenger runnerSide;
  uiengine::BinaryMessenger applicationSide;
  uiengine::BinaryMessenger::link(runnerSide, applicationSide);
  registerDnsSplitChannel(runnerSide, std::make_shared<DnsSplitCommands>(
                                          net, platform::makeProcessCommandRunner(), FAKE_RESOLVECTL_PROGRAM,
                                          dir.filePath("rules").toStdString(),
                                          std::make_shared<testsupport::FakeUnitRestarter>()));

  uiengine::MethodChannel channel(applicationSide, kDnsSplitChannel);
  std::vector<std::string> order;
  std::vector<MethodResult> results;
  auto collect = [&](std::string label) {
    // The callback outlives this call of collect(), so it holds its own copy of the label. Both
    // lists grow together, which makes order[i] the name of results[i].
    return [&, label](MethodResult result) {
      order.push_back(label);
      results.push_back(std::move(result));
    };
  };
  Value set(ValueMap{{"configurations", Value(ValueList{Value(ValueMap{{"domain", "a.example"}, {"nameServer", "10.0.0.53"}})})}});
  channel.invokeMethod("runDNSSetCommand", set, collect("set"));
  // Carries no arguments, so it is refused and the rule for a.example stays for the repair to
  // find.
  channel.invokeMethod("removeDnsRule", Value(), collect("remove-refused"));
  channel.invokeMethod("repairDnsComponents", Value(), collect("repair"));
  channel.invokeMethod("rundnssetcommand", set, collect("wrong-case"));
  while (results.size() < 4) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

  // The wrong-case call is answered at once; the others in arrival order.
  EXPECT_EQ(order, (std::vector<std::string>{"wrong-case", "set", "remove-refused", "repair"}));
  EXPECT_TRUE(results[0].isNotImplemented());
  // Stops the test here on an error, since the next line needs a list to look into.
  ASSERT_TRUE(results[1].ok());
  EXPECT_EQ(results[1].value().list()->size(), 1u);
  EXPECT_EQ(results[2].error().code, "INVALID_ARGUMENT");
  EXPECT_EQ(results[2].error().message, "Missing configurations parameter");
  ASSERT_TRUE(results[3].ok());
  // One rule was set and the removal was refused, hence one backed up, one removed and none left.
  EXPECT_EQ(*results[3].value().list()->at(0).string(),
            "Backed up 1 DNS rules\nRemoved 1 DNS rules\nDNS cache flushed\nNetwork caches reset\n"
            "DNS client service restarted\nCurrent DNS rules count: 0\n"
            "DNS components repair completed successfully\n");
}

}  // namespace
}  // namespace runner::dns
