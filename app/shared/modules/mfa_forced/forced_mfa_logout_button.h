// The one way out of the forced MFA screens: a logout button that asks first.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "app/kit/future.h"

namespace tolm {
class MButtonSet;
}

namespace app {

class ForcedMfaLogoutButton final : public QWidget {
 public:
  explicit ForcedMfaLogoutButton(int height = 44, QWidget* parent = nullptr);
  ~ForcedMfaLogoutButton() override;

  // "secondary-outline" from 44 points up, "secondary-outline-h36" below.
  static std::string variantForHeight(int height);

  tolm::MButtonSet* buttonSet() const { return set_; }
  // The confirmation, then a normal logout; nothing when cancelled.
  kit::Task<void> confirmAndLogout();

 private:
  tolm::MButtonSet* set_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
