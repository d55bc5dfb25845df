/*
 * Walks the text once from comma to comma and copies out the pieces: "a,,b" gives "a" and "b".
 */
#include "tunnel_service/config/comma_list.h"

namespace tunnelsvc {

std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The end counts as a comma, so start finishes at size + 1.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      comma = text.size();
    }
    if (comma > start) {
      pieces.emplace_back(text.substr(start, comma - start));
    }
    start = comma + 1;
  }
  return pieces;
}

}  // namespace tunnelsvc
