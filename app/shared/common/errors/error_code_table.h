// The constant tables behind error texts: the manager's codes and the verbs that
// stand in for codes the client does not know.
#pragma once

#include <array>
#include <cstddef>

namespace errors {

struct ErrorCodeRow {
  const char* code;  // or the verb in the verb table
  const char* en;
  const char* zh;
};

inline constexpr std::size_t kErrorCodeCount = 153;
inline constexpr std::size_t kVerbCount = 15;

extern const std::array<ErrorCodeRow, kErrorCodeCount> kErrorCodeTable;
extern const std::array<ErrorCodeRow, kVerbCount> kVerbTable;

inline constexpr char kDefaultErrorTextEn[] = "Operation failed, please try again";
inline constexpr char kDefaultErrorTextZh[] = "操作失败，请稍后重试";

}  // namespace errors
