#include "app/shared/modules/passkey/cbor_bounds.h"

namespace app {
namespace {

class Walk {
 public:
  Walk(const std::uint8_t* data, std::size_t size, int maxDepth) : data_(data), size_(size), maxDepth_(maxDepth) {}

  // One item at the current position; false when it is malformed or claims more
  // than is left.
  bool item(int depth) {
    if (depth > maxDepth_ || at_ >= size_) return false;
    const std::uint8_t initial = data_[at_++];
    const int major = initial >> 5;
    const int info = initial & 0x1f;
    if (info == 31) return indefinite(major, depth);
    std::uint64_t argument = 0;
    if (!readArgument(info, &argument)) return false;
    switch (major) {
      case 0:  // unsigned and negative integers
      case 1:
        return true;
      case 2:  // byte and text strings
      case 3:
        if (argument > left()) return false;
        at_ += std::size_t(argument);
        return true;
      case 4:  // array: every element takes at least a byte
        if (argument > left()) return false;
        for (std::uint64_t i = 0; i < argument; ++i)
          if (!item(depth + 1)) return false;
        return true;
      case 5:  // map: every pair takes at least two
        if (argument > left() / 2) return false;
        for (std::uint64_t i = 0; i < argument * 2; ++i)
          if (!item(depth + 1)) return false;
        return true;
      case 6:  // tag
        return item(depth + 1);
      default:  // simple values and floats; 24 carries one more byte, read above
        return true;
    }
  }

 private:
  std::size_t left() const { return size_ - at_; }

  bool readArgument(int info, std::uint64_t* out) {
    if (info < 24) {
      *out = std::uint64_t(info);
      return true;
    }
    if (info > 27) return false;  // 28..30 are reserved
    const std::size_t bytes = std::size_t(1) << (info - 24);
    if (bytes > left()) return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | data_[at_++];
    *out = value;
    return true;
  }

  bool isBreak() const { return at_ < size_ && data_[at_] == 0xff; }

  bool indefinite(int major, int depth) {
    if (major < 2 || major > 5) return false;
    for (;;) {
      if (at_ >= size_) return false;
      if (isBreak()) {
        ++at_;
        return true;
      }
      if (major == 2 || major == 3) {
        // Chunks are definite strings of the same kind.
        if ((data_[at_] >> 5) != major || (data_[at_] & 0x1f) == 31) return false;
        if (!item(depth + 1)) return false;
      } else if (!item(depth + 1) || (major == 5 && !item(depth + 1))) {
        return false;
      }
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  int maxDepth_;
  std::size_t at_ = 0;
};

}  // namespace

bool cborItemFitsInput(const std::uint8_t* data, std::size_t size, int maxDepth) {
  return Walk(data, size, maxDepth).item(0);
}

}  // namespace app
