// Process-wide service locator keyed by type and an optional tag: permanent and
// lazy registrations, find / isRegistered / remove, and the lifecycle hooks of
// Controller objects (init when put, ready a loop turn later, close on remove).
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "app/kit/controller.h"

namespace kit {

class Locator {
 public:
  // The process-wide locator (created on first use, never freed).
  static Locator& instance();

  Locator() = default;
  Locator(const Locator&) = delete;
  Locator& operator=(const Locator&) = delete;
  // Closes every controller still registered.
  ~Locator();

  // Registers `object` under (T, tag) and, for a Controller, runs onInit now and
  // onReady in a later turn. When (T, tag) is already registered, the existing
  // instance stays and is returned; `object` is not registered.
  template <typename T>
  std::shared_ptr<T> put(std::shared_ptr<T> object, const QString& tag = {}, bool permanent = false) {
    if (auto existing = find<T>(tag)) {
      return existing;
    }
    Entry entry;
    entry.permanent = permanent;
    entry.instance = object;
    entry.controller = asController(object);
    auto& stored = entries_[key<T>(tag)];
    stored = std::move(entry);
    if (watch_) watch_(typeid(T), tag, false);
    start(stored);
    return object;
  }

  // Registers a factory; the instance is built (and initialised) at the first find.
  template <typename T>
  void lazyPut(std::function<std::shared_ptr<T>()> factory, const QString& tag = {}, bool permanent = false) {
    if (entries_.contains(key<T>(tag))) {
      return;
    }
    Entry entry;
    entry.permanent = permanent;
    entry.factory = [factory = std::move(factory)]() -> Built {
      std::shared_ptr<T> object = factory();
      return {object, asController(object)};
    };
    entries_[key<T>(tag)] = std::move(entry);
    if (watch_) watch_(typeid(T), tag, true);
  }

  // Told of every new registration in the order they happen: the type, the tag and
  // whether it is lazy. None by default (tests record the order).
  using RegistrationWatch = std::function<void(std::type_index type, const QString& tag, bool lazy)>;
  void setRegistrationWatch(RegistrationWatch watch) { watch_ = std::move(watch); }

  // Registered and already built (a lazy registration not found yet answers false).
  template <typename T>
  bool isBuilt(const QString& tag = {}) const {
    auto it = entries_.find(key<T>(tag));
    return it != entries_.end() && it->second.instance != nullptr;
  }

  // The instance under (T, tag), building a lazy one; null when none is registered.
  template <typename T>
  std::shared_ptr<T> find(const QString& tag = {}) {
    auto it = entries_.find(key<T>(tag));
    if (it == entries_.end()) {
      return nullptr;
    }
    if (!it->second.instance && !build(it->second)) {
      return nullptr;
    }
    return std::static_pointer_cast<T>(it->second.instance);
  }

  template <typename T>
  bool isRegistered(const QString& tag = {}) const {
    return entries_.contains(key<T>(tag));
  }

  // Deletes the registration (running onClose of a built controller). A permanent
  // registration is kept unless `force`. True when something was removed.
  template <typename T>
  bool remove(const QString& tag = {}, bool force = false) {
    return removeKey(key<T>(tag), force);
  }

  // Deletes every registration, permanent ones included (tests, process end).
  void clear();

 private:
  using Key = std::pair<std::type_index, QString>;
  struct Built {
    std::shared_ptr<void> instance;
    std::shared_ptr<Controller> controller;
  };
  struct Entry {
    bool permanent = false;
    std::shared_ptr<void> instance;
    std::shared_ptr<Controller> controller;
    std::function<Built()> factory;
  };

  template <typename T>
  static Key key(const QString& tag) {
    return {std::type_index(typeid(T)), tag};
  }
  template <typename T>
  static std::shared_ptr<Controller> asController(const std::shared_ptr<T>& object) {
    if constexpr (std::is_base_of_v<Controller, T>) {
      return object;
    } else {
      return nullptr;
    }
  }

  bool build(Entry& entry);
  void start(Entry& entry);
  bool removeKey(const Key& key, bool force);
  static void close(const std::shared_ptr<Controller>& controller);

  std::map<Key, Entry> entries_;
  RegistrationWatch watch_;
};

}  // namespace kit
