#include "platform/stack_trace/stack_trace.h"

#include <sstream>

#if ORBELAN_HAVE_LIBBACKTRACE
#define BOOST_STACKTRACE_USE_BACKTRACE
#endif
#include <boost/stacktrace.hpp>

namespace platform {

std::string currentStackTrace(int maxFrames) {
  // Skip this function's own frame.
  const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(maxFrames > 0 ? maxFrames : 0));
  std::ostringstream out;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const boost::stacktrace::frame& frame = trace[i];
    out << '#' << i << ' ';
    const std::string name = frame.name();
    out << (name.empty() ? "??" : name);
    const std::string file = frame.source_file();
    if (!file.empty()) {
      out << " at " << file << ':' << frame.source_line();
    } else {
      out << " (" << frame.address() << ')';
    }
    if (i + 1 < trace.size()) out << '\n';
  }
  return out.str();
}

}  // namespace platform
