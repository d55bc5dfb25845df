/*
 * Cuts a protobuf message down to the fields and enum numbers its descriptors define, by
 * reflection, so one walk serves every message type. Received bytes are parsed, then unknown
 * fields are removed, then closeEnums recurses through sub-messages and hands enum fields to
 * closeEnumField. The message is changed in place.
 */
#include "app/shared/net/received_message.h"

#include <google/protobuf/descriptor.h>

#include <vector>

namespace net {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

void closeEnumField(Message& message, const Reflection& reflection, const FieldDescriptor& field) {
  const auto* type = field.enum_type();
  if (!field.is_repeated()) {
    if (type->FindValueByNumber(reflection.GetEnumValue(message, &field)) == nullptr) {
      reflection.ClearField(&message, &field);
    }
    return;
  }
  const int count = reflection.FieldSize(message, &field);
  std::vector<int> kept;
  kept.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int number = reflection.GetRepeatedEnumValue(message, &field, i);
    if (type->FindValueByNumber(number) != nullptr) {
      kept.push_back(number);
    }
  }
  // With nothing undefined the list stays untouched. Otherwise it is cleared and refilled in
  // order: 1, 99, 2 becomes 1, 2 when 99 is undefined.
  if (static_cast<int>(kept.size()) == count) {
    return;
  }
  reflection.ClearField(&message, &field);
  for (int number : kept) {
    reflection.AddEnumValue(&message, &field, number);
  }
}

}  // namespace

void closeEnums(Message& message) {
  const Reflection& reflection = *message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection.ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
      closeEnumField(message, reflection, *field);
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // Map entries are visited as messages holding a key and a value. Keys cannot be enums, so a
      // map whose values are neither enums nor messages has nothing to close.
      if (field->is_map() && field->message_type()->map_value()->cpp_type() !=
                                 FieldDescriptor::CPPTYPE_MESSAGE &&
          field->message_type()->map_value()->cpp_type() != FieldDescriptor::CPPTYPE_ENUM) {
        continue;
      }
      if (field->is_repeated()) {
        const int count = reflection.FieldSize(message, field);
        for (int i = 0; i < count; ++i) {
          closeEnums(*reflection.MutableRepeatedMessage(&message, field, i));
        }
      } else {
        closeEnums(*reflection.MutableMessage(&message, field));
      }
    }
  }
}

void settleReceived(Message& message) {
  message.DiscardUnknownFields();
  closeEnums(message);
}

void prepareForResend(Message& message) { message.DiscardUnknownFields(); }

bool decodeReceived(std::string_view bytes, Message& message) {
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // A failed parse can leave the fields read so far in the message.
    message.Clear();
    return false;
  }
  settleReceived(message);
  return true;
}

}  // namespace net
