/*
 * Sets, removes and repairs split-DNS rules by reading a link's current lists through resolvectl,
 * working out the difference and writing the whole list back. Each public method loads the record
 * file, changes that copy across several suspensions and saves it, which is why calls must not
 * overlap. Setting saves the record before it touches the link; removing saves it after. Both
 * removal and repair go through takeAway, and the commands pass through run, which turns each
 * outcome into a Step. The collected text is cut into the answer's blocks by cleanOutput.
 */
#include "runner/native/dns_split/dns_split_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "runner/native/dns_split/dns_names.h"
#include "runner/native/off_loop/off_loop.h"
#include "runner/native/runtime_folder/runtime_folder.h"
#include "runner/native/dns_split/output_cleaning.h"

namespace runner::dns {
namespace {

using uiengine::PlatformError;
using uiengine::Value;

constexpr const char* kResolverUnit = "systemd-resolved.service";

PlatformError invalid(const char* message) { return PlatformError{"INVALID_ARGUMENT", message, Value()}; }

PlatformError scriptFailure(std::string_view what, const std::string& raw) {
  return PlatformError{"POWERSHELL_ERROR", fmt::format("{}\nOutput: {}", what, raw), Value()};
}

// Whole seconds are shown as such: 30000 ms gives "30 s", 1500 ms gives "1500 ms".
std::string describeLimit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// "Link 3 (eth0): ~a.example 10.0.0.53" -> the tokens after the colon.
std::vector<std::string> listedTokens(const std::string& output) {
  std::vector<std::string> tokens;
  // The parenthesis closes the link's name, so the search does not stop at a colon inside an IPv6
  // address. Output without "):" counts as an empty list.
  std::size_t at = output.find("):");
  if (at == std::string::npos) return tokens;
  std::size_t end = output.find('\n', at);
  // Only the rest of that first line is read. In "Link 3 (eth0): x\n" the match is at 12 and the
  // line break at 16, so two characters from 14 on are taken: " x".
  std::string rest = output.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t' && rest[j] != '\r') ++j;
    // Blanks at the end of the line leave j equal to i, and no empty token is added.
    if (j > i) tokens.push_back(rest.substr(i, j - i));
    i = j;
  }
  return tokens;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string resolvectlPath() {
  // A variable that is set but empty counts as unset.
  if (const char* path = std::getenv("ORBELAN_RESOLVECTL"); path && *path) return path;
  return "/usr/bin/resolvectl";
}

DnsSplitCommands::DnsSplitCommands(std::shared_ptr<platform::NetLayer> net,
                                   std::unique_ptr<platform::CommandRunner> runner, std::string resolvectl,
                                   std::string recordPath, std::shared_ptr<platform::UnitRestarter> services)
    : net_(std::move(net)),
      runner_(std::move(runner)),
      resolvectl_(std::move(resolvectl)),
      record_(std::move(recordPath)),
      services_(std::move(services)) {
  // The methods use all three without a further check, so a null one is refused here.
  if (!net_ || !runner_ || !services_) throw std::invalid_argument("DnsSplitCommands needs all its collaborators");
}

// Runs resolvectl once and maps the outcome to a Step. The output is filled in on failure too; an
// error carries the text for the answer, so callers can pass it on as it is.
QCoro::Task<DnsSplitCommands::Step> DnsSplitCommands::run(std::vector<std::string> arguments) {
  std::vector<std::string> argv{resolvectl_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::CommandOutcome outcome = co_await runner_->run(std::move(argv));
  Step step;
  step.output = outcome.output;
  switch (outcome.status) {
    case platform::CommandOutcome::Status::FailedToStart:
      step.ok = false;
      // The start error is read as an errno value: 2 gives "CreateProcess failed: 2: starting
      // /usr/bin/resolvectl failed: No such file or directory" with the default path.
      step.error = PlatformError{"PROCESS_ERROR",
                                 fmt::format("CreateProcess failed: {}: starting {} failed: {}",
                                             unsigned(outcome.startError), resolvectl_,
                                             std::strerror(int(outcome.startError))),
                                 Value()};
      break;
    case platform::CommandOutcome::Status::TimedOut:
      step.ok = false;
      step.error = scriptFailure("Timed out after " + describeLimit(runner_->limit()), outcome.output);
      break;
    case platform::CommandOutcome::Status::Finished:
      if (outcome.exitCode != 0) {
        step.ok = false;
        step.error = scriptFailure(fmt::format("Exit code: {}", unsigned(outcome.exitCode)), outcome.output);
      }
      break;
  }
  co_return step;
}

// The job captures a copy of record_, not this object; saveRecord does the same and also owns its
// rules, so the caller may go on changing its own list.
QCoro::Task<std::vector<RecordedRule>> DnsSplitCommands::loadRecord() {
  co_return co_await runner::offLoop([record = record_] { return record.load(); });
}

QCoro::Task<bool> DnsSplitCommands::saveRecord(std::vector<RecordedRule> rules) {
  co_return co_await runner::offLoop([record = record_, rules = std::move(rules)] { return record.save(rules); });
}

// Fills `lists` only when both reads succeed; otherwise the failing Step comes back and `lists` is
// untouched. The success Step is empty, so the listings do not end up in the answer.
QCoro::Task<DnsSplitCommands::Step> DnsSplitCommands::readLists(unsigned link, LinkLists* lists) {
  Step domains = co_await run({"domain", std::to_string(link)});
  if (!domains.ok) co_return domains;
  Step servers = co_await run({"dns", std::to_string(link)});
  if (!servers.ok) co_return servers;
  lists->domains = listedTokens(domains.output);
  lists->servers = listedTokens(servers.output);
  co_return Step{};
}

// `rule` must already be out of `others`, or it would find itself as the heir of its own servers
// and nothing would be taken off. `others` is used after suspensions, so the caller has to keep it
// alive until the task ends. On success it may have changed and needs saving.
QCoro::Task<DnsSplitCommands::Step> DnsSplitCommands::takeAway(RecordedRule rule,
                                                              std::vector<RecordedRule>& others) {
  platform::LinkInfo info;
  // Only "not found" ends the work here; after another error the list reads below decide.
  if (platform::isNotFoundError(net_->getLink(rule.link, &info))) co_return Step{};  // gone, and its lists with it

  LinkLists lists;
  Step read = co_await readLists(rule.link, &lists);
  if (!read.ok) co_return read;

  std::string token = routingDomain(rule.domain);
  std::string output;
  // One rule per link and domain, so nobody else of ours needs the routing domain.
  if (rule.routingDomainAdded && contains(lists.domains, token)) {
    std::erase(lists.domains, token);
    std::vector<std::string> arguments{"domain", std::to_string(rule.link)};
    if (lists.domains.empty()) arguments.push_back("");  // an empty word clears the list
    // resolvectl replaces the whole list, so what stays is passed again. With "~a.example ~." on
    // link 3, removing "~a.example" runs "domain 3 ~.".
    arguments.insert(arguments.end(), lists.domains.begin(), lists.domains.end());
    Step step = co_await run(arguments);
    if (!step.ok) co_return step;
    output += step.output;
  }
  bool serversChanged = false;
  for (const std::string& server : rule.serversAdded) {
    if (!contains(lists.servers, server)) continue;
    auto heir = std::find_if(others.begin(), others.end(), [&](const RecordedRule& o) {
      return o.link == rule.link && o.servers.count(server) != 0;
    });
    if (heir != others.end()) {
      heir->serversAdded.insert(server);
      continue;
    }
    std::erase(lists.servers, server);
    serversChanged = true;
  }
  // Run once for all servers taken off, and not at all when each was inherited or already gone.
  if (serversChanged) {
    std::vector<std::string> arguments{"dns", std::to_string(rule.link)};
    if (lists.servers.empty()) arguments.push_back("");
    arguments.insert(arguments.end(), lists.servers.begin(), lists.servers.end());
    Step step = co_await run(arguments);
    if (!step.ok) co_return step;
    output += step.output;
  }
  Step done;
  done.output = output;
  co_return done;
}

// Handles the domains one by one and stops at the first failure; those done before it stay applied
// and recorded. Entries of the wrong shape or with an unfit domain or server are skipped, so a
// list without one usable entry gives an empty answer, not an error.
QCoro::Task<Answer> DnsSplitCommands::runDnsSetCommand(Value arguments) {
  const uiengine::ValueMap* map = arguments.map();
  if (map == nullptr) co_return invalid("Invalid arguments");
  const Value* configurations = map->find("configurations");
  if (configurations == nullptr || configurations->list() == nullptr) co_return invalid("Missing configurations");

  std::map<std::string, std::set<std::string>> rules;
  for (const Value& element : *configurations->list()) {
    const uiengine::ValueMap* entry = element.map();
    if (entry == nullptr) continue;
    const Value* domainValue = entry->find("domain");
    if (domainValue == nullptr || domainValue->string() == nullptr) continue;
    std::optional<std::string> domain = normaliseDomain(*domainValue->string());
    if (!domain) continue;
    std::vector<std::string> servers;
    if (const Value* nameServer = entry->find("nameServer")) {
      if (const std::string* one = nameServer->string()) servers.push_back(*one);
      if (const uiengine::ValueList* many = nameServer->list())
        for (const Value& server : *many)
          if (const std::string* text = server.string()) servers.push_back(*text);
    }
    // The map entry is created only with a valid server, so no set in `rules` is empty and
    // *servers.begin() below is valid.
    for (const std::string& raw : servers)
      if (std::optional<std::string> server = normaliseNameServer(raw)) rules[*domain].insert(*server);
  }

  std::vector<RecordedRule> recorded = co_await loadRecord();
  std::string raw;
  for (const auto& [domain, servers] : rules) {
    const std::string& first = *servers.begin();
    unsigned link = 0;
    if (int err = net_->routeLinkFor(first, &link)) {
      co_return scriptFailure("Exit code: 1",
                              raw + fmt::format("No route to name server {}: {}\n", first, std::strerror(err)));
    }
    LinkLists lists;
    Step read = co_await readLists(link, &lists);
    if (!read.ok) co_return read.error;

    // Link and domain together identify a rule, so setting a domain again extends its record
    // instead of adding a second one.
    auto it = std::find_if(recorded.begin(), recorded.end(),
                           [&](const RecordedRule& r) { return r.link == link && r.domain == domain; });
    if (it == recorded.end()) {
      recorded.push_back(RecordedRule{link, domain, false, {}, {}});
      // push_back may move the elements, so the iterator is taken anew.
      it = recorded.end() - 1;
    }
    std::string token = routingDomain(domain);
    std::vector<std::string> added;
    for (const std::string& server : servers)
      if (!contains(lists.servers, server)) added.push_back(server);
    // Both differences come from the lists as read before any change; what is already there is not
    // claimed as ours.
    bool addDomain = !contains(lists.domains, token);

    // Recorded before it is applied: a failure half-way leaves nothing unrecorded.
    if (addDomain) it->routingDomainAdded = true;
    // Added to, not replaced. When the same rule is set again, the link already lists our servers
    // and `added` is empty; only the earlier record still tells that they are ours.
    it->servers.insert(servers.begin(), servers.end());
    it->serversAdded.insert(added.begin(), added.end());
    if (!co_await saveRecord(recorded))
      co_return scriptFailure("Exit code: 1", raw + fmt::format("Cannot write the rule record {}\n", record_.path()));

    if (addDomain) {
      std::vector<std::string> arguments{"domain", std::to_string(link)};
      // The present entries go first because the command replaces the list: "corp.example" on link
      // 3 plus "~a.example" runs "domain 3 corp.example ~a.example". The servers below follow the
      // same pattern.
      arguments.insert(arguments.end(), lists.domains.begin(), lists.domains.end());
      arguments.push_back(token);
      Step step = co_await run(arguments);
      if (!step.ok) co_return step.error;
      raw += step.output;
    }
    if (!added.empty()) {
      std::vector<std::string> arguments{"dns", std::to_string(link)};
      arguments.insert(arguments.end(), lists.servers.begin(), lists.servers.end());
      arguments.insert(arguments.end(), added.begin(), added.end());
      Step step = co_await run(arguments);
      if (!step.ok) co_return step.error;
      raw += step.output;
    }
    std::string listed;
    for (const std::string& server : servers) listed += (listed.empty() ? "" : ", ") + server;
    // The "Name : " at the start is what cleanOutput splits on, so each domain opens a new block.
    raw += fmt::format("Name : {}\nNamespace : {}\nNameServers : {}\nLink : {}\n", domain, domain, listed, link);
  }
  co_return cleanOutput(raw);
}

// Needs only the domains; the links and the entries to take off come from the record, so a domain
// without a recorded rule runs no command. Every link that holds a rule for the domain is handled.
QCoro::Task<Answer> DnsSplitCommands::removeDnsRule(Value arguments) {
  std::fputs("RunRemoveDnsRuleCommand called.\n", stderr);
  const uiengine::ValueMap* map = arguments.map();
  if (map == nullptr) co_return invalid("Missing configurations parameter");
  const Value* configurations = map->find("configurations");
  if (configurations == nullptr || configurations->list() == nullptr) co_return invalid("Configurations must be a list");

  std::set<std::string> domains;
  for (const Value& element : *configurations->list()) {
    const uiengine::ValueMap* entry = element.map();
    if (entry == nullptr) continue;
    const Value* domainValue = entry->find("domain");
    if (domainValue == nullptr || domainValue->string() == nullptr) continue;
    if (std::optional<std::string> domain = normaliseDomain(*domainValue->string())) domains.insert(*domain);
  }
  if (domains.empty()) co_return invalid("No valid domains to remove");

  std::vector<RecordedRule> recorded = co_await loadRecord();
  std::string raw;
  for (const std::string& domain : domains) {
    // The index moves on only past rules that stay. With the domain on links 2 and 3 at positions
    // 0 and 1, erasing the first slides the second to 0, where the next round finds it.
    for (std::size_t i = 0; i < recorded.size();) {
      if (recorded[i].domain != domain) {
        ++i;
        continue;
      }
      // Copied and erased first, as takeAway expects a list without the rule itself.
      RecordedRule rule = recorded[i];
      recorded.erase(recorded.begin() + std::ptrdiff_t(i));
      Step step = co_await takeAway(rule, recorded);
      // The rule has left only the list in memory; returning before the save keeps it in the file,
      // so a later call can try again.
      if (!step.ok) co_return step.error;
      raw += step.output;
      co_await saveRecord(recorded);
    }
    raw += "Removed rules for domain: " + domain + "\n";
  }
  raw += "DNS规则删除完成\n";
  co_return cleanOutput(raw);
}

// Takes away the recorded rules, then flushes the resolver cache and the neighbours and restarts
// the resolver. Failures go to the log through `note`; the answer is a list of blocks, not an
// error, whatever the steps gave.
QCoro::Task<Answer> DnsSplitCommands::repairDnsComponents() {
  std::fputs("Starting DNS components repair\n", stdout);
  // Every step runs whatever the one before gave, as on a machine without
  // systemd-resolved; a step that fails is noted on standard error and the answer
  // keeps its line.
  const auto note = [](const std::string& step, std::string why) {
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // Keeps a failure on one log line: "a\nb\n" is printed as "a b".
    std::replace(why.begin(), why.end(), '\n', ' ');
    std::fprintf(stderr, "DNS repair: %s failed: %s\n", step.c_str(), why.c_str());
  };
  std::vector<RecordedRule> recorded = co_await loadRecord();
  // Taken now because the loop below empties the list.
  const std::size_t count = recorded.size();
  std::string raw = fmt::format("Backed up {} DNS rules\n", count);
  std::vector<RecordedRule> kept;  // not taken away: stays recorded for a later try
  while (!recorded.empty()) {
    RecordedRule rule = recorded.back();
    recorded.pop_back();
    Step step = co_await takeAway(rule, recorded);
    if (step.ok) {
      raw += step.output;
    } else {
      note("removing the rule for " + rule.domain, step.error.message);
      kept.push_back(rule);
    }
    // The file gets the rules still to come, with any servers they took over, and those that
    // failed. If the last of three fails, all three are still written after the first round.
    std::vector<RecordedRule> left = recorded;
    left.insert(left.end(), kept.begin(), kept.end());
    co_await saveRecord(std::move(left));
  }
  if (count > 0) raw += fmt::format("Removed {} DNS rules\n", count);
  // The flush's output is not the answer's.
  const Step flush = co_await run({"flush-caches"});
  if (!flush.ok) note("resolver cache flush", flush.error.message);
  raw += "DNS cache flushed\n";
  // The job shares ownership of the network layer instead of capturing this object; the restart
  // below does the same with its service.
  const int flushError = co_await runner::offLoop([net = net_] { return net->flushNeighbours(); });
  if (flushError != 0) note("neighbour flush", std::strerror(flushError));
  raw += "Network caches reset\n";
  const platform::UnitRestartResult restart =
      co_await runner::offLoop([services = services_] { return services->restartIfRunning(kResolverUnit); });
  if (!restart.ok) note("resolver restart", restart.failure);
  raw += "DNS client service restarted\n";
  // Read again from the file, so rules that could not be taken away show up in the count.
  raw += fmt::format("Current DNS rules count: {}\n", (co_await loadRecord()).size());
  raw += "DNS components repair completed successfully\n";
  co_return cleanOutput(raw);
}

std::shared_ptr<DnsSplitCommands> makeDnsSplitCommands() {
  return std::make_shared<DnsSplitCommands>(platform::makeNetlinkLayer(), platform::makeProcessCommandRunner(),
                                            resolvectlPath(), runtimeFolder() + "/dns-split-rules",
                                            platform::makeBusUnitRestarter("", std::chrono::seconds(20)));
}

}  // namespace runner::dns
