// The heap guard over the SMRAM pool and the SMST: every guest access to them comes here
// (they are mapped as checked RAM) and is judged by where it falls in the pool. An access
// into a redzone, a freed block or pool no block holds stops the run; a read of block
// bytes never written is let pass and kept as a finding; a write into the SMST, an
// installed interface or the SMRAM map GetCapabilities filled stops it.
#include <string>

#include "emu/base/Text.h"
#include "emu/load/SmmLoad.h"

namespace emu {

namespace {

std::string accessText(uint64_t address, unsigned size, bool write) {
  return std::string(write ? "write" : "read") + " of " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
         " at " + hex(address);
}

std::string bytesText(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// The worse of where an access's first and last byte fall.
sim::PoolSpot spotOf(const sim::PoolAllocator& pool, uint64_t address, unsigned size) {
  const sim::PoolSpot first = pool.spot(address);
  if (first.kind != sim::PoolSpot::Kind::Block || address + size <= first.block->address + first.block->size) {
    return first;
  }
  return pool.spot(address + size - 1);
}

}  // namespace

AccessVerdict SmmLoad::checkAccess(uint64_t address, unsigned size, bool write) {
  using Action = AccessVerdict::Action;
  using Kind = sim::PoolSpot::Kind;
  // The texts are made only for a finding: naming a place reads the PDB.
  auto access = [&] { return accessText(address, size, write); };
  if (address < layout::kPoolBase) {
    const uint64_t smst = core_->smst();
    if (write && address + size > smst && address < smst + sim::SmmCore::kSmstBytes) {
      return {Action::Stop, StopKind::TableWrite,
              "write into the SMST at " + hex(smst) + " (the SMM core's table, read-only for the module), " + access()};
    }
    return {};
  }
  const sim::PoolAllocator& pool = core_->smramPool();
  if (pool.guard().redzone == 0) return {};
  const sim::PoolSpot spot = spotOf(pool, address, size);
  auto block = [&] { return core_->describeBlock(*spot.block); };
  switch (spot.kind) {
    case Kind::Block:
      if (write && !spot.block->sealedAs.empty()) {
        return {Action::Stop, StopKind::TableWrite,
                "write into " + spot.block->sealedAs + " (read-only for the module from then on), " + access() + ", " +
                    bytesText(address - spot.block->address) + " into the " + block()};
      }
      if (write) {
        core_->noteGuestWrite(address, size);
        return {};
      }
      if (pool.written(address, size)) return {};
      return {Action::Note, StopKind::Returned,
              "read of uninitialised pool, " + access() + ", " + bytesText(address - spot.block->address) +
                  " into the " + block()};
    case Kind::Before:
      return {Action::Stop, StopKind::PoolUnderrun,
              std::string(spot.block->pages ? "guard page before a page range, " : "pool underrun, ") + access() +
                  ", " + bytesText(spot.block->address - address) + " before the " + block()};
    case Kind::After: {
      const uint64_t end = spot.block->address + spot.block->size;
      const uint64_t past = address >= end ? address - end : 0;
      return {Action::Stop, StopKind::PoolOverrun,
              std::string(spot.block->pages ? "guard page after a page range, " : "pool overrun, ") + access() + ", " +
                  bytesText(past) + " past the end of the " + block()};
    }
    case Kind::Freed:
      return {Action::Stop, StopKind::UseAfterFree, "use after free, " + access() + " in the freed " + block()};
    case Kind::Unallocated:
      break;
  }
  return {Action::Stop, StopKind::UnallocatedPool, "access to SMRAM pool that no block holds, " + access()};
}

}  // namespace emu
