#pragma once

// Enums of the manager protocol are closed: a number this client does not define
// is never acted on. Generated proto3 accessors hand such numbers through, so every
// read of an enum field goes through these helpers.

#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/repeated_field.h>

#include <vector>

namespace net {

template <typename E>
bool isDefinedEnumNumber(int number) {
  return google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(number) != nullptr;
}

// The value, or the value numbered 0 when the number is not defined.
template <typename E>
E readEnum(E value) {
  return isDefinedEnumNumber<E>(static_cast<int>(value)) ? value : static_cast<E>(0);
}

// The defined elements of a repeated enum field, in order; undefined numbers are left out.
template <typename E>
std::vector<E> readEnumList(const google::protobuf::RepeatedField<int>& values) {
  std::vector<E> result;
  result.reserve(static_cast<size_t>(values.size()));
  for (int number : values) {
    if (isDefinedEnumNumber<E>(number)) {
      result.push_back(static_cast<E>(number));
    }
  }
  return result;
}

}  // namespace net
