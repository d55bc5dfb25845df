// The standard binary message codec: one value per message, each value a type byte
// followed by its payload. Little-endian; sizes use a compact form (one byte below
// 254, else 254 + uint16 or 255 + uint32); typed lists and doubles are aligned to
// their element size, counted from the start of the message.
//
// Decoding never trusts the input: truncation, sizes beyond the message, unknown type
// bytes, trailing bytes and nesting deeper than kMaxNestingDepth give a CodecError.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "ui_engine/codec/decode_result.h"
#include "ui_engine/codec/value.h"

namespace uiengine {

namespace wire {
enum Type : std::uint8_t {
  Null = 0,
  True = 1,
  False = 2,
  Int32 = 3,
  Int64 = 4,
  Float64 = 6,
  String = 7,
  Uint8List = 8,
  Int32List = 9,
  Int64List = 10,
  Float64List = 11,
  List = 12,
  Map = 13,
  Float32List = 14,
};
}  // namespace wire

// Lists and maps nested deeper than this are refused (a decoded value stays cheap to
// walk and destroy).
inline constexpr int kMaxNestingDepth = 64;

// Encoders reserve this much up front; most channel messages fit.
inline constexpr qsizetype kTypicalMessageSize = 256;

QByteArray encodeValue(const Value& value);
DecodeResult<Value> decodeValue(const QByteArray& message);

// Building blocks for the method codec, which puts several values in one message.
class WireWriter {
 public:
  explicit WireWriter(QByteArray& out) : out_(out) {}
  void writeValue(const Value& value);
  void writeByte(std::uint8_t b) {
    makeRoom(1);
    out_.append(static_cast<char>(b));
  }

 private:
  // Grows the buffer itself and zeroes the block it leaves, so that a message
  // with a key in it leaves no stray copy behind in freed memory.
  void makeRoom(std::size_t more);
  void writeSize(std::size_t size);
  void writeRaw(const void* data, std::size_t size) {
    makeRoom(size);
    out_.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  }
  void align(std::size_t alignment);
  template <typename List>
  void writeTypedList(std::uint8_t type, const List& list);

  QByteArray& out_;
};

class WireReader {
 public:
  explicit WireReader(const QByteArray& in) : in_(in) {}
  DecodeResult<Value> readValue();
  bool atEnd() const { return pos_ == static_cast<std::size_t>(in_.size()); }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return static_cast<std::size_t>(in_.size()) - pos_; }
  bool readByte(std::uint8_t& b);

 private:
  // Decodes into `out`; on failure notes why in error_ and returns false.
  bool readInto(Value& out, int depth);
  bool readSize(std::size_t& size);
  bool readRaw(void* data, std::size_t size);
  bool align(std::size_t alignment);
  template <typename List>
  bool readTypedList(Value& out);
  bool fail(const char* reason) {
    error_ = CodecError{reason, pos_};
    return false;
  }

  const QByteArray& in_;
  std::size_t pos_ = 0;
  CodecError error_;
};

}  // namespace uiengine
