/*
 * Holds one optional replacement for the built-in manager addresses, shared by the whole process.
 */
#include "app/shared/common/storage/official_manager_addresses.h"

#include <optional>

namespace app {

namespace {
std::optional<OfficialManagerAddresses>& override() {
  static std::optional<OfficialManagerAddresses> value;
  return value;
}
}  // namespace

OfficialManagerAddresses OfficialManagerAddresses::builtIn() {
  return {QStringLiteral("yarv.orbelan.com"), QStringLiteral("manager.orbelan.com"),
          QStringLiteral("manager.orbelan.com")};
}

const OfficialManagerAddresses& OfficialManagerAddresses::current() {
  static const OfficialManagerAddresses kBuiltIn = builtIn();
  // Returns a reference into static storage: once a replacement exists, a further set() also
  // changes what earlier callers see through theirs.
  return override() ? *override() : kBuiltIn;
}

void OfficialManagerAddresses::set(OfficialManagerAddresses addresses) { override() = std::move(addresses); }

}  // namespace app
