// Encoder and bounded decoder of the standard binary message codec.
#include "ui_engine/codec/standard_codec.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace uiengine {

// Turns a Value into message bytes and back. A WireWriter appends to the caller's buffer and a
// WireReader moves pos_ over the input, both recursing into lists and maps. Both count padding
// from the start of the buffer, so the values of one message must pass through one writer or
// reader in order. A failed read records its reason and offset in error_, which readValue returns.
// Numbers are copied as they lie in memory, hence the check for a little-endian host.
static_assert(std::endian::native == std::endian::little, "the wire format is written in host order");

// Has to run before each append, since a QByteArray growing by itself would free its old block
// uncleared. Capacity at least doubles: with 256 reserved and 300 needed, the new block gets 512.
void WireWriter::makeRoom(std::size_t more) {
  const auto needed = static_cast<qsizetype>(static_cast<std::size_t>(out_.size()) + more);
  if (needed <= out_.capacity()) {
    return;
  }
  QByteArray grown;
  grown.reserve(std::max(needed, 2 * out_.capacity()));
  grown.append(out_.constData(), out_.size());
  if (!out_.isDetached()) {
    out_ = std::move(grown);  // someone else holds the old block: not ours to clear
    return;
  }
  // The bytes are already in `grown`, and the assignment below lets go of this block, so it is
  // cleared first. Unlike a plain memset, explicit_bzero isn't optimised away. On a shared array
  // data() would detach and hand out a fresh copy, which is why that case returns earlier.
  explicit_bzero(out_.data(), static_cast<std::size_t>(out_.size()));
  out_ = std::move(grown);
}

// 254 and 255 are markers, so 253 is the largest size in one byte. Size 254 becomes 254, 254, 0,
// and 65536 becomes 255, 0, 0, 1, 0.
void WireWriter::writeSize(std::size_t size) {
  if (size < 254) {
    writeByte(static_cast<std::uint8_t>(size));
  } else if (size <= 0xffff) {
    writeByte(254);
    const auto s = static_cast<std::uint16_t>(size);
    writeRaw(&s, sizeof s);
  } else {
    writeByte(255);
    const auto s = static_cast<std::uint32_t>(size);
    writeRaw(&s, sizeof s);
  }
}

// At offset 13 with alignment 8 the remainder is 5, so three zeros are added. kZeros covers the
// largest alignment in use, 8.
void WireWriter::align(std::size_t alignment) {
  const auto mod = static_cast<std::size_t>(out_.size()) % alignment;
  if (mod != 0) {
    static constexpr char kZeros[8] = {};
    makeRoom(alignment - mod);
    out_.append(kZeros, static_cast<qsizetype>(alignment - mod));
  }
}

// Padding goes between the size and the elements. An Int32List holding one number at the start of
// a message has its type at 0, size at 1, zeros at 2 and 3, and the number at 4 to 7. An empty
// list is padded too, and the reader expects that.
template <typename List>
void WireWriter::writeTypedList(std::uint8_t type, const List& list) {
  using Element = typename List::value_type;
  writeByte(type);
  writeSize(list.size());
  if constexpr (sizeof(Element) > 1) {
    align(sizeof(Element));
  }
  writeRaw(list.data(), list.size() * sizeof(Element));
}

// kind() is the index of the variant, so the pointer fetched in each case is never null.
void WireWriter::writeValue(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      writeByte(wire::Null);
      return;
    case ValueKind::Bool:
      writeByte(*value.as<bool>() ? wire::True : wire::False);
      return;
    case ValueKind::Int32: {
      writeByte(wire::Int32);
      writeRaw(value.as<std::int32_t>(), sizeof(std::int32_t));
      return;
    }
    case ValueKind::Int64:
      writeByte(wire::Int64);
      writeRaw(value.as<std::int64_t>(), sizeof(std::int64_t));
      return;
    case ValueKind::Float64:
      writeByte(wire::Float64);
      // An Int64 follows its type byte directly, but a double is padded: at the start of a message
      // its type is at 0 and its number at 8 to 15.
      align(8);
      writeRaw(value.as<double>(), sizeof(double));
      return;
    case ValueKind::String: {
      const auto& s = *value.string();
      writeByte(wire::String);
      writeSize(s.size());
      writeRaw(s.data(), s.size());
      return;
    }
    case ValueKind::Bytes:
      writeTypedList(wire::Uint8List, *value.as<Bytes>());
      return;
    case ValueKind::Int32List:
      writeTypedList(wire::Int32List, *value.as<Int32List>());
      return;
    case ValueKind::Int64List:
      writeTypedList(wire::Int64List, *value.as<Int64List>());
      return;
    case ValueKind::Float32List:
      writeTypedList(wire::Float32List, *value.as<Float32List>());
      return;
    case ValueKind::Float64List:
      writeTypedList(wire::Float64List, *value.as<Float64List>());
      return;
    case ValueKind::List: {
      const auto& list = *value.list();
      writeByte(wire::List);
      writeSize(list.size());
      for (const auto& item : list) {
        writeValue(item);
      }
      return;
    }
    case ValueKind::Map: {
      const auto& map = *value.map();
      writeByte(wire::Map);
      // Counts pairs, not values: {"a": true} is 13, 1, 7, 1, 'a', 1.
      writeSize(map.size());
      for (const auto& entry : map) {
        writeValue(entry.key);
        writeValue(entry.value);
      }
      return;
    }
  }
}

bool WireReader::readByte(std::uint8_t& b) { return readRaw(&b, 1); }

// All or nothing: pos_ stays put when too few bytes are left. Comparing with remaining() avoids a
// sum that could overflow, and size 0 skips memcpy because an empty vector may give a null
// pointer.
bool WireReader::readRaw(void* data, std::size_t size) {
  if (size > remaining()) {
    return false;
  }
  if (size > 0) {
    std::memcpy(data, in_.constData() + pos_, size);
  }
  pos_ += size;
  return true;
}

// Longer forms than needed are accepted: 254, 5, 0 reads as 5.
bool WireReader::readSize(std::size_t& size) {
  std::uint8_t first = 0;
  if (!readByte(first)) {
    return false;
  }
  if (first < 254) {
    size = first;
    return true;
  }
  if (first == 254) {
    std::uint16_t s = 0;
    if (!readRaw(&s, sizeof s)) {
      return false;
    }
    size = s;
    return true;
  }
  std::uint32_t s = 0;
  if (!readRaw(&s, sizeof s)) {
    return false;
  }
  size = s;
  return true;
}

// Mirrors the writer's padding; the skipped bytes are not checked for zero.
bool WireReader::align(std::size_t alignment) {
  const auto mod = pos_ % alignment;
  if (mod == 0) {
    return true;
  }
  const auto skip = alignment - mod;
  if (skip > remaining()) {
    return false;
  }
  pos_ += skip;
  return true;
}

template <typename List>
bool WireReader::readTypedList(Value& out) {
  using Element = typename List::value_type;
  std::size_t count = 0;
  if (!readSize(count)) {
    return fail("truncated size");
  }
  if (sizeof(Element) > 1 && !align(sizeof(Element))) {
    return fail("truncated padding");
  }
  // Checked before the list is allocated, and by division so that a huge count can't overflow.
  // With 10 bytes left, at most two int32 elements pass. The readRaw below therefore can't fail.
  if (count > remaining() / sizeof(Element)) {
    return fail("typed list longer than the message");
  }
  List list(count);
  readRaw(list.data(), count * sizeof(Element));
  out.storage = std::move(list);
  return true;
}

// Continues at pos_, so repeated calls read consecutive values. A partly filled value is dropped
// on failure.
DecodeResult<Value> WireReader::readValue() {
  Value value;
  if (!readInto(value, 0)) {
    return error_;
  }
  return value;
}

bool WireReader::readInto(Value& out, int depth) {
  std::uint8_t type = 0;
  if (!readByte(type)) {
    return fail("truncated value");
  }
  switch (type) {
    case wire::Null:
      out.storage = std::monostate();
      return true;
    case wire::True:
      out.storage = true;
      return true;
    case wire::False:
      out.storage = false;
      return true;
    case wire::Int32: {
      std::int32_t v = 0;
      if (!readRaw(&v, sizeof v)) {
        return fail("truncated int32");
      }
      out.storage = v;
      return true;
    }
    case wire::Int64: {
      std::int64_t v = 0;
      if (!readRaw(&v, sizeof v)) {
        return fail("truncated int64");
      }
      out.storage = v;
      return true;
    }
    case wire::Float64: {
      double v = 0;
      if (!align(8) || !readRaw(&v, sizeof v)) {
        return fail("truncated double");
      }
      out.storage = v;
      return true;
    }
    case wire::String: {
      std::size_t size = 0;
      if (!readSize(size)) {
        return fail("truncated size");
      }
      if (size > remaining()) {
        return fail("string longer than the message");
      }
      // The bytes are taken as they are, without a check that they form valid UTF-8.
      out.storage.emplace<std::string>(in_.constData() + pos_, size);
      pos_ += size;
      return true;
    }
    case wire::Uint8List:
      return readTypedList<Bytes>(out);
    case wire::Int32List:
      return readTypedList<Int32List>(out);
    case wire::Int64List:
      return readTypedList<Int64List>(out);
    case wire::Float32List:
      return readTypedList<Float32List>(out);
    case wire::Float64List:
      return readTypedList<Float64List>(out);
    case wire::List:
    case wire::Map: {
      // The outermost container has depth 0, so 64 levels are accepted and the 65th is refused.
      // This also bounds the recursion.
      if (depth >= kMaxNestingDepth) {
        return fail("nesting too deep");
      }
      std::size_t count = 0;
      if (!readSize(count)) {
        return fail("truncated size");
      }
      // Every value takes at least one byte, which bounds what a size may claim.
      const std::size_t perItem = type == wire::Map ? 2 : 1;
      if (count > remaining() / perItem) {
        return fail(type == wire::Map ? "map longer than the message" : "list longer than the message");
      }
      if (type == wire::List) {
        // Creates `count` null values inside `out`, then decodes each in place.
        auto& list = out.storage.emplace<ValueList>(count);
        for (auto& item : list) {
          if (!readInto(item, depth + 1)) {
            return false;
          }
        }
        return true;
      }
      auto& map = out.storage.emplace<ValueMap>();
      map.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        Value key;
        Value item;
        // The key must be read first, as both calls advance pos_.
        if (!readInto(key, depth + 1) || !readInto(item, depth + 1)) {
          return false;
        }
        map.append(std::move(key), std::move(item));
      }
      return true;
    }
    default:
      // Steps back so that the reported offset is that of the type byte itself.
      pos_ -= 1;
      return fail("unknown type byte");
  }
}

QByteArray encodeValue(const Value& value) {
  QByteArray out;
  out.reserve(kTypicalMessageSize);
  WireWriter writer(out);
  writer.writeValue(value);
  return out;
}

DecodeResult<Value> decodeValue(const QByteArray& message) {
  WireReader reader(message);
  auto value = reader.readValue();
  // Only a decoded value is checked for leftovers; a failed one keeps its own error.
  if (value && !reader.atEnd()) {
    return CodecError{"trailing bytes", reader.position()};
  }
  return value;
}

}  // namespace uiengine
