#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Overwrites `size` bytes with zeros in a way the optimiser cannot drop.
void wipeMemory(void* data, std::size_t size) noexcept;

// Allocator that zeroes each block before giving it back, so text that grows
// or is released leaves no copy of key material on the heap.
template <class T>
struct WipingTextAllocator {
  using value_type = T;
  WipingTextAllocator() noexcept = default;
  template <class U>
  WipingTextAllocator(const WipingTextAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipeMemory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingTextAllocator<U>&) const noexcept {
    return true;
  }
};

// Text of the WireGuard control protocol that may hold a private key (a set
// request, a get answer). Every byte is zeroed when it is cleared or released.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string_view text) { append(text); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  WipedText(WipedText&& other) noexcept;
  WipedText& operator=(WipedText&& other) noexcept;
  ~WipedText() { wipeBuffer(); }

  void append(std::string_view text) { text_.append(text.data(), text.size()); }
  void push_back(char c) { text_.push_back(c); }
  // Zeroes every byte and empties the text; the storage is kept for reuse.
  void wipeAndClear() noexcept;
  // Zeroes every byte and releases the storage.
  void wipeBuffer() noexcept;

  std::string_view view() const noexcept { return {text_.data(), text_.size()}; }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  std::size_t capacity() const noexcept { return text_.capacity(); }
  const char* data() const noexcept { return text_.data(); }

 private:
  std::basic_string<char, std::char_traits<char>, WipingTextAllocator<char>> text_;
};

}  // namespace platform
