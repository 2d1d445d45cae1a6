// The memory of one path: 4 KiB pages of concrete bytes, each with the bytes that hold a
// term instead. Pages are shared between the paths forked from one another until one of
// them writes (copy on write), so a fork costs a map of pointers.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <unordered_map>

#include "Value.h"

namespace prove {

class SymMemory {
 public:
  static constexpr uint64_t kPage = 0x1000;

  Val readByte(const Terms& t, uint64_t address) const;
  void writeByte(uint64_t address, const Val& byte);
  // Concrete bytes for the SMM core and the checks; false when one of them is a term.
  bool readConcrete(uint64_t address, uint8_t* out, size_t size) const;
  void writeConcrete(uint64_t address, const uint8_t* data, size_t size);
  // Whether two paths' memories hold the same bytes (terms compared by identity).
  bool same(const SymMemory& other) const;
  // The bytes of both memories as one: where they differ, `choose` picks a's byte (the
  // memories must have the same pages: the same allocations and writes by address).
  static SymMemory merged(const Terms& t, const Val& chooseA, const SymMemory& a, const SymMemory& b);

 private:
  struct Page {
    std::array<uint8_t, kPage> bytes{};
    std::unordered_map<uint16_t, z3::expr> terms;
  };
  Page& writable(uint64_t page);
  std::map<uint64_t, std::shared_ptr<Page>> pages_;
};

}  // namespace prove
