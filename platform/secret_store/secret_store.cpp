/*
 * Maps each outcome to its enumerator's name as a static string; a value outside the enumeration
 * falls past the switch to "unknown".
 */
#include "platform/secret_store/secret_store.h"

namespace platform {

const char* outcomeName(SecretStore::Outcome outcome) {
  switch (outcome) {
    case SecretStore::Outcome::ok:
      return "ok";
    case SecretStore::Outcome::notFound:
      return "notFound";
    case SecretStore::Outcome::unavailable:
      return "unavailable";
    case SecretStore::Outcome::failed:
      return "failed";
  }
  return "unknown";
}

}  // namespace platform
