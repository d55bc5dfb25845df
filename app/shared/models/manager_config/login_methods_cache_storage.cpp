/*
 * Stores login methods as one JSON object per manager address and rebuilds the message from it.
 * write and read both go through cacheKey, so they agree on the entry, and a blank address touches
 * no store. Reading is lenient per element: an unusable method number is skipped and the rest of
 * the entry still counts.
 */
#include "app/shared/models/manager_config/login_methods_cache_storage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/net/closed_enum.h"

namespace app {
namespace {

using CredentialMethod = manager::v25::client::Auth::CredentialMethod;

// An integer is taken as it is; anything else by its text form, -1 when that is no integer.
int methodNumber(const QJsonValue& element) {
  if (element.isDouble()) {
    const double number = element.toDouble();
    // The range is checked before the cast, because casting a double that does not fit an int is
    // undefined.
    if (std::floor(number) == number && std::abs(number) <= 2147483647.0) {
      return static_cast<int>(number);
    }
    bool ok = false;
    // The text form keeps six significant digits: 2.5 stays "2.5" and gives -1, while 2.0000001
    // becomes "2" and gives 2.
    const int parsed = QString::number(number).toInt(&ok);
    return ok ? parsed : -1;
  }
  if (element.isString()) {
    bool ok = false;
    const int parsed = element.toString().toInt(&ok);
    return ok ? parsed : -1;
  }
  return -1;
}

}  // namespace

std::optional<QString> LoginMethodsCacheStorage::cacheKey(const QString& address) {
  // " HOST " and "host" share one entry; an address of spaces alone ends up empty and gets no key.
  const QString normalized = address.trimmed().toLower();
  if (normalized.isEmpty()) {
    return std::nullopt;
  }
  return storage_keys::kLoginMethodsCachePrefix + normalized;
}

void LoginMethodsCacheStorage::write(const QString& address, const LoginMethods& methods) const {
  const auto key = cacheKey(address);
  if (!key) {
    return;
  }
  QJsonArray numbers;
  // Numbers are written unfiltered; unknown ones are sorted out in read.
  for (int number : methods.methods()) {
    numbers.append(number);
  }
  QJsonObject entry;
  entry.insert(QStringLiteral("selfRegistration"), methods.selfregistration());
  entry.insert(QStringLiteral("methods"), numbers);
  AppStorage::store().set(*key, entry);
}

std::optional<LoginMethodsCacheStorage::LoginMethods> LoginMethodsCacheStorage::read(const QString& address) const {
  const auto key = cacheKey(address);
  if (!key) {
    return std::nullopt;
  }
  const QJsonValue stored = AppStorage::store().value(*key);
  if (!stored.isObject()) {
    return std::nullopt;
  }
  const QJsonObject entry = stored.toObject();
  LoginMethods methods;
  // The program always writes a list; any other "methods" member reads as no methods.
  const QJsonArray numbers = entry.value(QStringLiteral("methods")).toArray();
  for (const QJsonValue& element : numbers) {
    const int number = methodNumber(element);
    // This also drops the -1 that methodNumber returns for unusable elements, as long as the enum
    // defines no such number.
    if (net::isDefinedEnumNumber<CredentialMethod>(number)) {
      methods.add_methods(static_cast<CredentialMethod>(number));
    }
  }
  const QJsonValue selfRegistration = entry.value(QStringLiteral("selfRegistration"));
  // Only a JSON true switches it on; a missing member, a number or the string "true" reads as off.
  methods.set_selfregistration(selfRegistration.isBool() && selfRegistration.toBool());
  return methods;
}

}  // namespace app
