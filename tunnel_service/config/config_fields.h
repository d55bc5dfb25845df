#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel_service/ipc/message.h"

namespace tunnelsvc {

// The fields of one pipe request as the configuration parsers read them.
class ConfigFieldReader {
 public:
  virtual ~ConfigFieldReader() = default;
  // Value of the first field with this key; empty when absent.
  virtual std::string text(std::string_view key) const = 0;
  // Integer field: absent, empty, unreadable or out of range gives `defaultValue`.
  virtual std::int64_t integer(std::string_view key, std::int64_t defaultValue) const = 0;
  // The request's raw byte blob (a private key), possibly empty.
  virtual std::span<const std::uint8_t> blob() const = 0;
};

// Reader over a plain list of fields (first occurrence of a key wins) and a blob.
class FieldListReader final : public ConfigFieldReader {
 public:
  FieldListReader(std::vector<std::pair<std::string, std::string>> fields, std::span<const std::uint8_t> blob)
      : fields_(std::move(fields)), blob_(blob) {}

  std::string text(std::string_view key) const override;
  std::int64_t integer(std::string_view key, std::int64_t defaultValue) const override;
  std::span<const std::uint8_t> blob() const override { return blob_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::span<const std::uint8_t> blob_;  // not owned
};

// Reader over a pipe request.
class MessageFieldReader final : public ConfigFieldReader {
 public:
  explicit MessageFieldReader(const Message& message) : message_(message) {}

  std::string text(std::string_view key) const override { return message_.stringField(key); }
  std::int64_t integer(std::string_view key, std::int64_t defaultValue) const override {
    return message_.intField(key, defaultValue);
  }
  std::span<const std::uint8_t> blob() const override { return message_.blob; }

 private:
  const Message& message_;  // not owned
};

}  // namespace tunnelsvc
