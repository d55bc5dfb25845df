// Split DNS on systemd-resolved: a rule "domain -> servers" becomes the routing domain
// "~domain" with those servers on the link the kernel routes the first server through,
// added next to what the link already holds. Every step is one resolvectl run; what
// this runner added is recorded so that removal and repair take away only that, never
// the tunnel's own catch-all or another program's entries. A link owner that sets its
// lists again drops our entries. Repair also forgets the learned neighbours and
// restarts a running systemd-resolved.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/command_runner/command_runner.h"
#include "platform/netlink/net_layer.h"
#include "platform/systemd/unit_restart.h"
#include "runner/native/dns_split/rule_record.h"
#include "ui_engine/codec/platform_error.h"
#include "ui_engine/codec/value.h"

namespace runner::dns {

// The answer's blocks, or the error to answer with.
using Answer = std::variant<std::vector<std::string>, uiengine::PlatformError>;

// ORBELAN_RESOLVECTL, else /usr/bin/resolvectl.
std::string resolvectlPath();

class DnsSplitCommands {
 public:
  DnsSplitCommands(std::shared_ptr<platform::NetLayer> net, std::unique_ptr<platform::CommandRunner> runner,
                   std::string resolvectl, std::string recordPath, std::shared_ptr<platform::UnitRestarter> services);

  // The methods of "DNS_split_commands"; arguments as the channel received them.
  // Calls must not overlap (the channel handler queues them).
  QCoro::Task<Answer> runDnsSetCommand(uiengine::Value arguments);
  QCoro::Task<Answer> removeDnsRule(uiengine::Value arguments);
  QCoro::Task<Answer> repairDnsComponents();

 private:
  struct LinkLists {
    std::vector<std::string> domains;
    std::vector<std::string> servers;
  };
  struct Step {
    bool ok = true;
    uiengine::PlatformError error;
    std::string output;
  };

  QCoro::Task<Step> run(std::vector<std::string> arguments);
  QCoro::Task<std::vector<RecordedRule>> loadRecord();
  QCoro::Task<bool> saveRecord(std::vector<RecordedRule> rules);
  QCoro::Task<Step> readLists(unsigned link, LinkLists* lists);
  // Takes the recorded entries of `rule` off its link; a server another rule on the
  // link still names stays, and that rule takes it over.
  QCoro::Task<Step> takeAway(RecordedRule rule, std::vector<RecordedRule>& others);

  std::shared_ptr<platform::NetLayer> net_;
  std::unique_ptr<platform::CommandRunner> runner_;
  std::string resolvectl_;
  RuleRecord record_;
  std::shared_ptr<platform::UnitRestarter> services_;
};

// The runner's instance: rtnetlink, resolvectl with a 30 s limit, the record in the
// runtime folder, systemd on the system bus with a 20 s limit.
std::shared_ptr<DnsSplitCommands> makeDnsSplitCommands();

}  // namespace runner::dns
