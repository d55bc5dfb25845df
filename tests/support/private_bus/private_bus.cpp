/*
 * Gives a test its own message bus and a service on it. The bus is a dbus-daemon child with a
 * generated configuration and a socket in a temporary folder; the address it prints is what
 * clients and the service object connect to. The service object then serves its calls on a thread
 * of its own until it is destroyed.
 */
#include "tests/support/private_bus/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace testsupport {

PrivateBus::PrivateBus() {
  char pattern[] = "/tmp/orbelan-bus-XXXXXX";
  if (!mkdtemp(pattern)) return;
  folder_ = pattern;
  const std::string config = folder_ + "/bus.conf";
  // Open to every user: a test's service may run as root beside a client that does not.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <listen>unix:path="
                        << folder_
                        << "/socket</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\"/>\n"
                           "    <allow receive_sender=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    close(out[0]);
    close(out[1]);
    execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--print-address",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Without this the read below would not end if the daemon exits before printing an address.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  address_ = line;
}

PrivateBus::~PrivateBus() {
  // The check matters: kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

BusObject::BusObject(const std::string& busAddress, const char* name, const char* path, const char* interface,
                     const sd_bus_vtable* table, void* self) {
  if (sd_bus_new(&bus_) < 0) return;
  if (sd_bus_set_address(bus_, busAddress.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
      sd_bus_start(bus_) < 0)
    return;
  // The object is added before the name is requested, so whoever sees the name finds the object
  // behind it.
  if (sd_bus_add_object_vtable(bus_, &slot_, path, interface, table, self) < 0) return;
  if (sd_bus_request_name(bus_, name, 0) < 0) return;
  ok_ = true;
  loop_ = std::thread([this] {
    while (!stop_.load()) {
      int r = sd_bus_process(bus_, nullptr);
      if (r > 0) continue;
      if (r < 0) break;
      // The wait is at most 50 ms, which bounds how long the destructor waits for the loop to
      // notice the stop flag.
      sd_bus_wait(bus_, 50'000);
    }
  });
}

BusObject::~BusObject() {
  stop_ = true;
  // The thread must have ended before the slot and bus are released, since it uses the bus without
  // a lock.
  if (loop_.joinable()) loop_.join();
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

}  // namespace testsupport
