/*
 * Builds a HostPlatform whose callbacks take their answers from plain fields and write what they
 * were asked into others, so a test sets fields, runs the host and then reads the record. The
 * lambdas hold a pointer to the fake, which must therefore stay at its address and outlive the
 * host. The services pointer is the exception: it is copied into the platform and shared.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_service_manager.h"
#include "tunnel_service/service/host_platform.h"

namespace testsupport {

// A host platform over fakes: what it prints and sleeps is recorded.
struct FakeHostPlatform {
  std::shared_ptr<FakeServiceManager> services = std::make_shared<FakeServiceManager>();
  std::vector<platform::InterfaceDriver> drivers;
  platform::CapabilityRestriction restriction;
  std::vector<int> keptAsked;
  std::string programPath = "/opt/orbelan/bin/tunnelsvc";
  int programPathError = 0;
  // Why the program may not run as root; empty: it may.
  std::string programRefusal;
  std::string printed;
  std::string printedErrors;
  bool groupExists = true;
  int groupError = 0;
  std::vector<std::string> groupsMade;
  int sleptMs = 0;
  int sleeps = 0;
  // What the service manager passed on; nothing by default.
  std::optional<platform::PassedSocket> passed;

  // Fields changed after this call still take effect, because the lambdas read them when called; a
  // new services pointer does not reach a platform already made.
  tunnelsvc::HostPlatform make() {
    tunnelsvc::HostPlatform p;
    p.services = services;
    p.listDrivers = [this] { return drivers; };
    p.restrictCapabilities = [this](const std::vector<int>& keep) {
      keptAsked = keep;
      return restriction;
    };
    p.programPath = [this](int* err) {
      *err = programPathError;
      return programPathError == 0 ? programPath : std::string();
    };
    p.checkProgram = [this](const std::string& path) {
      return programRefusal.empty() ? platform::ProgramTrust{path, ""} : platform::ProgramTrust{"", programRefusal};
    };
    p.sleep = [this](std::chrono::milliseconds d) {
      sleptMs += static_cast<int>(d.count());
      ++sleeps;
    };
    p.print = [this](const std::string& text) { printed += text; };
    p.printError = [this](const std::string& text) { printedErrors += text; };
    p.passedSocket = [this] { return passed.value_or(platform::PassedSocket{}); };
    p.ensureGroup = [this](const std::string& group, bool* created) {
      *created = false;
      // An error wins over groupExists and leaves created false, so a failed call never counts as
      // a new group.
      if (groupError != 0) return groupError;
      if (!groupExists) {
        groupsMade.push_back(group);
        groupExists = true;
        *created = true;
      }
      return 0;
    };
    return p;
  }
};

}  // namespace testsupport
