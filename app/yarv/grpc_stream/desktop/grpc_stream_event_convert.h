// Readers of the values inside relayed control-stream events. The plug-in sends
// whatever its side produced (numbers as text, bytes as integer lists, JSON text
// as bytes), so each reader takes any value and answers a default instead of
// failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui_engine/codec/value.h"

namespace yarv::stream_event {

// Null: -1; an integer as is; a double truncated; a text parsed as an integer
// ("0x" reads hexadecimal), -1 when it does not parse; anything else -1.
int64_t safeToInt(const uiengine::Value* value);
// Null: 0; an integer as is; a text parsed (0 when it does not parse); a double
// truncated; anything else 0.
int64_t safeToInt64(const uiengine::Value* value);
// An integer converted; a double as is; a text parsed as a number (0 when it does
// not parse); anything else, null included, 0.
double safeToDouble(const uiengine::Value* value);
// A byte array as is; another typed list as the bytes of its buffer; a list whose
// items are all integers, each item's low byte; none otherwise.
std::optional<uiengine::Bytes> safeToBytes(const uiengine::Value* value);
// A map copied with its text keys; none for a non-map or a map with another key.
std::optional<uiengine::ValueMap> safeCastMap(const uiengine::Value* value);
// safeCastMap; else the value's bytes read as UTF-8 JSON text of an object; none
// in every other case, bad text included.
std::optional<uiengine::ValueMap> safeToJsonMap(const uiengine::Value* value);
// The keys of a map joined by ","; for anything else the name of its type.
std::string eventKeys(const uiengine::Value& event);

// The name of a value's type, for log lines ("Null", "String", "Uint8List", "Map").
std::string typeName(const uiengine::Value* value);
// The text form of a value: "" for null or missing, a text as is, numbers and
// booleans written out.
std::string textOf(const uiengine::Value* value);

// Pointer forms for values held in place.
inline int64_t safeToInt(const uiengine::Value& value) { return safeToInt(&value); }
inline int64_t safeToInt64(const uiengine::Value& value) { return safeToInt64(&value); }
inline double safeToDouble(const uiengine::Value& value) { return safeToDouble(&value); }
inline std::optional<uiengine::Bytes> safeToBytes(const uiengine::Value& value) { return safeToBytes(&value); }
inline std::optional<uiengine::ValueMap> safeCastMap(const uiengine::Value& value) { return safeCastMap(&value); }
inline std::optional<uiengine::ValueMap> safeToJsonMap(const uiengine::Value& value) { return safeToJsonMap(&value); }
inline std::string typeName(const uiengine::Value& value) { return typeName(&value); }
inline std::string textOf(const uiengine::Value& value) { return textOf(&value); }

}  // namespace yarv::stream_event
