#pragma once

#include <string_view>

namespace tunnelsvc::testing {

// While alive, every heap block released through operator delete is searched
// for `needle` before it is freed; leakedBlocks() counts the blocks that still
// held it. Link freed_memory_scan.cpp into the test binary (it replaces the
// global operator new and delete). One scan at a time.
class FreedMemoryScan {
 public:
  explicit FreedMemoryScan(std::string_view needle);
  ~FreedMemoryScan();
  FreedMemoryScan(const FreedMemoryScan&) = delete;
  FreedMemoryScan& operator=(const FreedMemoryScan&) = delete;

  int leakedBlocks() const;
};

}  // namespace tunnelsvc::testing
