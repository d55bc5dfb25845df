#pragma once

#include <functional>
#include <string>

namespace tunnelsvc {

// Where every object of the service writes its log lines. Each object keeps its
// own copy; an empty sink means nothing is logged.
using LogSink = std::function<void(const std::string& line)>;

}  // namespace tunnelsvc
