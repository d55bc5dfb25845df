// A private D-Bus daemon started for one test, and an object served on it under
// a well-known name from a thread of its own: the shared base of the bus fakes.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class PrivateBus {
 public:
  PrivateBus();   // starts dbus-daemon; check ok()
  ~PrivateBus();  // stops it (by its pid) and removes its folder
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

// Declare it last among a fake's members: it stops answering before the state its
// handlers read goes.
class BusObject {
 public:
  // The handlers of `table` get `self` as their user data.
  BusObject(const std::string& busAddress, const char* name, const char* path, const char* interface,
            const sd_bus_vtable* table, void* self);
  ~BusObject();
  BusObject(const BusObject&) = delete;
  BusObject& operator=(const BusObject&) = delete;

  bool ok() const { return ok_; }

 private:
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
};

}  // namespace testsupport
