// A logind stand-in on a private bus that owns logind's name and emits
// PrepareForSleep.
#pragma once

#include <QString>
#include <string>

#include "tests/support/private_bus/private_bus.h"

namespace testsupport {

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
