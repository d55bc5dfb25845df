// A private D-Bus daemon for one test, and a logind stand-in on it that owns
// logind's name and emits PrepareForSleep.
#pragma once

#include <sys/types.h>

#include <QString>
#include <string>

namespace testsupport {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

class FakeLogind {
 public:
  // `ownName` false: a bus peer that emits the same signal without owning the name.
  explicit FakeLogind(const std::string& address, bool ownName = true);
  ~FakeLogind();
  bool ok() const { return ok_; }
  void emitPrepareForSleep(bool sleeping);

 private:
  QString connectionName_;
  bool ok_ = false;
};

}  // namespace testsupport
