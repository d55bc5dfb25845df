/*
 * Runs DnsSplitCommands against a fake resolvectl program, a fake net layer and a fake unit
 * restarter, then compares the answers with what is left on each link. The link lists sit in a
 * JSON state file and the program's runs in a log file: tests write the first to set a starting
 * point and read both to see the effect. Applied rules are recorded below the temporary folder, so
 * a second commands object in the same test picks up what the first one set.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "platform/command_runner/command_runner.h"
#include "runner/native/dns_split/dns_split_commands.h"
#include "tests/support/fake_net_layer.h"
#include "tests/support/fake_resolvectl/fake_resolvectl_env.h"
#include "tests/support/fake_unit_restarter.h"

namespace runner::dns {
namespace {

using uiengine::PlatformError;
using uiengine::Value;
using uiengine::ValueList;
using uiengine::ValueMap;

Value configurations(ValueList entries) { return Value(ValueMap{{"configurations", Value(std::move(entries))}}); }
// Without a server the key is left out of the map altogether, instead of being present with a null
// value.
Value entry(const char* domain, Value nameServer = Value()) {
  ValueMap map{{"domain", domain}};
  if (!nameServer.isNull()) map.set("nameServer", std::move(nameServer));
  return Value(std::move(map));
}

// GoogleTest builds a new fixture for each test, so the folder, the state, the log and the fakes
// start fresh every time. The application object is the exception and is carried over.
class DnsSplitCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt allows one application object per process, so the first test that finds none creates it
    // and later ones reuse it. It is not deleted with the fixture, and argc and argv are static
    // because it goes on using them.
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "dns_split_commands_test";
      static char* argv[] = {name, nullptr};
      app_ = new QCoreApplication(argc, argv);
    }
    ASSERT_TRUE(dir_.isValid());
    statePath_ = dir_.filePath("resolved.json").toStdString();
    logPath_ = dir_.filePath("argv.log").toStdString();
    resolvectl();
    net_->addLink(3, "eth0");
    net_->addLink(7, "wg0", 1420, platform::LinkType::Tunnel, "wireguard");
    net_->setDefaultRouteLink(3);
    // Gives this one address a route through the tunnel, while other servers follow the default
    // route to link 3. Tests use it to put rules on two links at once.
    net_->setRouteLink("fd00::53", 7);
  }

  // Each call builds a separate object over the same rules folder and the same fakes, so calling
  // it again stands for a later runner. The limit is how long one run of the program may take
  // before it is killed.
  std::unique_ptr<DnsSplitCommands> commands(std::chrono::milliseconds limit = std::chrono::seconds(30),
                                             std::string program = FAKE_RESOLVECTL_PROGRAM) {
    return std::make_unique<DnsSplitCommands>(net_, platform::makeProcessCommandRunner(limit), program,
                                              dir_.filePath("runtime/dns-split-rules").toStdString(), services_);
  }

  // The fake resolvectl on this case's files; `fail` and `hang` name a verb or none.
  void resolvectl(std::string fail = "", std::string hang = "") {
    testsupport::useFakeResolvectl(
        {.state = statePath_, .log = logPath_, .failVerb = std::move(fail), .hangVerb = std::move(hang)});
  }

  void writeState(const char* json) {
    QFile file(QString::fromStdString(statePath_));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
  }
  // The lists of one link as "domains | servers".
  std::string lists(const char* link) {
    QFile file(QString::fromStdString(statePath_));
    if (!file.open(QIODevice::ReadOnly)) return "";
    // Absent keys read as empty, so a link that was never touched gives " | ", the same as one
    // whose lists were emptied. Only a state file that cannot be opened gives "".
    QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object()["links"].toObject()[link].toObject();
    auto join = [](const QJsonArray& array) {
      QStringList items;
      for (const auto& item : array) items << item.toString();
      return items.join(' ');
    };
    return (join(entry["domain"].toArray()) + " | " + join(entry["dns"].toArray())).toStdString();
  }
  int flushes() {
    QFile file(QString::fromStdString(statePath_));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return QJsonDocument::fromJson(file.readAll()).object()["flushes"].toInt();
  }
  // Each log line is a JSON array holding the arguments of one run, joined here with spaces. A log
  // that does not exist counts as no runs, which is what the tests for refused input rely on.
  std::vector<std::string> loggedRuns() {
    std::vector<std::string> runs;
    QFile file(QString::fromStdString(logPath_));
    if (!file.open(QIODevice::ReadOnly)) return runs;
    while (!file.atEnd()) {
      QStringList words;
      for (const auto& word : QJsonDocument::fromJson(file.readLine()).array()) words << word.toString();
      runs.push_back(words.join(' ').toStdString());
    }
    return runs;
  }

  // Spins the event loop until the task is done, so the tests can be written as plain sequential
  // code.
  static Answer wait(QCoro::Task<Answer> task) { return QCoro::waitFor(task); }
  // An unexpected error is recorded as a test failure with its code and message, and the empty
  // list lets the test carry on to its other checks.
  static std::vector<std::string> blocks(const Answer& answer) {
    if (const auto* error = std::get_if<PlatformError>(&answer)) {
      ADD_FAILURE() << error->code << ": " << error->message;
      return {};
    }
    return std::get<std::vector<std::string>>(answer);
  }
  // The counterpart of blocks(): here a success is the failure, and an empty error is returned.
  static PlatformError error(const Answer& answer) {
    if (const auto* error = std::get_if<PlatformError>(&answer)) return *error;
    ADD_FAILURE() << "answered success";
    return {};
  }

  QCoreApplication* app_ = nullptr;
  QTemporaryDir dir_;
  std::string statePath_;
  std::string logPath_;
  // Shared with every commands object of the test, so failures can be set and calls read from
  // outside at any time.
  std::shared_ptr<testsupport::FakeNetLayer> net_ = std::make_shared<testsupport::FakeNetLayer>();
  std::shared_ptr<testsupport::FakeUnitRestarter> services_ = std::make_shared<testsupport::FakeUnitRestarter>();
};

// The two commands word their refusals differently: a value that is not a list is "Missing
// configurations" when setting but has its own message when removing. Unusable entries get no
// message of their own; removal is refused only when no entry is left. The empty log shows that
// the check comes before any run.
TEST_F(DnsSplitCommandsTest, RefusedArgumentsAnswerTheirMessageAndRunNothing) {
  struct Case {
    bool remove;
    Value arguments;
    const char* message;
  };
  const Case cases[] = {
      {false, Value("configurations"), "Invalid arguments"},
      {false, Value(ValueMap{{"other", Value(ValueList{})}}), "Missing configurations"},
      {false, Value(ValueMap{{"configurations", "example.com"}}), "Missing configurations"},
      {true, Value(), "Missing configurations parameter"},
      {true, Value(ValueMap{{"configurations", Value(ValueMap{})}}), "Configurations must be a list"},
      {true, configurations({entry(""), entry("bad;name"), Value("example.com"), Value(ValueMap{{"domain", 5}})}),
       "No valid domains to remove"},
  };
  auto dns = commands();
  for (const Case& c : cases) {
    PlatformError refused = error(wait(c.remove ? dns->removeDnsRule(c.arguments) : dns->runDnsSetCommand(c.arguments)));
    EXPECT_EQ(refused.code, "INVALID_ARGUMENT");
    EXPECT_EQ(refused.message, c.message);
  }
  EXPECT_TRUE(loggedRuns().empty());
}

TEST_F(DnsSplitCommandsTest, SetThenRemoveLeavesTheLinksOtherEntries) {
  // The tunnel's catch-all and a domain someone else routes already sit on the link.
  writeState(R"({"links": {"3": {"domain": ["~.", "~shared.example", "corp.lan"], "dns": ["10.9.9.9", "10.0.0.54"]}}})");
  auto dns = commands();

  // Both spellings of example.com end up in one rule, with the servers in the order given and the
  // blank, the invalid address and the number skipped. The answer is sorted by domain and not by
  // argument order, which is why "." comes first.
  std::vector<std::string> answer = blocks(wait(dns->runDnsSetCommand(configurations({
      entry(" Example.COM ", "10.0.0.53"),
      entry("example.com.", Value(ValueList{"10.0.0.54", "  ", "not-an-address", 7})),
      entry("shared.example", "10.0.0.54"),
      entry(".", "10.9.9.9"),  // the tunnel's own catch-all, already there
      entry("nothing.example"),  // no server: no rule
      Value("ignored"),
  }))));
  EXPECT_EQ(answer, (std::vector<std::string>{
                        "Name : .\nNamespace : .\nNameServers : 10.9.9.9\nLink : 3\n",
                        "Name : .example.com\nNamespace : .example.com\nNameServers : 10.0.0.53, 10.0.0.54\nLink : 3\n",
                        "Name : .shared.example\nNamespace : .shared.example\nNameServers : 10.0.0.54\nLink : 3\n",
                    }));
  EXPECT_EQ(lists("3"), "~. ~shared.example corp.lan ~example.com | 10.9.9.9 10.0.0.54 10.0.0.53");
  for (const std::string& run : loggedRuns()) EXPECT_TRUE(run.starts_with("domain 3") || run.starts_with("dns 3")) << run;

  // A final dot removes what was set without one; the entries that were there before stay.
  std::vector<std::string> removed = blocks(wait(dns->removeDnsRule(
      configurations({entry("EXAMPLE.com."), entry("shared.example"), entry("never-set.example"), entry(".")}))));
  // A domain that was never set is reported as removed too, so removing twice is no error.
  EXPECT_EQ(removed, (std::vector<std::string>{"Removed rules for domain: .\n"
                                               "Removed rules for domain: .example.com\n"
                                               "Removed rules for domain: .never-set.example\n"
                                               "Removed rules for domain: .shared.example\n"
                                               "DNS规则删除完成\n"}));
  EXPECT_EQ(lists("3"), "~. ~shared.example corp.lan | 10.9.9.9 10.0.0.54");
}

TEST_F(DnsSplitCommandsTest, ServersGoToTheLinkTheirRouteUsesAndSharedServersStayWhileUsed) {
  auto dns = commands();
  blocks(wait(dns->runDnsSetCommand(configurations({
      entry("a.example", "10.0.0.53"),
      entry("b.example", "10.0.0.53"),
      entry("v6.example", "[fd00::53]"),
  }))));
  // Two rules name the same server, yet it is listed once.
  EXPECT_EQ(lists("3"), "~a.example ~b.example | 10.0.0.53");
  EXPECT_EQ(lists("7"), "~v6.example | fd00::53");

  blocks(wait(dns->removeDnsRule(configurations({entry("a.example")}))));
  EXPECT_EQ(lists("3"), "~b.example | 10.0.0.53");
  blocks(wait(dns->removeDnsRule(configurations({entry("b.example"), entry("v6.example")}))));
  EXPECT_EQ(lists("3"), " | ");
  EXPECT_EQ(lists("7"), " | ");
}

TEST_F(DnsSplitCommandsTest, RepairTakesOnlyRecordedEntriesFlushesAndRestartsTheResolver) {
  writeState(R"({"links": {"3": {"domain": ["~."], "dns": ["10.9.9.9"]}}})");
  auto dns = commands();
  blocks(wait(dns->runDnsSetCommand(
      configurations({entry("a.example", "10.0.0.53"), entry("v6.example", "fd00::53")}))));
  // Drops the calls made while setting the rules, so that the check further down sees those of the
  // repair alone.
  net_->clearCalls();

  // A later runner finds the record in the runtime folder.
  std::vector<std::string> answer = blocks(wait(commands()->repairDnsComponents()));
  // The whole report is one block. The count of two covers both links, as a.example went to link 3
  // and v6.example to link 7.
  EXPECT_EQ(answer, (std::vector<std::string>{"Backed up 2 DNS rules\nRemoved 2 DNS rules\nDNS cache flushed\n"
                                              "Network caches reset\nDNS client service restarted\n"
                                              "Current DNS rules count: 0\n"
                                              "DNS components repair completed successfully\n"}));
  // The catch-all and its server were written straight into the state and never recorded as rules,
  // so the repair leaves them alone.
  EXPECT_EQ(lists("3"), "~. | 10.9.9.9");
  EXPECT_EQ(lists("7"), " | ");
  // The cache is flushed once for the whole repair, not once per rule.
  EXPECT_EQ(flushes(), 1);
  EXPECT_EQ(net_->calls(), (std::vector<std::string>{"flushNeighbours"}));
  EXPECT_EQ(services_->restarted(), (std::vector<std::string>{"systemd-resolved.service"}));
}

// Every step of the repair runs whatever the ones before gave: a failing step keeps
// its line in the answer and is noted on standard error; a rule that could not be
// taken away stays recorded.
TEST_F(DnsSplitCommandsTest, RepairRunsEveryStepWhateverOneGives) {
  const std::string missing = dir_.filePath("no-such-resolvectl").toStdString();
  const std::string cannotStart = "CreateProcess failed: 2: starting " + missing + " failed: No such file or directory";
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string program;
    // With nothing recorded there is no "Removed" line at all, so the first and last case expect
    // only "Backed up 0 DNS rules".
    std::string counts;  // the answer's lines between "Backed up" and "DNS cache flushed"
    // The rules still recorded after the repair. With the missing program the answer says "Removed
    // 1 DNS rules" as the line of that step, but this count stays at 1 because the removal failed.
    std::string current;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"failing cache flush", [&] { resolvectl("flush-caches"); }, FAKE_RESOLVECTL_PROGRAM, "Backed up 0 DNS rules\n",
       "0", {"DNS repair: resolver cache flush failed: Exit code: 4 Output: Failed to flush caches"}},
      {"no resolvectl, one rule recorded", [] {}, missing, "Backed up 1 DNS rules\nRemoved 1 DNS rules\n", "1",
       {"DNS repair: removing the rule for .a.example failed: " + cannotStart,
        "DNS repair: resolver cache flush failed: " + cannotStart}},
      {"failing neighbour flush and resolver restart",
       [&] {
         net_->failOperation("flushNeighbours", EPERM);
         services_->fail("the restart ended with failed");
       },
       FAKE_RESOLVECTL_PROGRAM, "Backed up 0 DNS rules\n", "0",
       {"DNS repair: neighbour flush failed: Operation not permitted",
        "DNS repair: resolver restart failed: the restart ended with failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the failing verb that an earlier case may have set.
    resolvectl();
    // Takes away the records of the case before, so each one starts with no rules.
    QDir(dir_.filePath("runtime")).removeRecursively();
    // The rule has to be set with the working program first; the repair below then meets the
    // record with a program that cannot start.
    if (c.program == missing) blocks(wait(commands()->runDnsSetCommand(configurations({entry("a.example", "10.0.0.53")}))));
    net_->clearCalls();
    c.setUp();
    // The restarter keeps its list across the cases, so the check compares the growth and not the
    // total.
    const std::size_t restartsBefore = services_->restarted().size();

    // Captures only around the repair, so notes from the preparation do not mix with the expected
    // ones.
    testing::internal::CaptureStderr();
    std::vector<std::string> answer = blocks(wait(commands(std::chrono::seconds(30), c.program)->repairDnsComponents()));
    const std::string noted = testing::internal::GetCapturedStderr();

    EXPECT_EQ(answer, (std::vector<std::string>{c.counts + "DNS cache flushed\nNetwork caches reset\n"
                                                "DNS client service restarted\nCurrent DNS rules count: " +
                                                c.current + "\nDNS components repair completed successfully\n"}));
    std::vector<std::string> lines;
    // Notes are compared line by line and in order, so they must follow the order of the repair
    // steps.
    for (QString line : QString::fromStdString(noted).split('\n', Qt::SkipEmptyParts)) lines.push_back(line.toStdString());
    EXPECT_EQ(lines, c.notes);
    EXPECT_EQ(net_->calls(), (std::vector<std::string>{"flushNeighbours"}));
    // A restart that fails is still counted as tried.
    EXPECT_EQ(services_->restarted().size(), restartsBefore + 1);
    // The fakes outlive the case, so both failures are taken back here or the next case would
    // inherit them.
    net_->failOperation("flushNeighbours", 0);
    services_->fail("");
  }
}

TEST_F(DnsSplitCommandsTest, AFailingRunStopsTheCommandAndWhatWasAppliedStaysRemovable) {
  writeState(R"({"links": {"3": {"domain": ["corp.lan"], "dns": []}}})");
  // Lets the "domain" run succeed and the "dns" run after it fail, which leaves the first rule
  // half applied.
  resolvectl("dns");
  auto dns = commands();
  PlatformError failed = error(wait(dns->runDnsSetCommand(
      configurations({entry("a.example", "10.0.0.53"), entry("b.example", "10.0.0.53")}))));
  EXPECT_EQ(failed.code, "POWERSHELL_ERROR");
  EXPECT_EQ(failed.message, "Exit code: 4\nOutput: Failed to set dns on link 3:\nAccess denied\n");
  // The domain of the failed rule stays on the link without its server, as nothing is rolled back.
  EXPECT_EQ(lists("3"), "corp.lan ~a.example | ");  // b.example never started

  resolvectl();
  // Removal works because the rule was recorded although its second run failed. corp.lan has no
  // record and is kept.
  blocks(wait(dns->removeDnsRule(configurations({entry("a.example")}))));
  EXPECT_EQ(lists("3"), "corp.lan | ");

}

TEST_F(DnsSplitCommandsTest, AHangingRunIsKilledAtTheLimitAndAMissingProgramCannotStart) {
  // "domain" is the first verb run for a rule, so the command hangs before any server is set.
  resolvectl("", "domain");
  PlatformError failed =
      error(wait(commands(std::chrono::seconds(1))->runDnsSetCommand(configurations({entry("a.example", "10.0.0.53")}))));
  EXPECT_EQ(failed.code, "POWERSHELL_ERROR");
  // What the program printed before it was killed is still part of the message.
  EXPECT_EQ(failed.message, "Timed out after 1 s\nOutput: waiting for the resolver\n");

  failed = error(wait(commands(std::chrono::seconds(30), dir_.filePath("no-such-resolvectl").toStdString())
                          ->runDnsSetCommand(configurations({entry("a.example", "10.0.0.53")}))));
  // A program that cannot start has its own code, unlike one that ran and failed or was killed.
  EXPECT_EQ(failed.code, "PROCESS_ERROR");
  EXPECT_EQ(failed.message, "CreateProcess failed: 2: starting " + dir_.filePath("no-such-resolvectl").toStdString() +
                                " failed: No such file or directory");
}

// Each entry fails for another reason: an empty domain, no valid address, and a space in the name.
// Setting answers this with success and an empty list, whereas removal refuses a list without a
// valid domain.
TEST_F(DnsSplitCommandsTest, NoUsableEntryRunsNothingAndAnswersAnEmptyList) {
  std::vector<std::string> answer = blocks(wait(commands()->runDnsSetCommand(
      configurations({entry("", "10.0.0.53"), entry("a.example", "[]"), entry("bad name", "10.0.0.53")}))));
  EXPECT_TRUE(answer.empty());
  EXPECT_TRUE(loggedRuns().empty());
}

TEST_F(DnsSplitCommandsTest, AnUnroutableServerAnswersAnErrorBeforeAnyChange) {
  // Takes away the default route, so no link can be found for 10.0.0.53.
  net_->setDefaultRouteLink(0);
  PlatformError failed = error(wait(commands()->runDnsSetCommand(configurations({entry("a.example", "10.0.0.53")}))));
  // The error has the shape of a failed run, with an exit code and output, though the empty log
  // shows that no program was started.
  EXPECT_EQ(failed.code, "POWERSHELL_ERROR");
  EXPECT_TRUE(failed.message.starts_with("Exit code: 1\nOutput: No route to name server 10.0.0.53")) << failed.message;
  EXPECT_TRUE(loggedRuns().empty());
}

}  // namespace
}  // namespace runner::dns
