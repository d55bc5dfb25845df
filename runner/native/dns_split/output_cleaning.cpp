/*
 * Splits text into lines, tidies each with cleanLine and gathers them into blocks, each kept line
 * ending in a line break. Text before the first "Name : " line forms a block of its own, and input
 * without visible text gives no blocks.
 */
#include "runner/native/dns_split/output_cleaning.h"

namespace runner::dns {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string cleanLine(std::string_view line) {
  while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
  std::string cleaned;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t run = i;
    while (run < line.size() && isSpace(line[run])) ++run;
    // A single white-space character is copied as it is: "a \t b" becomes "a b", but "a\tb" keeps
    // its tab.
    if (run - i >= 2) {
      cleaned += ' ';  // two or more become one blank
      i = run;
    } else {
      cleaned += line[i++];
    }
  }
  return cleaned;
}

}  // namespace

std::vector<std::string> cleanOutput(std::string_view raw) {
  std::vector<std::string> blocks;
  std::string current;
  std::size_t start = 0;
  // For "a\nb" start goes 0, 2, 4 and the loop ends; after a final line break one empty line is
  // read and dropped.
  while (start <= raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string line = cleanLine(raw.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // A bare "Name :" does not match, because cleanLine has trimmed its last blank.
    if (line.size() >= 7 && line.starts_with("Name : ") && !current.empty()) {
      blocks.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied explicitly.
      current.clear();
    }
    current += line;
    current += '\n';
  }
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

}  // namespace runner::dns
