/*
 * Turns a captured exception into text by rethrowing it and reading what() from standard
 * exceptions.
 */
#include "app/yarv/grpc_stream/stream_transport.h"

namespace yarv {

std::string describeStreamError(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace yarv
