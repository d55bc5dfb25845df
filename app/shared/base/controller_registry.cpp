/*
 * Keeps controllers reachable by tagged key and by type. Each add writes the same entry to two
 * maps, one keyed by name and tag, the other holding a list per type in registration order, and
 * remove takes it out of both. Entries hold weak pointers, so being registered doesn't keep a
 * controller alive.
 */
#include "app/shared/base/controller_registry.h"

#include <cxxabi.h>

#include <cstdlib>

#include "app/shared/base/base_controller.h"

namespace appbase {

ControllerRegistry& ControllerRegistry::instance() {
  // Never deleted, so destructors that run at process exit can still use it.
  static ControllerRegistry* registry = new ControllerRegistry;
  return *registry;
}

QString ControllerRegistry::shortName(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  QString name = status == 0 && readable != nullptr ? QString::fromLatin1(readable) : QString::fromLatin1(mangled);
  std::free(readable);
  // The scope is searched only up to the first '<', so "ns::Box<ns::Item>" gives "Box<ns::Item>"
  // and not "Item>".
  const qsizetype template_ = name.indexOf('<');
  const qsizetype scope = name.lastIndexOf(QStringLiteral("::"), template_ < 0 ? -1 : template_);
  return scope < 0 ? name : name.mid(scope + 2);
}

void ControllerRegistry::add(std::type_index type, const QString& name, std::shared_ptr<BaseController> controller,
                             const QString& tag) {
  const QString key = name + "_" + tag;
  Entry entry{controller, type, key};
  entries_.insert_or_assign(key, entry);
  auto& meta = types_.try_emplace(type).first->second;
  meta.entries.push_back(std::move(entry));
}

void ControllerRegistry::remove(std::type_index type, const QString& name, const QString& tag) {
  const QString key = name + "_" + tag;
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    return;
  }
  entries_.erase(it);
  auto meta = types_.find(type);
  if (meta == types_.end()) {
    return;
  }
  std::erase_if(meta->second.entries, [&](const Entry& entry) { return entry.key == key; });
}

std::shared_ptr<BaseController> ControllerRegistry::last(std::type_index type) const {
  auto meta = types_.find(type);
  if (meta == types_.end() || meta->second.entries.empty()) {
    return nullptr;
  }
  // Only the newest entry is tried; when its controller is gone the answer is null, not an older
  // controller.
  return meta->second.entries.back().controller.lock();
}

int ControllerRegistry::count(std::type_index type) const {
  auto meta = types_.find(type);
  return meta == types_.end() ? 0 : static_cast<int>(meta->second.entries.size());
}

void ControllerRegistry::clear() {
  entries_.clear();
  types_.clear();
}

}  // namespace appbase
