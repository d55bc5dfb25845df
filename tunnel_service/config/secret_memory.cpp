#include "tunnel_service/config/secret_memory.h"

#include <openssl/crypto.h>

namespace tunnelsvc {

void wipeBytes(void* data, std::size_t size) {
  if (data != nullptr && size > 0) {
    OPENSSL_cleanse(data, size);
  }
}

void wipeString(std::string& text) {
  // Growing to the capacity never reallocates and makes the whole buffer
  // addressable, including bytes left behind by earlier, longer contents.
  text.resize(text.capacity());
  wipeBytes(text.data(), text.size());
  text.clear();
}

SecretText::SecretText(std::string_view text) : text_(text.data(), text.size()) {}

SecretText::SecretText(const SecretText& other) : text_(other.text_) {}

SecretText::SecretText(SecretText&& other) noexcept : text_(other.text_.data(), other.text_.size()) {
  // A moved short string keeps its bytes in the source object; copy and wipe instead.
  other.wipe();
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    assign(other.view());
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    assign(other.view());
    other.wipe();
  }
  return *this;
}

SecretText& SecretText::operator=(std::string_view text) {
  assign(text);
  return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::assign(std::string_view text) {
  // The source may alias our own buffer; copy it out first.
  Storage copy(text.data(), text.size());
  wipe();
  text_.swap(copy);
}

void SecretText::append(std::string_view text) {
  if (text_.size() + text.size() > text_.capacity()) {
    // Grow into a fresh buffer ourselves so the old one is released through the wiping allocator
    // and the short-string buffer is zeroed too.
    Storage grown;
    grown.reserve(text_.size() + text.size());
    grown.append(text_);
    grown.append(text.data(), text.size());
    wipe();
    text_.swap(grown);
    return;
  }
  text_.append(text.data(), text.size());
}

void SecretText::wipe() noexcept {
  text_.resize(text_.capacity());
  wipeBytes(text_.data(), text_.size());
  text_.clear();
}

}  // namespace tunnelsvc
