/*
 * Writes a protobuf message as JSON keyed by field number and reads it back, both through
 * reflection. Writing recurses between messageValue and singleValue, reading between
 * Reader::object and Reader::element, one level per nested message. Maps become arrays of entry
 * objects with the keys "1" and "2". Reading skips fields and enum numbers the descriptors do not
 * define, but stops at the first malformed key or wrongly typed value; the false result travels up
 * and fromStorageText clears the message.
 */
#include "app/shared/net/storage_text.h"

#include <QByteArray>

#include <google/protobuf/descriptor.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace net {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using Json = nlohmann::ordered_json;

// ---- writing ----------------------------------------------------------------

Json doubleValue(double value) {
  // JSON has no literal for NaN or the infinities, so they are written as strings, which
  // Reader::floating turns back.
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
  // Whole values are written without a fraction while they fit a 64-bit integer.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 3.0 is written as 3. The upper bound is strict because 2^63 itself does not fit int64_t, while
  // -2^63 does; outside this range the cast would be undefined.
  if (std::trunc(value) == value && value >= -kLimit && value < kLimit) {
    return static_cast<int64_t>(value);
  }
  return value;
}

// Declared ahead because it and singleValue call each other.
Json messageValue(const Message& message);

Json singleValue(const Message& message, const Reflection& reflection, const FieldDescriptor& field,
                 int index) {
  // An index of -1 marks a singular field; 0 and up picks an element of a repeated one.
  const bool repeated = index >= 0;
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return repeated ? reflection.GetRepeatedInt32(message, &field, index)
                      : reflection.GetInt32(message, &field);
    case FieldDescriptor::CPPTYPE_UINT32:
      return repeated ? reflection.GetRepeatedUInt32(message, &field, index)
                      : reflection.GetUInt32(message, &field);
    case FieldDescriptor::CPPTYPE_INT64:
      // Text keeps every digit for JSON readers that hold numbers as doubles, where
      // 9007199254740993 would turn into 9007199254740992. Reader::integer accepts both forms.
      return std::to_string(repeated ? reflection.GetRepeatedInt64(message, &field, index)
                                     : reflection.GetInt64(message, &field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(repeated ? reflection.GetRepeatedUInt64(message, &field, index)
                                     : reflection.GetUInt64(message, &field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return doubleValue(repeated ? reflection.GetRepeatedDouble(message, &field, index)
                                  : reflection.GetDouble(message, &field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      // The float is widened first, so 0.1f is written as 0.10000000149011612; narrowing that on
      // reading gives the same float.
      return doubleValue(repeated ? reflection.GetRepeatedFloat(message, &field, index)
                                  : reflection.GetFloat(message, &field));
    case FieldDescriptor::CPPTYPE_BOOL:
      return repeated ? reflection.GetRepeatedBool(message, &field, index)
                      : reflection.GetBool(message, &field);
    case FieldDescriptor::CPPTYPE_ENUM:
      return repeated ? reflection.GetRepeatedEnumValue(message, &field, index)
                      : reflection.GetEnumValue(message, &field);
    case FieldDescriptor::CPPTYPE_STRING: {
      // The returned reference may point into scratch, so scratch has to outlive each use of text
      // below.
      std::string scratch;
      const std::string& text =
          repeated ? reflection.GetRepeatedStringReference(message, &field, index, &scratch)
                   : reflection.GetStringReference(message, &field, &scratch);
      if (field.type() == FieldDescriptor::TYPE_BYTES) {
        // fromRawData does not copy; the bytes belong to text, which lives until toBase64 has
        // built its own buffer.
        const QByteArray raw = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
        return raw.toBase64().toStdString();
      }
      return text;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return messageValue(repeated ? reflection.GetRepeatedMessage(message, &field, index)
                                   : reflection.GetMessage(message, &field));
  }
  return nullptr;
}

// Map entries come out of the map in no fixed order; they are written sorted by key
// (int64 keys, written as text, by their number).
std::optional<int64_t> wholeNumber(const Json& key) {
  if (!key.is_string()) {
    return std::nullopt;
  }
  const auto& text = key.get_ref<const std::string&>();
  int64_t number = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be consumed: "12a", an empty text and a number beyond int64 give no value.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

bool keyLess(const Json& a, const Json& b) {
  // The const operator[] needs the key to exist; mapEntryValue writes "1" into every entry.
  const Json& ka = a["1"];
  const Json& kb = b["1"];
  const auto na = wholeNumber(ka);
  const auto nb = wholeNumber(kb);
  // As text "10" would come before "9"; as numbers 9 comes first. 32-bit keys are JSON numbers
  // already, so they give no value here and are compared by the last line.
  if (na && nb) {
    return *na < *nb;
  }
  return ka < kb;
}

// A map entry always carries both its key and its value, even when they are empty.
Json mapEntryValue(const Message& entry) {
  const Reflection& reflection = *entry.GetReflection();
  const auto* descriptor = entry.GetDescriptor();
  Json object = Json::object();
  // Both fields are read directly rather than through ListFields, which could leave out an unset
  // one.
  object["1"] = singleValue(entry, reflection, *descriptor->map_key(), -1);
  object["2"] = singleValue(entry, reflection, *descriptor->map_value(), -1);
  return object;
}

Json messageValue(const Message& message) {
  const Reflection& reflection = *message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection.ListFields(message, &fields);  // in field-number order
  // The ordered JSON type keeps insertion order, so field 2 stays ahead of field 10; a type sorted
  // by key text would swap them.
  Json object = Json::object();
  for (const FieldDescriptor* field : fields) {
    Json value;
    if (field->is_repeated()) {
      // ListFields returns only fields that are set or non-empty, so an empty list gets no key at
      // all instead of an empty array.
      value = Json::array();
      const int count = reflection.FieldSize(message, field);
      for (int i = 0; i < count; ++i) {
        value.push_back(field->is_map()
                            ? mapEntryValue(reflection.GetRepeatedMessage(message, field, i))
                            : singleValue(message, reflection, *field, i));
      }
      if (field->is_map()) {
        std::stable_sort(value.begin(), value.end(), keyLess);
      }
    } else {
      value = singleValue(message, reflection, *field, -1);
    }
    object[std::to_string(field->number())] = std::move(value);
  }
  return object;
}

// ---- reading ----------------------------------------------------------------

struct Reader {
  // Holds the first failure: callers return as soon as they see false, so nothing overwrites it.
  std::string error;

  // Returns false so that a caller can record the error and leave in one statement.
  bool fail(const FieldDescriptor& field, std::string_view what) {
    error = std::string(field.full_name()) + ": " + std::string(what);
    return false;
  }

  // A whole number from a JSON number or a decimal string.
  template <typename T>
  bool integer(const Json& value, const FieldDescriptor& field, T& out) {
    if (value.is_number_integer()) {
      // The parser stores non-negative integers as unsigned and negative ones as signed, so each
      // kind gets its own range check.
      if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
          return fail(field, "number out of range");
        }
        out = static_cast<T>(v);
        return true;
      }
      const auto v = value.get<int64_t>();
      // For an unsigned T the minimum is 0, so -1 fails the first test. The v > 0 guard keeps a
      // negative v from becoming a huge unsigned number and failing the second.
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        return fail(field, "number out of range");
      }
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_number_float()) {
      const double v = value.get<double>();
      // 5.0 is read as 5, while 5.5 is refused. For 64-bit types the maximum rounds up to a power
      // of two as a double, and the >= then refuses that value, which would not fit T.
      if (std::trunc(v) != v || v < static_cast<double>(std::numeric_limits<T>::min()) ||
          v >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0) {
        return fail(field, "not a whole number in range");
      }
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      const char* end = text.data() + text.size();
      // from_chars checks the range of T itself and takes no leading space or plus sign, nor a
      // minus for unsigned types.
      auto [ptr, ec] = std::from_chars(text.data(), end, out);
      if (text.empty() || ec != std::errc() || ptr != end) {
        return fail(field, "not a decimal number");
      }
      return true;
    }
    return fail(field, "expected a number");
  }

  bool floating(const Json& value, const FieldDescriptor& field, double& out) {
    // Integers are accepted as well, because doubleValue writes whole values without a fraction.
    // Of strings only the three names below pass, so "1.5" is refused.
    if (value.is_number()) {
      out = value.get<double>();
      return true;
    }
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text == "NaN") {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
      }
      if (text == "Infinity") {
        out = std::numeric_limits<double>::infinity();
        return true;
      }
      if (text == "-Infinity") {
        out = -std::numeric_limits<double>::infinity();
        return true;
      }
    }
    return fail(field, "expected a number");
  }

  // Reads one element; `added` is false when an undefined enum number was passed over.
  bool element(const Json& value, Message& message, const Reflection& reflection,
               const FieldDescriptor& field) {
    const bool repeated = field.is_repeated();
    // No case accepts a JSON null, so null for a defined field is an error and does not mean
    // "unset".
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        int32_t v = 0;
        if (!integer(value, field, v)) return false;
        repeated ? reflection.AddInt32(&message, &field, v) : reflection.SetInt32(&message, &field, v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        uint32_t v = 0;
        if (!integer(value, field, v)) return false;
        repeated ? reflection.AddUInt32(&message, &field, v) : reflection.SetUInt32(&message, &field, v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        int64_t v = 0;
        if (!integer(value, field, v)) return false;
        repeated ? reflection.AddInt64(&message, &field, v) : reflection.SetInt64(&message, &field, v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t v = 0;
        if (!integer(value, field, v)) return false;
        repeated ? reflection.AddUInt64(&message, &field, v) : reflection.SetUInt64(&message, &field, v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double v = 0;
        if (!floating(value, field, v)) return false;
        repeated ? reflection.AddDouble(&message, &field, v) : reflection.SetDouble(&message, &field, v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        double v = 0;
        if (!floating(value, field, v)) return false;
        const auto f = static_cast<float>(v);
        repeated ? reflection.AddFloat(&message, &field, f) : reflection.SetFloat(&message, &field, f);
        return true;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        if (!value.is_boolean()) return fail(field, "expected true or false");
        const bool v = value.get<bool>();
        repeated ? reflection.AddBool(&message, &field, v) : reflection.SetBool(&message, &field, v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        int32_t v = 0;
        if (!integer(value, field, v)) return false;
        // Returning true lets reading go on: a singular field stays unset and a repeated one ends
        // up shorter than its array.
        if (field.enum_type()->FindValueByNumber(v) == nullptr) {
          return true;  // closed enum: an undefined number is not stored
        }
        repeated ? reflection.AddEnumValue(&message, &field, v)
                 : reflection.SetEnumValue(&message, &field, v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        if (!value.is_string()) return fail(field, "expected a string");
        std::string v = value.get<std::string>();
        if (field.type() == FieldDescriptor::TYPE_BYTES) {
          // Without the abort option Qt skips illegal characters, and damaged text would decode to
          // wrong bytes without an error.
          const auto decoded = QByteArray::fromBase64Encoding(
              QByteArray::fromStdString(v), QByteArray::AbortOnBase64DecodingErrors);
          if (!decoded) return fail(field, "not Base64");
          v = decoded.decoded.toStdString();
        }
        repeated ? reflection.AddString(&message, &field, std::move(v))
                 : reflection.SetString(&message, &field, std::move(v));
        return true;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        if (!value.is_object()) return fail(field, "expected an object");
        // Map entries come this way too, as messages with fields 1 and 2. Taking the mutable
        // message marks a singular field as present, so an empty object is read as a set but empty
        // sub-message.
        Message* nested = repeated ? reflection.AddMessage(&message, &field)
                                   : reflection.MutableMessage(&message, &field);
        return object(value, *nested);
      }
    }
    return fail(field, "unsupported type");
  }

  bool object(const Json& json, Message& message) {
    const Reflection& reflection = *message.GetReflection();
    const auto* descriptor = message.GetDescriptor();
    for (const auto& [key, value] : json.items()) {
      int number = 0;
      auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
      // "0", "-1", "1x" and numbers too large for int all fail here. A bad key is an error, unlike
      // a well-formed number that has no field.
      if (key.empty() || ec != std::errc() || ptr != key.data() + key.size() || number <= 0) {
        error = std::string(descriptor->full_name()) + ": key \"" + key + "\" is not a field number";
        return false;
      }
      const FieldDescriptor* field = descriptor->FindFieldByNumber(number);
      if (field == nullptr) {
        continue;  // not defined by this client
      }
      if (field->is_repeated()) {
        // A single value is not taken as a one-element list.
        if (!value.is_array()) return fail(*field, "expected an array");
        for (const auto& item : value) {
          if (!element(item, message, reflection, *field)) return false;
        }
      } else if (!element(value, message, reflection, *field)) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

std::string toStorageText(const Message& message) {
  // The indent of -1 gives one line, and non-ASCII text stays UTF-8. With the replace handler
  // invalid UTF-8 becomes U+FFFD; the default handler would throw. Bytes fields are Base64 by now
  // and unaffected.
  return messageValue(message).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool fromStorageText(std::string_view text, Message& message, std::string* error) {
  // Reading appends to repeated fields, so elements left from before would stay in front of the
  // new ones.
  message.Clear();
  // With exceptions turned off, a syntax error yields a discarded value, tested below.
  const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  Reader reader;
  if (json.is_discarded()) {
    reader.error = "not JSON";
  } else if (!json.is_object()) {
    reader.error = "not a JSON object";
  } else if (reader.object(json, message)) {
    return true;
  }
  // Fields read before the error are already stored, so they are dropped to leave no half-filled
  // message.
  message.Clear();
  // The error text is optional for the caller and is written only on failure.
  if (error != nullptr) {
    *error = reader.error;
  }
  return false;
}

}  // namespace net
