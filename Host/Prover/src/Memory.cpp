// Every guest access, checked where it is made: loads from RAM, a device window or the
// HOB list (resolved to a record, which must hold the bytes read); stores only into the
// image's data, the stack or a pool block the module holds, or a device window.
#include <functional>
#include "text/Hex.h"

#include "Executor.h"
#include "sim/board/BoardMemory.h"
#include "sim/board/MemoryWindows.h"

namespace prove {

namespace layout = sim::board_memory;

namespace {

bool inside(uint64_t address, uint64_t size, uint64_t base, uint64_t length) {
  return address >= base && address - base <= length && size <= length - (address - base);
}

bool inBlocks(const std::vector<sim::PoolBlock>& blocks, uint64_t address, uint64_t size) {
  for (const auto& block : blocks) {
    if (inside(address, size, block.address, block.size)) return true;
  }
  return false;
}

}  // namespace

bool Executor::inRam(uint64_t address, uint64_t size) const {
  return inside(address, size, layout::kSmramBase + layout::kGuardSize, layout::kSmramSize - layout::kGuardSize) ||
         inside(address, size, layout::kBootBase, layout::kBootSize);
}

// "" when the module may store there; else what the address is.
std::string Executor::storeTarget(const State& s, uint64_t address, uint64_t size) const {
  if (inside(address, size, dataBase_, dataSize_)) return "";
  if (inside(address, size, layout::kStackBase, layout::kStackSize)) return "";
  if (inBlocks(s.core->liveSmramPool(), address, size)) return "";
  if (inBlocks(s.core->liveBootPool(), address, size)) return "";
  if (hobs_->inList(address)) return "the HOB list";
  const std::string section = where(address);
  if (!section.empty()) return "the image's " + section;
  if (inside(address, size, layout::kPoolBase, layout::kPoolSize)) return "SMRAM pool the module does not hold";
  if (inside(address, size, layout::kBootBase, layout::kBootSize)) return "boot-services memory";
  if (inRam(address, size)) return "SMRAM outside the module's data, stack and pool";
  return "memory nothing decodes";
}

Val Executor::load(State& s, const Val& address, unsigned bytes) {
  if (address.sym() || hobs_->inList(address.c)) return loadHob(s, address, bytes);
  const uint64_t at = address.c;
  if (s.scratchTop && at < s.scratchTop && at + bytes > layout::kStackBase) {
    for (uint64_t i = 0; i < bytes; ++i) {
      if (!s.scratchWritten.count(at + i)) {
        throw Broken{
            "the walk's iteration reads stack below its RSP that it did not write (at " + text::hex(s.rip) + ")", {}};
      }
    }
  }
  if (inRam(at, bytes) || inside(at, bytes, layout::kStubBase, layout::kStubSize)) {
    Val value = s.memory.readByte(t_, at + bytes - 1);
    for (unsigned i = bytes - 1; i-- > 0;) value = t_.concat(value, s.memory.readByte(t_, at + i));
    return value;
  }
  if (auto w = window(s, at)) {
    boardFor(s);
    const uint64_t value = platform_->machine().mmioRead(at, bytes);
    s.board.push_back({BoardEvent::MmioRead, bytes, at, value});
    ++boardEvents_;
    return deviceLoad(s, at, bytes, t_.num(value, bytes * 8));
  }
  throw Broken{"a read of " + std::to_string(bytes) + " bytes at " + text::hex(at) + ", where nothing decodes (at " +
                   text::hex(s.rip) + ")",
               {}};
}

void Executor::store(State& s, const Val& given, const Val& value, unsigned bytes) {
  const Val address = given.sym() ? settle(s, given) : given;
  if (address.sym()) {
    if (deviceStore(s, address, value, bytes)) return;
    throw Broken{"a store to an address that depends on the HOB list (at " + text::hex(s.rip) + ")", {}};
  }
  const uint64_t at = address.c;
  if (s.scratchTop) {
    if (at < layout::kStackBase || at + bytes > s.scratchTop) {
      throw Broken{"the walk's iteration stores outside the stack below its RSP (at " + text::hex(s.rip) + ", " +
                       text::hex(at) + ")",
                   {}};
    }
    for (uint64_t i = 0; i < bytes; ++i) s.scratchWritten.insert(at + i);
  }
  const std::string target = storeTarget(s, at, bytes);
  if (target.empty()) {
    for (unsigned i = 0; i < bytes; ++i) s.memory.writeByte(at + i, t_.extract(value, 8 * i + 7, 8 * i));
    return;
  }
  if (target == "memory nothing decodes") {
    if (auto w = window(s, at)) {
      if (deviceStore(s, address, value, bytes)) return;
      if (value.sym()) {
        throw Broken{"an MMIO write at " + text::hex(at) + " of a value that depends on the HOB list (at " +
                         text::hex(s.rip) + ")",
                     {}};
      }
      boardFor(s);
      platform_->machine().mmioWrite(at, bytes, value.c);
      s.board.push_back({BoardEvent::MmioWrite, bytes, at, value.c});
      ++boardEvents_;
      return;
    }
  }
  throw Broken{"a store of " + std::to_string(bytes) + " bytes at " + text::hex(at) + " into " + target + " (at " +
                   text::hex(s.rip) + ")",
               {}};
}

// Reads of the list: the record and offset, a proof that the record holds the bytes (or
// the list that shows it does not), then the record's bytes.
Val Executor::loadHob(State& s, const Val& given, unsigned bytes) {
  Val address = given;
  auto resolved = hobs_->resolve(t_, address);
  if (!resolved && address.sym()) {
    address = settle(s, address);
    resolved = hobs_->resolve(t_, address);
  }
  if (!resolved || resolved->second < 0) {
    std::string text = address.sym() ? address.e->to_string() : text::hex(address.c);
    if (text.size() > 160) text = text.substr(0, 160) + "...";
    throw Broken{"a read at " + text + ", which is no offset into one HOB record (at " + text::hex(s.rip) + ")", {}};
  }
  const auto [k, offset] = *resolved;
  listReadSites_.insert(s.rip);
  if (!s.frames.empty()) listReaders_.insert(s.frames.back());
  const uint64_t end = static_cast<uint64_t>(offset) + bytes;
  auto known = s.lengthAtLeast.find(k);
  if (end > 8 || !s.lengthAtLeast.count(k)) {
    if (known == s.lengthAtLeast.end() || known->second < end) proveLength(s, k, end);
  }
  Val value = hobs_->byte(k, static_cast<uint64_t>(offset) + bytes - 1);
  for (unsigned i = bytes - 1; i-- > 0;) value = t_.concat(value, hobs_->byte(k, static_cast<uint64_t>(offset) + i));
  return value;
}

// A term with the choices the path has already made taken: each ITE whose condition the
// path decides becomes the side it chose (a pointer chosen by a CMOV, tested since).
Val Executor::settle(State& s, const Val& value) {
  std::map<unsigned, z3::expr> done;
  std::function<z3::expr(const z3::expr&)> walk = [&](const z3::expr& e) -> z3::expr {
    if (!e.is_app() || e.num_args() == 0) return e;
    auto it = done.find(e.id());
    if (it != done.end()) return it->second;
    z3::expr out = e;
    if (e.decl().decl_kind() == Z3_OP_ITE) {
      const z3::expr c = e.arg(0);
      if (implies(s, c)) {
        out = walk(e.arg(1));
      } else if (implies(s, !c)) {
        out = walk(e.arg(2));
      }
    } else {
      z3::expr_vector args(ctx_);
      bool changed = false;
      for (unsigned i = 0; i < e.num_args(); ++i) {
        args.push_back(walk(e.arg(i)));
        changed = changed || !z3::eq(args.back(), e.arg(i));
      }
      if (changed) out = e.decl()(args);
    }
    done.emplace(e.id(), out);
    return out;
  };
  return t_.of(walk(*value.e));
}

// That record k holds its first `end` bytes on this path, and how far beyond that the path
// already says it does (found by doubling, then halving), so a copy loop asks once.
void Executor::proveLength(State& s, unsigned k, uint64_t end) {
  if (!implies(s, hobs_->holds(k, 0, end))) {
    std::optional<z3::model> model;
    const z3::expr broken = !hobs_->holds(k, 0, end);
    throw Broken{"a read of HOB record " + std::to_string(k) + " bytes up to offset " + std::to_string(end) +
                     ", past the record's end on some list (at " + text::hex(s.rip) + ")",
                 {broken}};
  }
  uint64_t proven = std::max<uint64_t>(end, 8), limit = HobRecords::kListBytes + 1;
  while (proven * 2 < limit) {
    if (implies(s, hobs_->holds(k, 0, proven * 2))) {
      proven *= 2;
    } else {
      limit = proven * 2;
      break;
    }
  }
  while (limit - proven > 1) {
    const uint64_t mid = proven + (limit - proven) / 2;
    if (implies(s, hobs_->holds(k, 0, mid))) {
      proven = mid;
    } else {
      limit = mid;
    }
  }
  s.lengthAtLeast[k] = proven;
}

}  // namespace prove
