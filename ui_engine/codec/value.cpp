// Lookup and conversion helpers of the channel value model.
#include "ui_engine/codec/value.h"

#include <QString>
#include <fmt/format.h>

#include <string.h>

#include <type_traits>

namespace uiengine {

// Implements searching, clearing, converting and printing for values and maps that nest in each
// other. A map is a plain vector of entries, so lookups scan from the front and return the first
// match. Clearing and describing visit the variant and recurse through lists and maps. The
// conversions look at the held type and give an empty result when it doesn't fit, rather than
// throwing.
ValueMap::ValueMap(std::initializer_list<MapEntry> entries) : entries_(entries) {}

void ValueMap::wipe() {
  for (auto& entry : entries_) entry.value.wipe();
}

// Numbers, bools and null are left as they are, since only text and list storage is cleared. Typed
// lists are cleared by bytes: three doubles make 24. explicit_bzero is used because the compiler
// may drop a memset on data that isn't read again.
void Value::wipe() {
  std::visit(
      [](auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::string>) {
          explicit_bzero(held.data(), held.size());
        } else if constexpr (std::is_same_v<T, ValueList>) {
          for (auto& item : held) item.wipe();
        } else if constexpr (std::is_same_v<T, ValueMap>) {
          held.wipe();
        } else if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, Int32List> ||
                             std::is_same_v<T, Int64List> || std::is_same_v<T, Float32List> ||
                             std::is_same_v<T, Float64List>) {
          explicit_bzero(held.data(), held.size() * sizeof(typename T::value_type));
        }
      },
      storage);
}


// Keys that aren't strings are skipped. The pointer refers into the vector, so adding an entry can
// invalidate it.
const Value* ValueMap::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (const auto* s = entry.key.string(); s != nullptr && *s == key) {
      return &entry.value;
    }
  }
  return nullptr;
}

Value* ValueMap::find(std::string_view key) {
  // The cast to const picks the other overload; without it this would call itself. Dropping const
  // again is valid because this map is not const.
  return const_cast<Value*>(static_cast<const ValueMap*>(this)->find(key));
}

// Kinds must match as well as contents: an Int32 key 5 doesn't find an Int64 key 5.
const Value* ValueMap::findKey(const Value& key) const {
  for (const auto& entry : entries_) {
    if (entry.key == key) {
      return &entry.value;
    }
  }
  return nullptr;
}

// A replaced entry keeps its position. If append left duplicates of the key, only the first one
// changes.
void ValueMap::set(Value key, Value value) {
  for (auto& entry : entries_) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  entries_.push_back(MapEntry{std::move(key), std::move(value)});
}

void ValueMap::append(Value key, Value value) { entries_.push_back(MapEntry{std::move(key), std::move(value)}); }

// Order counts: {a: 1, b: 2} differs from {b: 2, a: 1}.
bool operator==(const ValueMap& a, const ValueMap& b) { return a.entries_ == b.entries_; }

Value::Value(const QString& v) : storage(v.toStdString()) {}

std::optional<bool> Value::toBool() const {
  if (const auto* b = as<bool>()) {
    return *b;
  }
  return std::nullopt;
}

// A double or bool gives nullopt, even a double with a whole value.
std::optional<std::int64_t> Value::toInt() const {
  if (const auto* i = as<std::int32_t>()) {
    return *i;
  }
  if (const auto* i = as<std::int64_t>()) {
    return *i;
  }
  return std::nullopt;
}

std::optional<double> Value::toDouble() const {
  if (const auto* d = as<double>()) {
    return *d;
  }
  if (auto i = toInt()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    return static_cast<double>(*i);
  }
  return std::nullopt;
}

QString Value::toQString() const {
  if (const auto* s = string()) {
    return QString::fromStdString(*s);
  }
  return {};
}

namespace {

template <typename List>
std::string describeNumbers(const List& list) {
  return fmt::format("[{}]", fmt::join(list, ", "));
}

}  // namespace

// An Int64 gets an L suffix, so 3 and 3L tell the widths apart, but elements of an Int64List
// don't. Strings are not quoted, so the text "null" looks like a null value. Bytes show only their
// count.
std::string describe(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int32_t i) const { return fmt::format("{}", i); }
    std::string operator()(std::int64_t i) const { return fmt::format("{}L", i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Bytes& b) const { return fmt::format("bytes({})", b.size()); }
    std::string operator()(const Int32List& l) const { return describeNumbers(l); }
    std::string operator()(const Int64List& l) const { return describeNumbers(l); }
    std::string operator()(const Float32List& l) const { return describeNumbers(l); }
    std::string operator()(const Float64List& l) const { return describeNumbers(l); }
    std::string operator()(const ValueList& l) const {
      std::string out = "[";
      for (std::size_t i = 0; i < l.size(); ++i) {
        out += (i == 0 ? "" : ", ") + describe(l[i]);
      }
      return out + "]";
    }
    std::string operator()(const ValueMap& m) const {
      std::string out = "{";
      bool first = true;
      for (const auto& entry : m) {
        out += (first ? "" : ", ") + describe(entry.key) + ": " + describe(entry.value);
        first = false;
      }
      return out + "}";
    }
  };
  return std::visit(Visitor{}, value.storage);
}

}  // namespace uiengine
