#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunnelsvc {

// Overwrites `size` bytes with zeros in a way the optimiser cannot drop.
void wipeBytes(void* data, std::size_t size);

// Zeroes every byte a std::string may still hold (also past its size) and empties it.
void wipeString(std::string& text);

// Allocator that zeroes each block before handing it back, so a container that
// grows or is released leaves no copy of secret bytes on the heap.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipeBytes(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Secret bytes (decoded keys); the heap block is zeroed when released.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Text that holds secret material (private key texts). Every copy zeroes its
// bytes when it is destroyed, overwritten or moved from.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  SecretText(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText& operator=(std::string_view text);
  ~SecretText();

  // Replaces the content; the previous bytes are zeroed first.
  void assign(std::string_view text);
  void append(std::string_view text);
  // Zeroes every byte and leaves the text empty.
  void wipe() noexcept;

  std::string_view view() const noexcept { return {text_.data(), text_.size()}; }
  const char* data() const noexcept { return text_.data(); }
  char* data() noexcept { return text_.data(); }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SecretText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  Storage text_;
};

}  // namespace tunnelsvc
