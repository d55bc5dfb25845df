// The value model of channel messages: what a method call's arguments, a reply or an
// event can hold. Maps keep their insertion order, because that order is what goes
// on the wire and some receivers read keys in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QString>

namespace uiengine {

struct Value;
struct MapEntry;

using Bytes = std::vector<std::uint8_t>;  // the uint8 typed list
using Int32List = std::vector<std::int32_t>;
using Int64List = std::vector<std::int64_t>;
using Float32List = std::vector<float>;
using Float64List = std::vector<double>;
using ValueList = std::vector<Value>;

// Ordered map; keys are values (mostly strings). Lookups are linear, which is cheap
// for the small argument maps that channels carry.
class ValueMap {
 public:
  // Special members are defined below, where MapEntry is complete.
  ValueMap();
  ValueMap(std::initializer_list<MapEntry> entries);
  ValueMap(const ValueMap&);
  ValueMap(ValueMap&&) noexcept;
  ValueMap& operator=(const ValueMap&);
  ValueMap& operator=(ValueMap&&) noexcept;
  ~ValueMap();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  const Value* findKey(const Value& key) const;  // any key type
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key, else appends.
  void set(Value key, Value value);
  // Appends without looking for the key (decoders keep what they read).
  void append(Value key, Value value);

  std::size_t size() const;
  bool empty() const;
  const std::vector<MapEntry>& entries() const { return entries_; }
  const MapEntry* begin() const;
  const MapEntry* end() const;
  void reserve(std::size_t n);
  // Zeroes every value in place (see Value::wipe); keys are names and stay.
  void wipe();

  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  std::vector<MapEntry> entries_;
};

enum class ValueKind {
  Null,
  Bool,
  Int32,
  Int64,
  Float64,
  String,
  Bytes,
  Int32List,
  Int64List,
  Float32List,
  Float64List,
  List,
  Map,
};

struct Value {
  // The alternatives are in ValueKind order.
  using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                               Bytes, Int32List, Int64List, Float32List, Float64List, ValueList, ValueMap>;
  Storage storage;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : storage(v) {}
  Value(std::int32_t v) : storage(v) {}
  Value(std::int64_t v) : storage(v) {}
  Value(double v) : storage(v) {}
  Value(const char* v) : storage(std::string(v)) {}
  Value(std::string v) : storage(std::move(v)) {}
  Value(std::string_view v) : storage(std::string(v)) {}
  Value(const QString& v);
  Value(Bytes v) : storage(std::move(v)) {}
  Value(Int32List v) : storage(std::move(v)) {}
  Value(Int64List v) : storage(std::move(v)) {}
  Value(Float32List v) : storage(std::move(v)) {}
  Value(Float64List v) : storage(std::move(v)) {}
  Value(ValueList v) : storage(std::move(v)) {}
  Value(ValueMap v) : storage(std::move(v)) {}

  ValueKind kind() const { return static_cast<ValueKind>(storage.index()); }
  bool isNull() const { return kind() == ValueKind::Null; }

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&storage);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&storage);
  }

  std::optional<bool> toBool() const;
  // Either integer width; senders pick the width by magnitude.
  std::optional<std::int64_t> toInt() const;
  // Integers widen to double.
  std::optional<double> toDouble() const;
  const std::string* string() const { return as<std::string>(); }
  const ValueList* list() const { return as<ValueList>(); }
  const ValueMap* map() const { return as<ValueMap>(); }
  // A string as QString; empty for anything else.
  QString toQString() const;

  // Zeroes the bytes of every text and list it holds, nested ones too, keeping
  // their sizes: for arguments that carried a secret once they were sent.
  void wipe();

  friend bool operator==(const Value& a, const Value& b);
};

struct MapEntry {
  Value key;
  Value value;
  friend bool operator==(const MapEntry& a, const MapEntry& b) { return a.key == b.key && a.value == b.value; }
};

inline bool operator==(const Value& a, const Value& b) { return a.storage == b.storage; }

inline ValueMap::ValueMap() = default;
inline ValueMap::ValueMap(const ValueMap&) = default;
inline ValueMap::ValueMap(ValueMap&&) noexcept = default;
inline ValueMap& ValueMap::operator=(const ValueMap&) = default;
inline ValueMap& ValueMap::operator=(ValueMap&&) noexcept = default;
inline ValueMap::~ValueMap() = default;
inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline const MapEntry* ValueMap::begin() const { return entries_.data(); }
inline const MapEntry* ValueMap::end() const { return entries_.data() + entries_.size(); }
inline void ValueMap::reserve(std::size_t n) { entries_.reserve(n); }

// Short readable form for test output and logs ("{stage: connected, generation: 3}").
std::string describe(const Value& value);

}  // namespace uiengine
