// The live screen controllers by type and tag, so code outside a screen can reach
// the newest live controller of a type. Entries live exactly as long as their views.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace appbase {

class BaseController;

class ControllerRegistry {
 public:
  struct Entry {
    std::weak_ptr<BaseController> controller;
    std::type_index type;
    QString key;
  };
  struct TypeMeta {
    std::vector<Entry> entries;  // registration order
    const Entry* first() const { return entries.empty() ? nullptr : &entries.front(); }
    const Entry* last() const { return entries.empty() ? nullptr : &entries.back(); }
  };

  static ControllerRegistry& instance();

  template <typename T>
  void registerController(const std::shared_ptr<T>& controller, const QString& tag) {
    add(std::type_index(typeid(T)), typeName<T>(), std::static_pointer_cast<BaseController>(controller), tag);
  }
  template <typename T>
  void unregisterController(const QString& tag) {
    remove(std::type_index(typeid(T)), typeName<T>(), tag);
  }
  // The controller of T's newest live registration, or null.
  template <typename T>
  std::shared_ptr<T> findLast() const {
    return std::static_pointer_cast<T>(last(std::type_index(typeid(T))));
  }

  bool containsKey(const QString& key) const { return entries_.contains(key); }
  int count(std::type_index type) const;
  void clear();

  // The name a type is registered and tagged under (the class name without namespaces).
  template <typename T>
  static QString typeName() {
    return shortName(typeid(T).name());
  }
  static QString shortName(const char* mangled);

 private:
  void add(std::type_index type, const QString& name, std::shared_ptr<BaseController> controller, const QString& tag);
  void remove(std::type_index type, const QString& name, const QString& tag);
  std::shared_ptr<BaseController> last(std::type_index type) const;

  std::map<QString, Entry> entries_;
  std::map<std::type_index, TypeMeta> types_;
};

}  // namespace appbase
