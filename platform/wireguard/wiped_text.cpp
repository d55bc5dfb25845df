#include "platform/wireguard/wiped_text.h"

#include <string.h>

#include <utility>

namespace platform {

void wipeMemory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

WipedText::WipedText(WipedText&& other) noexcept {
  text_.swap(other.text_);
  other.wipeBuffer();
}

WipedText& WipedText::operator=(WipedText&& other) noexcept {
  if (this != &other) {
    wipeBuffer();
    text_.swap(other.text_);
    other.wipeBuffer();
  }
  return *this;
}

void WipedText::wipeAndClear() noexcept {
  // The whole capacity, so short-string storage is covered as well.
  wipeMemory(text_.data(), text_.capacity());
  text_.clear();
}

void WipedText::wipeBuffer() noexcept {
  wipeAndClear();
  // Dropping the heap block goes through the wiping allocator.
  decltype(text_) empty;
  text_.swap(empty);
  wipeMemory(text_.data(), text_.capacity());
}

}  // namespace platform
