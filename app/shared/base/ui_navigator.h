// An optional navigation hook a shell may register in the service locator. Nothing
// implements it yet and the views' navigateTo does not route through it.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>

#include "app/kit/locator.h"

namespace appbase {

class UiNavigator {
 public:
  virtual ~UiNavigator() = default;
  virtual void navigateTo(const QString& route, const QVariant& arguments) = 0;

  static std::shared_ptr<UiNavigator> maybeInstance() { return kit::Locator::instance().find<UiNavigator>(); }
};

}  // namespace appbase
