#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tun/tun_driver.h"

namespace testsupport {

// Scripted adapter library: packets to "receive" are fed in by the test, sent
// packets are recorded. One shared state object so the test keeps a handle after
// the binding took the driver over.
struct FakeTunState {
  std::mutex mutex;
  std::deque<std::vector<std::uint8_t>> toReceive;
  std::vector<std::vector<std::uint8_t>> sent;
  std::uint32_t receiveError = 0;  // non-zero: the next empty receive fails with it
  bool sendRingFull = false;
  std::uint32_t createError = 0;
  bool adapterDeleted = false;  // another program removed the adapter
  std::uint32_t sessionError = 0;
  int adaptersCreated = 0;
  int adaptersOpen = 0;
  int sessionsOpen = 0;
  int allocations = 0;
  std::size_t sentAtLastFlush = 0;  // packets sent before the last flushSend
  int flushes = 0;
  std::string lastName;
  int waitFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  ~FakeTunState() { close(waitFd); }

  void feed(std::vector<std::uint8_t> packet) {
    {
      std::lock_guard lock(mutex);
      toReceive.push_back(std::move(packet));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(waitFd, &one, 8);
  }
  void failReceive(std::uint32_t error) {
    {
      std::lock_guard lock(mutex);
      receiveError = error;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(waitFd, &one, 8);
  }
  // What deleting the device does: gone from the system, and the receive
  // loop fails on the detached descriptor.
  void deleteAdapter() {
    {
      std::lock_guard lock(mutex);
      adapterDeleted = true;
    }
    failReceive(77);
  }
  std::size_t sentCount() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  std::size_t pending() {
    std::lock_guard lock(mutex);
    return toReceive.size();
  }
};

class FakeTunSession final : public platform::TunSession {
 public:
  explicit FakeTunSession(std::shared_ptr<FakeTunState> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->sessionsOpen;
  }
  ~FakeTunSession() override {
    std::lock_guard lock(s_->mutex);
    --s_->sessionsOpen;
  }
  int readWaitHandle() const override { return s_->waitFd; }
  platform::TunPacketView receivePacket(std::uint32_t* error) override {
    std::lock_guard lock(s_->mutex);
    if (s_->toReceive.empty()) {
      std::uint64_t v;
      [[maybe_unused]] auto n = read(s_->waitFd, &v, 8);
      *error = s_->receiveError ? s_->receiveError : platform::kTunNoMoreItems;
      return {};
    }
    current_ = std::move(s_->toReceive.front());
    s_->toReceive.pop_front();
    return {current_.data(), std::uint32_t(current_.size())};
  }
  void releaseReceivePacket(const std::uint8_t*) override {}
  std::uint8_t* allocateSendPacket(std::uint32_t size) override {
    std::lock_guard lock(s_->mutex);
    ++s_->allocations;
    if (s_->sendRingFull) return nullptr;
    slot_.assign(size, 0);
    return slot_.data();
  }
  void sendPacket(std::uint8_t*) override {
    std::lock_guard lock(s_->mutex);
    s_->sent.push_back(slot_);
  }
  void flushSend() override {
    std::lock_guard lock(s_->mutex);
    ++s_->flushes;
    s_->sentAtLastFlush = s_->sent.size();
  }

 private:
  std::shared_ptr<FakeTunState> s_;
  std::vector<std::uint8_t> current_;
  std::vector<std::uint8_t> slot_;
};

class FakeTunAdapter final : public platform::TunAdapter {
 public:
  explicit FakeTunAdapter(std::shared_ptr<FakeTunState> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->adaptersOpen;
  }
  ~FakeTunAdapter() override {
    std::lock_guard lock(s_->mutex);
    --s_->adaptersOpen;
  }
  std::uint64_t ifIndex() const override { return 42; }
  bool exists() const override {
    std::lock_guard lock(s_->mutex);
    return !s_->adapterDeleted;
  }
  std::unique_ptr<platform::TunSession> startSession(std::uint32_t, std::uint32_t* error) override {
    if (s_->sessionError) {
      *error = s_->sessionError;
      return nullptr;
    }
    return std::make_unique<FakeTunSession>(s_);
  }

 private:
  std::shared_ptr<FakeTunState> s_;
};

class FakeTunDriver final : public platform::TunDriver {
 public:
  explicit FakeTunDriver(std::shared_ptr<FakeTunState> s) : s_(std::move(s)) {}
  std::unique_ptr<platform::TunAdapter> createAdapter(const std::string& name, const std::string&,
                                                      const platform::TunGuid&, std::uint32_t* error) override {
    if (s_->createError) {
      *error = s_->createError;
      return nullptr;
    }
    {
      std::lock_guard lock(s_->mutex);
      ++s_->adaptersCreated;
      s_->lastName = name;
      s_->adapterDeleted = false;
      s_->receiveError = 0;
    }
    return std::make_unique<FakeTunAdapter>(s_);
  }
  std::uint32_t runningDriverVersion() const override { return 0x60001; }

 private:
  std::shared_ptr<FakeTunState> s_;
};

inline platform::TunDriverLoader fakeTunLoader(std::shared_ptr<FakeTunState> state, std::string missingExport = {},
                                               std::uint32_t loadError = 0) {
  return [state, missingExport, loadError](const std::string&) {
    platform::TunLoadResult result;
    if (!missingExport.empty()) {
      result.missingExport = missingExport;
    } else if (loadError) {
      result.error = loadError;
    } else {
      result.driver = std::make_unique<FakeTunDriver>(state);
    }
    return result;
  };
}

// An IPv4 packet of `size` bytes with a matching total-length field.
inline std::vector<std::uint8_t> ipv4Packet(std::size_t size, std::uint8_t fill = 0xAB) {
  std::vector<std::uint8_t> p(size, fill);
  if (size >= 1) p[0] = 0x45;
  if (size >= 4) {
    p[2] = std::uint8_t(size >> 8);
    p[3] = std::uint8_t(size & 0xFF);
  }
  return p;
}

}  // namespace testsupport
