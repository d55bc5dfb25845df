// The readable type name of a failure, for log lines that must not carry its text
// (a failure's message may hold an address with a ticket).
#pragma once

#include <QString>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace app {

inline QString exceptionTypeName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                       &std::free);
  return QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
}

}  // namespace app
