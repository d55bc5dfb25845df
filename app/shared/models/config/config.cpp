/*
 * Holds three process-wide observable collections, created and filled with their defaults on first
 * access. Callers get references to the shared objects, so a change made through one is seen by
 * all.
 */
#include "app/shared/models/config/config.h"

namespace app {

namespace {

std::map<QString, bool> defaultLoginMethods() {
  return {
      {QStringLiteral("wechat"), false},       {QStringLiteral("passkey"), false},
      {QStringLiteral("usernameAndPassword"), true}, {QStringLiteral("emailAndPassword"), true},
      {QStringLiteral("phoneAndPassword"), true},    {QStringLiteral("emailCode"), true},
      {QStringLiteral("apple"), true},         {QStringLiteral("google"), true},
      {QStringLiteral("phoneCode"), true},     {QStringLiteral("scan"), true},
      {QStringLiteral("more"), true},
  };
}

std::vector<QString> defaultTabs() { return {QStringLiteral("email"), QStringLiteral("phone")}; }

}  // namespace

kit::ObservableMap<QString, bool>& Config::newLoginMethodResp() {
  static kit::ObservableMap<QString, bool> methods;
  // The static flag runs its initialiser once. Assigning on each call instead would overwrite the
  // values that had replaced the defaults.
  static const bool ready = (methods.assign(defaultLoginMethods()), true);
  (void)ready;
  return methods;
}

kit::ObservableList<QString>& Config::newLoginTabsText() {
  static kit::ObservableList<QString> tabs;
  static const bool ready = (tabs.assign(defaultTabs()), true);
  (void)ready;
  return tabs;
}

kit::ObservableList<QString>& Config::forgetTabsText() {
  static kit::ObservableList<QString> tabs;
  static const bool ready = (tabs.assign(defaultTabs()), true);
  (void)ready;
  return tabs;
}

// Refills the existing objects rather than making new ones, so references handed out earlier stay
// valid and see the defaults.
void Config::resetToDefaults() {
  newLoginMethodResp().assign(defaultLoginMethods());
  newLoginTabsText().assign(defaultTabs());
  forgetTabsText().assign(defaultTabs());
}

}  // namespace app
