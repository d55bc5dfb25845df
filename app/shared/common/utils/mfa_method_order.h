// Display order of MFA methods: TOTP, then SMS, then e-mail, then any other, each
// group in the order given.
#pragma once

#include <functional>
#include <vector>

namespace apputil {

enum class MfaMethodKind { totp, sms, email, other };

struct MfaMethodOrder {
  template <typename Item>
  static std::vector<Item> sorted(const std::vector<Item>& items, const std::function<MfaMethodKind(const Item&)>& methodOf) {
    std::vector<Item> result;
    result.reserve(items.size());
    for (MfaMethodKind kind : {MfaMethodKind::totp, MfaMethodKind::sms, MfaMethodKind::email, MfaMethodKind::other}) {
      for (const Item& item : items) {
        if (methodOf(item) == kind) result.push_back(item);
      }
    }
    return result;
  }
};

}  // namespace apputil
